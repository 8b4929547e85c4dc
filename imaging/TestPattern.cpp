#include "imaging/TestPattern.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Font.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

// The S x S square before it is copied into the bitmap.
class PatternSquare {
 public:
  explicit PatternSquare(int n) : n_(n), size_(6 * n), pixels_(size_t(size_) * size_, 127) {}

  int Size() const { return size_; }
  const uint8_t* Row(int y) const { return pixels_.data() + size_t(y) * size_; }
  uint8_t& At(int x, int y) { return pixels_[size_t(y) * size_ + x]; }

  // Fills x0 <= x < x1, y0 <= y < y1.
  void Fill(int x0, int y0, int x1, int y1, uint8_t level) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) At(x, y) = level;
    }
  }

  // Fills a box of `width` x `height` at (x, y) but its first and last column,
  // as the pattern has always been drawn: a thin seam of the background stays
  // between neighbouring fills.
  void FillInner(int x, int y, int width, int height, uint8_t level) {
    Fill(x + 1, y, x + width - 1, y + height, level);
  }

  // Stripes of `pitch` lines of 0 then `pitch` of 255 across cell (c, r),
  // starting with 0 at the cell's first row (horizontal) or column (vertical).
  void Stripes(int c, int r, bool vertical, int pitch) {
    for (int y = 0; y < n_; ++y) {
      for (int x = 0; x < n_; ++x) {
        const int d = vertical ? x : y;
        At(c * n_ + x, r * n_ + y) = (d / pitch) % 2 == 0 ? 0 : 255;
      }
    }
  }

 private:
  int n_;
  int size_;
  std::vector<uint8_t> pixels_;
};

void DrawLabels(Bitmap* bitmap, int n) {
  const int points = bitmap->Width() / 50;
  if (points <= 0) return;
  std::unique_ptr<Font> font = Font::Create("Arial", points);
  if (font == nullptr) {
    WriteLog("WARNING, TestPattern, no font for the grey step labels");
    return;
  }
  Canvas canvas(bitmap);
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) {
      canvas.TextOut(*font, n * (j + 1), n * (k + 1), std::to_string(GreyStepLevel(j, k)), 0xFFFFFF,
                     0x808080);
    }
  }
}

}  // namespace

bool TestPattern(Bitmap* bitmap) {
  if (bitmap == nullptr || bitmap->Format() != PixelFormat::pf8bit) return false;
  const int w = bitmap->Width();
  const int h = bitmap->Height();
  const int n = (std::min(w, h) - 1) / 6;
  if (n <= 0) return true;
  PatternSquare square(n);

  // Resolution: single and double lines both ways in the corner columns.
  square.Stripes(0, 0, false, 1);
  square.Stripes(0, 1, true, 1);
  square.Stripes(0, 4, true, 2);
  square.Stripes(0, 5, false, 2);
  square.Stripes(5, 0, false, 2);
  square.Stripes(5, 1, true, 2);
  square.Stripes(5, 4, true, 1);
  square.Stripes(5, 5, false, 1);

  // Linearity: a rising ramp along the top row of cells, a falling one along the bottom.
  for (int i = 0; i < 4 * n; ++i) {
    const uint8_t rising = static_cast<uint8_t>(i * 255 / (4 * n));
    const uint8_t falling = static_cast<uint8_t>((4 * n - i) * 255 / (4 * n));
    for (int y = 0; y < n; ++y) square.At(n + i, y) = rising;
    for (int y = 5 * n; y < 6 * n; ++y) square.At(n + i, y) = falling;
  }

  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) {
      square.FillInner(n * (j + 1), n * (k + 1), n, n, static_cast<uint8_t>(GreyStepLevel(j, k)));
    }
  }

  // The ends of the scale: can the printer tell 12 from black and 242 from white?
  for (int c : {0, 5}) {
    const int square_x = c == 0 ? n / 4 : 21 * n / 4;
    square.FillInner(c * n, 2 * n, n, n, 0);
    square.FillInner(c * n, 3 * n, n, n, 255);
    square.FillInner(square_x, 9 * n / 4, n / 2, n / 2, 12);
    square.FillInner(square_x, 13 * n / 4, n / 2, n / 2, 242);
  }

  const int left = (w - square.Size()) / 2;
  for (int y = 0; y < square.Size(); ++y) {
    std::copy_n(square.Row(y), square.Size(), bitmap->ScanLine(y) + left);
  }
  DrawLabels(bitmap, n);
  return true;
}

}  // namespace lumaxo
