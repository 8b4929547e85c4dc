// The Presentation LUT SOP Class of one association (with the PresentationLUT
// setting): the LUTs its SCU created, by SOP Instance UID, and the lookup of
// the one a film box or image box refers to. Each operation logs its outcome
// and returns the DICOM status of the answer (dicom/DicomStatus.h). Used by the
// association's thread only.
#ifndef LUMAXO_SCP_PRESENTATIONLUTHANDLER_H_
#define LUMAXO_SCP_PRESENTATIONLUTHANDLER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "imaging/PresentationLUT.h"
#include "scp/Association.h"

namespace lumaxo {

class PresentationLutHandler {
 public:
  explicit PresentationLutHandler(Association& association) : association_(association) {}

  // N-CREATE from the association's data set: 0, or 0x0106 for a LUT that is
  // not supported (the data set cleared). Sets an empty `instance_uid` to the
  // UID it made.
  uint16_t Create(std::string& instance_uid);
  // N-DELETE: 0, or 0x0112 for none with that UID. Film boxes that refer to it
  // keep it for their prints.
  uint16_t Delete(const std::string& instance_uid);
  // The LUT of the Referenced Presentation LUT Sequence of the association's
  // data set into `*lut` (left as it is without a reference): 0, or 0x0112
  // (logged) for a reference to no LUT of this association. `*uid`, when
  // given, gets the UID referred to (empty without a reference).
  uint16_t Referenced(std::shared_ptr<const PresentationLUT>* lut, std::string* uid = nullptr);

 private:
  Association& association_;
  std::map<std::string, std::shared_ptr<const PresentationLUT>> luts_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_PRESENTATIONLUTHANDLER_H_
