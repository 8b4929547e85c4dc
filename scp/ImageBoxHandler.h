// The Basic Grayscale and Color Image Box SOP Classes of one association: the
// N-SET that gives an image box its pixels (or, for a rule that records its
// films, its Stored Print item). Logs its outcome and returns the DICOM status
// of the answer (dicom/DicomStatus.h). Used by the association's thread only.
#ifndef LUMAXO_SCP_IMAGEBOXHANDLER_H_
#define LUMAXO_SCP_IMAGEBOXHANDLER_H_

#include <cstdint>
#include <string>

#include "scp/Association.h"
#include "scp/PresentationLutHandler.h"

namespace lumaxo {

class ImageBoxHandler {
 public:
  // `luts` resolves the image box's Referenced Presentation LUT Sequence.
  ImageBoxHandler(Association& association, PresentationLutHandler& luts)
      : association_(association), luts_(luts) {}

  // N-SET of image box `instance_uid` from the association's data set, whose
  // pixels move into the image box. When a film printer among the rule's
  // outputs takes the original layout, the image box also keeps the data set
  // as sent. A failure (0x0112 for no such image box) ends the association
  // after the answer.
  uint16_t Set(const std::string& instance_uid);

 private:
  Association& association_;
  PresentationLutHandler& luts_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_IMAGEBOXHANDLER_H_
