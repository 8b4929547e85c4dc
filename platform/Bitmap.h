// An in-memory raster: 8-bit grey (the pixel byte is its grey level) or 24-bit
// colour stored blue, green, red. Row 0 is the top row; rows are tightly packed.
// Not thread-safe; one owner at a time.
#ifndef LUMAXO_PLATFORM_BITMAP_H_
#define LUMAXO_PLATFORM_BITMAP_H_

#include <cstddef>
#include <cstdint>

#include "platform/BlockCache.h"

namespace lumaxo {

enum class PixelFormat { pf8bit, pf24bit };

class Bitmap {
 public:
  // The largest number of pixel bytes a bitmap may hold (1 GiB); sizes that
  // would need more are refused so that no caller can exhaust memory.
  static constexpr size_t kMaxBytes = size_t{1} << 30;

  Bitmap() = default;
  Bitmap(int width, int height, PixelFormat format);
  // Copies hold pixels of their own; a copy that finds no memory is empty.
  Bitmap(const Bitmap& other);
  Bitmap& operator=(const Bitmap& other);
  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&& other) noexcept;

  // Changes the layout; pixel contents become unspecified (zero-filled).
  // Returns false, leaving the bitmap empty, when a size is negative or the
  // pixels would need more than kMaxBytes.
  bool SetSize(int width, int height);
  bool SetPixelFormat(PixelFormat format);
  // Changes the layout and fills the bitmap with the colour, as SetSize and
  // Fill would, writing every pixel once. False, leaving the bitmap empty, as
  // for SetSize.
  bool Reset(int width, int height, PixelFormat format, uint32_t rgb);
  // Changes the layout without writing the pixels: their bytes are unspecified
  // (reused memory may hold an earlier bitmap's) until the caller has written
  // every one. For a caller that does so anyway. False as for SetSize.
  bool ResetUnfilled(int width, int height, PixelFormat format);

  int Width() const { return width_; }
  int Height() const { return height_; }
  PixelFormat Format() const { return format_; }
  int BytesPerPixel() const { return format_ == PixelFormat::pf8bit ? 1 : 3; }
  size_t RowBytes() const { return static_cast<size_t>(width_) * BytesPerPixel(); }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // First byte of `row` (0 = top). Valid until the size or format changes.
  uint8_t* ScanLine(int row) { return pixels_.Data() + row * RowBytes(); }
  const uint8_t* ScanLine(int row) const { return pixels_.Data() + row * RowBytes(); }

  // Fills the whole bitmap with a 24-bit RGB colour (0xRRGGBB); an 8-bit
  // bitmap takes the colour's luminance as its grey (GreyOf).
  void Fill(uint32_t rgb);
  // The grey level an 8-bit bitmap shows for a 24-bit RGB colour.
  static uint8_t GreyOf(uint32_t rgb) {
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
  }

 private:
  // Sizes the bitmap with unspecified pixels.
  bool Allocate(int width, int height, PixelFormat format);
  void MakeEmpty();

  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::pf24bit;
  // Pages and cells are large and made for every film: their memory is reused.
  Block pixels_;
};

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_BITMAP_H_
