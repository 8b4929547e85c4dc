// libFuzzer target: an N-CREATE or N-SET data set from a peer, decoded in
// implicit VR little endian, given to ImageBox::Set and FilmBox::Create. The
// first byte picks the film box's colour and calibration flags and whether it
// generates its UID.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/BufData.h"
#include "dicom/DcmObj.h"
#include "imaging/FilmBox.h"
#include "imaging/ImageBox.h"
#include "imaging/PresentationLUT.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaxo;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  DcmObj set;
  BufData buffer(std::move(bytes), false);
  buffer.ReadOjb(&set);

  ImageBox image("1.2.3");
  image.Set(set, PresentationLUT());
  if (!image.pixels_.empty()) {
    const size_t expected = size_t{image.rows_} * image.columns_ * (image.rgb_ ? 3 : 1);
    if (image.pixels_.size() != expected) __builtin_trap();
  }

  FilmBox box;
  box.colour_ = flags & 1;
  box.settings_.configuration.Calibration = flags & 2;
  box.Create(set, "1.2.3", (flags & 4) ? "" : "1.2.3.4");
  if (box.image_boxes_.size() > 40) __builtin_trap();
  // The response must still encode.
  BufData out(false);
  out.WriteObj(set);
  return 0;
}
