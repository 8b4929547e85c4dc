// The Basic Film Session SOP Class of one association: its N-CREATE (the rule
// the called AE title selects, the settings every film box copies), N-ACTION
// and N-DELETE. Each operation logs its outcome and returns the DICOM status of
// the answer (dicom/DicomStatus.h); the answer's data set is left in the
// association's. Used by the association's thread only.
#ifndef LUMAXO_SCP_FILMSESSIONHANDLER_H_
#define LUMAXO_SCP_FILMSESSIONHANDLER_H_

#include <cstdint>
#include <string>

#include "scp/Association.h"

namespace lumaxo {

class FilmSessionHandler {
 public:
  explicit FilmSessionHandler(Association& association) : association_(association) {}

  // N-CREATE from the association's data set. Sets an empty `instance_uid`
  // to the UID it made. With a rule that records its films, the association's
  // recorder is engaged from here on.
  uint16_t Create(std::string& instance_uid);
  // N-ACTION: prints (or records) every film box of the session.
  uint16_t Print(const std::string& instance_uid);
  uint16_t Delete(const std::string& instance_uid);

 private:
  // With StandardResponses: the N-CREATE response from the request's
  // attributes and the service's defaults, into the association's data set.
  void Response(const DcmObj& request);

  Association& association_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_FILMSESSIONHANDLER_H_
