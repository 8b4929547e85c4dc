/*
 * Draws into a bitmap whose pixels are either one grey byte or three bytes in blue, green, red
 * order. Each call clips to the bitmap and writes whole rows through ScanLine. A 0xRRGGBB colour
 * is split into those bytes, and grey bitmaps take GreyOf of it. Copies and stretches convert
 * formats through CopyPixel. LineTo collects its pixels before InvertOrSet changes any of them,
 * and TextOut fills the text box before blending glyph coverage on top. The pen position and pen
 * settings persist between calls.
 */
#include "platform/Canvas.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/Font.h"

namespace lumaxo {

namespace {

// Weighted grey in thousandths: pure red 0xFF0000 gives 255 * 299 / 1000 = 76, and white gives
// exactly 255, so a grey colour keeps its own value.
uint8_t GreyOf(uint32_t rgb) {
  const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
}

// Copies one source pixel into one target pixel, converting the format.
inline void CopyPixel(uint8_t* dst, PixelFormat dst_format, const uint8_t* src,
                      PixelFormat src_format) {
  if (dst_format == PixelFormat::pf8bit) {
    // Colour to grey is a plain average of the three bytes here, not the weighted GreyOf that
    // FillRect uses.
    dst[0] = src_format == PixelFormat::pf8bit
                 ? src[0]
                 : static_cast<uint8_t>((src[0] + src[1] + src[2]) / 3);
  } else if (src_format == PixelFormat::pf8bit) {
    dst[0] = dst[1] = dst[2] = src[0];
  } else {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

// Copies the part of `source` that lands inside [min_x, width) x [min_y, height).
void CopyClipped(Bitmap* target, int x, int y, const Bitmap& source, int min_x, int min_y) {
  if (target == nullptr || target->Empty() || source.Empty()) return;
  // min_x and min_y give the first target column and row that may be written. With x = -3 and
  // min_x = 1, first_col is 4, so source columns 0 to 3, which land on target columns -3 to 0, are
  // skipped.
  const long first_col = std::max<long>(0, static_cast<long>(min_x) - x);
  // The right edge is bounded by the source width and by the target width minus x. With a target
  // 100 wide, x = 90 and a source 20 wide, only 10 columns are copied.
  const long last_col = std::min<long>(source.Width(), static_cast<long>(target->Width()) - x);
  const long first_row = std::max<long>(0, static_cast<long>(min_y) - y);
  const long last_row = std::min<long>(source.Height(), static_cast<long>(target->Height()) - y);
  if (first_col >= last_col || first_row >= last_row) return;
  const int tb = target->BytesPerPixel(), sb = source.BytesPerPixel();
  for (long j = first_row; j < last_row; ++j) {
    const uint8_t* src = source.ScanLine(static_cast<int>(j));
    uint8_t* dst = target->ScanLine(static_cast<int>(y + j));
    // Same format: each clipped row is one byte copy, with no per-pixel conversion.
    if (target->Format() == source.Format()) {
      std::copy(src + first_col * sb, src + last_col * sb, dst + (x + first_col) * tb);
      continue;
    }
    for (long i = first_col; i < last_col; ++i) {
      CopyPixel(dst + (x + i) * tb, target->Format(), src + i * sb, source.Format());
    }
  }
}

}  // namespace

void CopyBitmapInto(Bitmap* target, int x, int y, const Bitmap& source) {
  // Minimum 1, 1 keeps row 0 and column 0 of the target untouched.
  CopyClipped(target, x, y, source, 1, 1);
}

void Canvas::FillRect(int x0, int y0, int x1, int y1, uint32_t rgb) {
  if (bitmap_ == nullptr || bitmap_->Empty()) return;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, bitmap_->Width());
  y1 = std::min(y1, bitmap_->Height());
  // Also catches an inverted or empty rectangle after clipping.
  if (x0 >= x1 || y0 >= y1) return;
  const uint8_t bgr[3] = {static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                          static_cast<uint8_t>((rgb >> 16) & 0xFF)};
  const uint8_t grey = GreyOf(rgb);
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = bitmap_->ScanLine(y);
    if (bitmap_->Format() == PixelFormat::pf8bit) {
      std::fill(row + x0, row + x1, grey);
    } else {
      for (int x = x0; x < x1; ++x) {
        row[3 * x] = bgr[0];
        row[3 * x + 1] = bgr[1];
        row[3 * x + 2] = bgr[2];
      }
    }
  }
}

// Minimum 0, 0 lets row 0 and column 0 be written, unlike CopyBitmapInto.
void Canvas::Draw(int x, int y, const Bitmap& source) { CopyClipped(bitmap_, x, y, source, 0, 0); }

void Canvas::StretchDraw(int x, int y, int width, int height, const Bitmap& source) {
  if (bitmap_ == nullptr || bitmap_->Empty() || source.Empty() || width <= 0 || height <= 0) {
    return;
  }
  const int tw = bitmap_->Width(), th = bitmap_->Height();
  const int x0 = std::max(x, 0),
            x1 = static_cast<int>(std::min<long>(tw, static_cast<long>(x) + width));
  const int y0 = std::max(y, 0),
            y1 = static_cast<int>(std::min<long>(th, static_cast<long>(y) + height));
  if (x0 >= x1 || y0 >= y1) return;
  const int sw = source.Width(), sh = source.Height();
  const int sb = source.BytesPerPixel(), tb = bitmap_->BytesPerPixel();
  // Source span [s0, s1) for each target column, so that reductions average
  // every source pixel they cover and enlargements repeat the nearest one.
  std::vector<int> col0(x1 - x0), col1(x1 - x0);
  for (int i = x0; i < x1; ++i) {
    // Measured from the unclipped left edge x, so clipping does not shift the mapping. Shrinking 4
    // source columns into width 2 gives spans [0,2) and [2,4). Enlarging 2 into 4 gives [0,1),
    // [0,1), [1,2), [1,2), since an empty span is widened to one pixel.
    const long rel = i - static_cast<long>(x);
    int s0 = static_cast<int>(rel * sw / width);
    int s1 = static_cast<int>((rel + 1) * sw / width);
    if (s1 <= s0) s1 = s0 + 1;
    col0[i - x0] = s0;
    // s0 is at most sw - 1 because rel < width, so after the clamp every span still holds at least
    // one pixel and n below is never zero.
    col1[i - x0] = std::min(s1, sw);
  }
  uint8_t pixel[3];
  // Target rows that take the same source rows (enlargement) reuse the row
  // computed first, so the work stays near source area + target area.
  int last_r0 = -1, last_r1 = -1;
  const uint8_t* last_row = nullptr;
  const size_t span = static_cast<size_t>(x1 - x0) * tb;
  for (int j = y0; j < y1; ++j) {
    const long rel = j - static_cast<long>(y);
    int r0 = static_cast<int>(rel * sh / height);
    int r1 = static_cast<int>((rel + 1) * sh / height);
    if (r1 <= r0) r1 = r0 + 1;
    r1 = std::min(r1, sh);
    uint8_t* dst = bitmap_->ScanLine(j);
    // Same source rows as the previous target row: the previous row's already converted target
    // pixels are copied as they are.
    if (last_row != nullptr && r0 == last_r0 && r1 == last_r1) {
      std::copy_n(last_row, span, dst + static_cast<size_t>(x0) * tb);
      continue;
    }
    for (int i = x0; i < x1; ++i) {
      const int c0 = col0[i - x0], c1 = col1[i - x0];
      unsigned long sum[3] = {0, 0, 0};
      for (int r = r0; r < r1; ++r) {
        const uint8_t* src = source.ScanLine(r);
        for (int c = c0; c < c1; ++c) {
          for (int k = 0; k < sb; ++k) sum[k] += src[c * sb + k];
        }
      }
      const unsigned long n = static_cast<unsigned long>(r1 - r0) * (c1 - c0);
      // Only sb channels are summed and set, so an 8-bit source fills pixel[0] alone and CopyPixel
      // reads just that byte.
      for (int k = 0; k < sb; ++k) pixel[k] = static_cast<uint8_t>(sum[k] / n);
      CopyPixel(dst + i * tb, bitmap_->Format(), pixel, source.Format());
    }
    last_r0 = r0;
    last_r1 = r1;
    last_row = dst + static_cast<size_t>(x0) * tb;
  }
}

void Canvas::MoveTo(int x, int y) {
  pen_x_ = x;
  pen_y_ = y;
}

void Canvas::InvertOrSet(int x, int y) {
  // Clips each pixel. There is no null check here; LineTo has already rejected a missing or empty
  // bitmap before calling this.
  if (x < 0 || y < 0 || x >= bitmap_->Width() || y >= bitmap_->Height()) return;
  uint8_t* p = bitmap_->ScanLine(y) + x * bitmap_->BytesPerPixel();
  if (bitmap_->Format() == PixelFormat::pf8bit) {
    const uint8_t grey = GreyOf(pen_.color);
    // XOR with the pen's grey flips bits. Drawing the same XOR pixel twice restores it, which is
    // why LineTo removes duplicates first.
    p[0] = pen_.mode == PenMode::pmXor ? static_cast<uint8_t>(p[0] ^ grey) : grey;
    return;
  }
  const uint8_t bgr[3] = {static_cast<uint8_t>(pen_.color & 0xFF),
                          static_cast<uint8_t>((pen_.color >> 8) & 0xFF),
                          static_cast<uint8_t>((pen_.color >> 16) & 0xFF)};
  for (int k = 0; k < 3; ++k) p[k] = pen_.mode == PenMode::pmXor ? p[k] ^ bgr[k] : bgr[k];
}

void Canvas::LineTo(int x, int y) {
  const int x0 = pen_x_, y0 = pen_y_;
  pen_x_ = x;
  pen_y_ = y;
  // The pen has already moved, so a line that draws nothing still changes the start of the next
  // one.
  if (bitmap_ == nullptr || bitmap_->Empty() || (x0 == x && y0 == y)) return;
  const int w = std::max(pen_.width, 1);
  // Width 3 gives offsets -1, 0, 1; width 4 gives -2 to 1, one more on the negative side.
  const int lo = -(w / 2), hi = lo + w;  // offsets across the line
  // Each covered pixel is collected once, so XOR never restores a pixel that
  // two stamps of a wide pen overlap.
  std::vector<std::pair<int, int>> pixels;
  const int dx = std::abs(x - x0), dy = std::abs(y - y0);
  const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  int err = dx - dy, cx = x0, cy = y0;
  // The stamp runs across the main direction: vertical offsets for mostly horizontal lines,
  // horizontal offsets otherwise.
  const bool mostly_horizontal = dx >= dy;
  // Bresenham steps stop on reaching (x, y) without stamping it, so the end point is left out.
  while (!(cx == x && cy == y)) {
    for (int o = lo; o < hi; ++o) {
      if (mostly_horizontal) {
        pixels.emplace_back(cx, cy + o);
      } else {
        pixels.emplace_back(cx + o, cy);
      }
    }
    const int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      cx += sx;
    }
    if (e2 < dx) {
      err += dx;
      cy += sy;
    }
    // Caps the collected pixels so a huge coordinate cannot grow the vector without limit.
    if (pixels.size() > (size_t{1} << 26)) break;  // a line longer than any bitmap
  }
  std::sort(pixels.begin(), pixels.end());
  pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
  for (const auto& [px, py] : pixels) InvertOrSet(px, py);
}

