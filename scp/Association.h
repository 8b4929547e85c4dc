// What one association owns, from its accept to the closing of its socket: the
// connection, the settings it was handed, the titles it negotiated, the request
// being answered, the print objects its SCU made, and what it was told of them.
// The association's thread (ChildThread) and the handlers of its requests share
// it; nothing here is used by another thread.
#ifndef LUMAXO_SCP_ASSOCIATION_H_
#define LUMAXO_SCP_ASSOCIATION_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "config/PrintConfiguration.h"
#include "dicom/DcmObj.h"
#include "imaging/FilmSession.h"
#include "net/PDU_Service.h"
#include "scp/AssociationEvents.h"
#include "scp/AssociationSettings.h"
#include "scp/StoredPrintRecorder.h"

namespace lumaxo {

struct Association {
  // The connection `socket_number` (also the association's number in log
  // lines) from `peer_address`, served with `settings`.
  Association(int socket_number, std::string peer_address, AssociationSettings settings);
  Association(const Association&) = delete;
  Association& operator=(const Association&) = delete;

  // The socket number as log lines give it.
  std::string Number() const { return std::to_string(socket_number); }
  // Closes the association from a handler: nothing more is read or answered.
  void EndNow();
  // The last data set read was dropped for holding more than
  // kMaxElementsPerDataSet elements (logged): its request is answered with a
  // failure status and not handled.
  bool TooManyElements() const;
  // The settings that change what the handlers answer (false without a
  // configuration).
  bool StandardResponses() const;
  bool PresentationLutsOn() const;
  bool AnnotationsOn() const;
  bool PrinterStatusFromQueue() const;
  // True when the film session's rule records its films (the `DICOM` rule)
  // instead of printing them: the handlers then take recorder's path.
  bool RecordsFilms() const;

  const int socket_number;
  const std::string peer_address;
  const AssociationSettings settings;
  PDU_Service pdu;
  std::string calling_ae_title;  // as negotiated, control characters trimmed
  std::string called_ae_title;
  // The request being answered and its data set; the data set is also what
  // the answer carries.
  DcmObj command;
  DcmObj dataset;
  FilmSession film_session;
  bool closed_by_handler = false;
  int film_boxes_created = 0;  // against MaxFilmBoxesPerAssociation
  // Annotation Display Format IDs the SCU asked for that are not served,
  // each logged once.
  std::set<std::string> unserved_annotation_formats;
  uint8_t print_job_context = 0;      // accepted Print Job context, 0 none
  uint8_t printer_event_context = 0;  // Printer or meta class context with PrinterStatusFromQueue
  // The Print Job instances and printer state this SCU was told of.
  AssociationEvents events;
  // Engaged once a film session is created with a rule that records its films.
  std::optional<StoredPrintRecorder> recorder;
  // How many films this association put in the job history.
  std::shared_ptr<std::atomic<int>> films_recorded = std::make_shared<std::atomic<int>>(0);
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_ASSOCIATION_H_
