// The presentation LUT record of one association. The SCP never fills it (a
// Presentation LUT N-CREATE is refused), so it alters no image; it exists so that
// ImageBox::Set has the one place where a LUT would be applied. Owned by the
// association thread; not thread-safe.
#ifndef LUMAXO_IMAGING_PRESENTATIONLUT_H_
#define LUMAXO_IMAGING_PRESENTATIONLUT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lumaxo {

class PresentationLUT {
 public:
  // True while neither a shape nor LUT data was given (always, in this system).
  bool Empty() const { return shape_.empty() && data_.empty(); }

  std::string shape_;           // Presentation LUT Shape (2050,0020): IDENTITY, INVERSE, LIN OD
  std::vector<uint16_t> data_;  // LUT Data (0028,3006)
};

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_PRESENTATIONLUT_H_
