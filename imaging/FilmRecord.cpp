#include "imaging/FilmRecord.h"

#include <algorithm>
#include <vector>

namespace lumaxo {
namespace {

// Each thumbnail pixel is the mean of four page pixels, at the quarter points
// of its source area: enough to keep text and lines from vanishing, without
// reading the whole page (a film page holds tens of millions of bytes). With
// the bytes per pixel fixed at compile time the loop has no inner loop left.
template <int kBpp>
void Sample(const Bitmap& page, Bitmap* thumbnail, const std::vector<int>& columns) {
  const int width = thumbnail->Width();
  const int height = thumbnail->Height();
  for (int y = 0; y < height; ++y) {
    const long y0 = static_cast<long>(y) * page.Height() / height;
    const long y1 = static_cast<long>(y + 1) * page.Height() / height;
    const uint8_t* top = page.ScanLine(static_cast<int>(y0 + (y1 - y0) / 4));
    const uint8_t* bottom =
        page.ScanLine(static_cast<int>(std::min<long>(y0 + (y1 - y0) * 3 / 4, page.Height() - 1)));
    uint8_t* out = thumbnail->ScanLine(y);
    const int* column = columns.data();
    for (int x = 0; x < width; ++x, column += 2, out += kBpp) {
      const int left = column[0];
      const int right = column[1];
      for (int c = 0; c < kBpp; ++c) {
        const unsigned sum = top[left + c] + top[right + c] + bottom[left + c] + bottom[right + c];
        out[c] = static_cast<uint8_t>((sum + 2) >> 2);
      }
    }
  }
}

}  // namespace

Bitmap MakeThumbnail(const Bitmap& page, int long_side) {
  Bitmap thumbnail;
  if (page.Empty() || long_side <= 0) return thumbnail;
  const int longer = std::max(page.Width(), page.Height());
  const double scale = longer > long_side ? static_cast<double>(long_side) / longer : 1.0;
  const int width = std::max(1, static_cast<int>(page.Width() * scale));
  const int height = std::max(1, static_cast<int>(page.Height() * scale));
  if (!thumbnail.ResetUnfilled(width, height, page.Format())) return Bitmap();
  const int bpp = page.BytesPerPixel();
  // The source byte offsets of each column's two samples, worked out once (a
  // row of a page is far below 2 GB).
  std::vector<int> columns(2 * static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    const long x0 = static_cast<long>(x) * page.Width() / width;
    const long x1 = static_cast<long>(x + 1) * page.Width() / width;
    columns[2 * x] = static_cast<int>((x0 + (x1 - x0) / 4) * bpp);
    columns[2 * x + 1] =
        static_cast<int>(std::min<long>(x0 + (x1 - x0) * 3 / 4, page.Width() - 1) * bpp);
  }
  if (bpp == 1) {
    Sample<1>(page, &thumbnail, columns);
  } else {
    Sample<3>(page, &thumbnail, columns);
  }
  return thumbnail;
}

}  // namespace lumaxo
