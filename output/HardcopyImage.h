// One Hardcopy Grayscale Image object: the pixels that an image box N-SET gave,
// recorded for a "DICOM" printing rule and written as an "HG." file.
//
// Owned by its StoredPrint; used by one association thread only.
#ifndef LUMAXO_OUTPUT_HARDCOPYIMAGE_H_
#define LUMAXO_OUTPUT_HARDCOPYIMAGE_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"

namespace lumaxo {

class HardcopyImage {
 public:
  // Builds the explicit VR data set: class (always the grey class, also for
  // colour image boxes), UIDs, empty study and patient attributes, then the
  // image pixel elements of `image_box_set` (AddImageData). The position is
  // (2020,0010) of that set, 0 when absent. Never fails; may throw bad_alloc.
  HardcopyImage(const DcmObj& image_box_set, std::string study_uid, std::string series_uid,
                std::string sop_instance_uid);
  HardcopyImage(const HardcopyImage&) = delete;
  HardcopyImage& operator=(const HardcopyImage&) = delete;

  const std::string& studyUid() const { return study_uid_; }
  const std::string& seriesUid() const { return series_uid_; }
  const std::string& sopInstanceUid() const { return sop_instance_uid_; }
  uint16_t imageBoxPosition() const { return image_box_position_; }
  DcmObj& dataSet() { return data_set_; }
  const DcmObj& dataSet() const { return data_set_; }
  // The memory budget's share of the pixels this image keeps (StoredPrint::AddImageBox).
  BudgetReservation& Share() { return data_set_.Share(); }

 private:
  std::string study_uid_;
  std::string series_uid_;
  std::string sop_instance_uid_;
  uint16_t image_box_position_ = 0;
  DcmObj data_set_;
};

// Appends to `target`, in the order met, every element of groups 0x0028 and
// 0x7FE0 found in `source`, also inside defined-length sequences and items
// (decoded with the source's VR style, at most kMaxSequenceNesting deep). An
// element of length 0 or undefined is copied with length 0 and logs
// "INFO, AddImageData, length==0". A text value (space-padded VRs) loses the
// NULs that end it or one of its values and is padded to even length with a
// space, as files must be. An
// element whose value is too long for its VR's 16-bit length in an explicit VR
// target is copied as "UN", so the target always encodes.
void AddImageData(const DcmObj& source, DcmObj* target);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_HARDCOPYIMAGE_H_
