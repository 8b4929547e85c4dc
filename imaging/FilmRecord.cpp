#include "imaging/FilmRecord.h"

#include <algorithm>

namespace lumaxo {

Bitmap MakeThumbnail(const Bitmap& page, int long_side) {
  Bitmap thumbnail;
  if (page.Empty() || long_side <= 0) return thumbnail;
  const int longer = std::max(page.Width(), page.Height());
  const double scale = longer > long_side ? static_cast<double>(long_side) / longer : 1.0;
  const int width = std::max(1, static_cast<int>(page.Width() * scale));
  const int height = std::max(1, static_cast<int>(page.Height() * scale));
  if (!thumbnail.ResetUnfilled(width, height, page.Format())) return Bitmap();
  const int bpp = page.BytesPerPixel();
  // Four samples per thumbnail pixel, at the quarter points of its source
  // area: enough to keep thin lines and text from vanishing, without reading
  // the whole page (a film page holds tens of millions of bytes).
  for (int y = 0; y < height; ++y) {
    const long y0 = static_cast<long>(y) * page.Height() / height;
    const long y1 = static_cast<long>(y + 1) * page.Height() / height;
    const int rows[2] = {
        static_cast<int>(y0 + (y1 - y0) / 4),
        static_cast<int>(std::min<long>(y0 + (y1 - y0) * 3 / 4, page.Height() - 1))};
    uint8_t* out = thumbnail.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const long x0 = static_cast<long>(x) * page.Width() / width;
      const long x1 = static_cast<long>(x + 1) * page.Width() / width;
      const long columns[2] = {x0 + (x1 - x0) / 4,
                               std::min<long>(x0 + (x1 - x0) * 3 / 4, page.Width() - 1)};
      for (int c = 0; c < bpp; ++c) {
        unsigned sum = 0;
        for (const int row : rows) {
          const uint8_t* in = page.ScanLine(row);
          for (const long column : columns) sum += in[column * bpp + c];
        }
        out[x * bpp + c] = static_cast<uint8_t>((sum + 2) / 4);
      }
    }
  }
  return thumbnail;
}

}  // namespace lumaxo