int Canvas::TextWidth(const Font& font, const std::string& text) const {
  return font.TextWidth(text);
}

void Canvas::TextOut(const Font& font, int x, int y, const std::string& text, uint32_t text_rgb,
                     uint32_t brush_rgb) {
  if (bitmap_ == nullptr || bitmap_->Empty()) return;
  FillRect(x, y, x + font.TextWidth(text), y + font.LineHeight(), brush_rgb);
  const int channels = bitmap_->BytesPerPixel();
  const uint8_t fg[3] = {static_cast<uint8_t>(text_rgb & 0xFF),
                         static_cast<uint8_t>((text_rgb >> 8) & 0xFF),
                         static_cast<uint8_t>((text_rgb >> 16) & 0xFF)};
  const uint8_t fg_grey = GreyOf(text_rgb);
  Bitmap* target = bitmap_;
  font.Render(x, y, text, [&](int px, int py, uint8_t coverage) {
    if (px < 0 || py < 0 || px >= target->Width() || py >= target->Height()) return;
    uint8_t* p = target->ScanLine(py) + px * channels;
    for (int k = 0; k < channels; ++k) {
      const int f = channels == 1 ? fg_grey : fg[k];
      // Adding 127 rounds the blend to nearest. Coverage 255 gives exactly the text colour;
      // coverage 128 of black over 255 gives 127.
      p[k] = static_cast<uint8_t>((f * coverage + p[k] * (255 - coverage) + 127) / 255);
    }
  });
}

}  // namespace lumaxo
