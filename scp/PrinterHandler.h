// What one association's SCU is told of the printer and of the Print Job
// instances of its films: N-GET of the Printer (its whole module, the state from
// the called AE title's output with PrinterStatusFromQueue), the Print Job
// instances added to an N-ACTION answer, and N-GET of a Print Job. Each
// operation returns the DICOM status of the answer (dicom/DicomStatus.h) and
// leaves the answer's data set in the association's. Used by the association's
// thread only.
#ifndef LUMAXO_SCP_PRINTERHANDLER_H_
#define LUMAXO_SCP_PRINTERHANDLER_H_

#include <cstdint>
#include <string>

#include "scp/Association.h"

namespace lumaxo {

class PrinterHandler {
 public:
  explicit PrinterHandler(Association& association) : association_(association) {}

  // N-GET of the Printer. With PrinterStatusFromQueue or StandardPrintResponses:
  // those attributes of the Printer module (PrinterModule.h, status from the
  // rule's output) that the request's Attribute Identifier List names (all when
  // none); 0x0107 when it names others, which are left out. Otherwise always
  // NORMAL, NORMAL and the printer name.
  uint16_t GetPrinter();
  // N-GET of Print Job `instance_uid`; 0x0112 when there is none.
  uint16_t GetPrintJob(const std::string& instance_uid);
  // After a successful N-ACTION (on the film session: every film box; else the
  // film box `film_box_uid`) with Print Job negotiated: a Print Job instance per
  // film, and the Referenced Print Job Sequence (2100,0500) into the answer.
  void AddPrintJobs(bool whole_session, const std::string& film_box_uid);
  // The Printer of the rule the called AE title selects (the film session's
  // once it is created); empty when no rule applies.
  std::string PrinterOfCalledAE();

 private:
  void AddPrintJob(const FilmBox& film_box, DcmObj& items);

  Association& association_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_PRINTERHANDLER_H_
