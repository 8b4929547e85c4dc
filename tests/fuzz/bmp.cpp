// Feeds arbitrary bytes to the BMP decoder that reads header.bmp and
// footer.bmp, then stretches the result onto a small page as the file page
// does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Bitmap.h"
#include "platform/BmpFile.h"
#include "platform/Canvas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumaxo::Bitmap bitmap;
  std::string error;
  if (!lumaxo::DecodeBmp(data, size, &bitmap, &error)) return 0;
  // Any size decodes, but only small images are drawn: drawing is the same
  // code at every size, and averaging up to 16 M source pixels per input
  // would slow the run a hundredfold without reaching new code.
  if (static_cast<long>(bitmap.Width()) * bitmap.Height() > (1L << 16)) return 0;
  lumaxo::Bitmap page(64, 48, lumaxo::PixelFormat::pf8bit);
  lumaxo::Canvas canvas(&page);
  canvas.StretchDraw(3, 2, 50, 9, bitmap);
  canvas.Draw(-5, 40, bitmap);
  return 0;
}
