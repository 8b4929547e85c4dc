/*
 * Every layout change goes through Allocate, which refuses sizes over kMaxBytes, drops the old
 * Block before taking a new one, and sets the width and height only on success. Reset then paints
 * through Fill, and copy assignment reallocates and copies the bytes.
 */
#include "platform/Bitmap.h"

#include <cstring>
#include <utility>

namespace lumaxo {

Bitmap::Bitmap(int width, int height, PixelFormat format) { Reset(width, height, format, 0); }

Bitmap::Bitmap(const Bitmap& other) { *this = other; }

Bitmap& Bitmap::operator=(const Bitmap& other) {
  if (this == &other) return *this;
  // A failed Allocate has already emptied this bitmap, so a copy without memory ends empty rather
  // than half-copied.
  if (!Allocate(other.width_, other.height_, other.format_)) return *this;
  if (pixels_.Size() > 0) std::memcpy(pixels_.Data(), other.pixels_.Data(), pixels_.Size());
  return *this;
}

Bitmap::Bitmap(Bitmap&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      format_(other.format_),
      pixels_(std::move(other.pixels_)) {}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    format_ = other.format_;
    pixels_ = std::move(other.pixels_);
  }
  return *this;
}

bool Bitmap::SetSize(int width, int height) { return Reset(width, height, format_, 0); }

bool Bitmap::SetPixelFormat(PixelFormat format) { return Reset(width_, height_, format, 0); }

bool Bitmap::Reset(int width, int height, PixelFormat format, uint32_t rgb) {
  if (!Allocate(width, height, format)) return false;
  Fill(rgb);
  return true;
}

bool Bitmap::ResetUnfilled(int width, int height, PixelFormat format) {
  return Allocate(width, height, format);
}

void Bitmap::MakeEmpty() {
  width_ = height_ = 0;
  pixels_ = Block();
}

bool Bitmap::Allocate(int width, int height, PixelFormat format) {
  // The format is set even when the size is refused.
  format_ = format;
  const size_t bpp = format == PixelFormat::pf8bit ? 1 : 3;
  // This check divides instead of multiplying, so it cannot overflow: at width 20000 in 24-bit,
  // 2^30/3/20000 = 17895 rows at most, so a height of 20000 is refused.
  if (width < 0 || height < 0 ||
      (width > 0 && static_cast<size_t>(height) > kMaxBytes / bpp / static_cast<size_t>(width))) {
    MakeEmpty();
    return false;
  }
  const size_t size = static_cast<size_t>(width) * height * bpp;
  // The old pixels go first: replacing them must not need room for both.
  pixels_ = Block();
  if (size > 0) {
    pixels_ = Block(size);
    if (pixels_.Data() == nullptr) {
      MakeEmpty();
      return false;
    }
  }
  width_ = width;
  height_ = height;
  return true;
}

void Bitmap::Fill(uint32_t rgb) {
  const uint8_t r = (rgb >> 16) & 0xFF;
  const uint8_t g = (rgb >> 8) & 0xFF;
  const uint8_t b = rgb & 0xFF;
  uint8_t* pixels = pixels_.Data();
  const size_t size = pixels_.Size();
  if (size == 0) return;
  if (format_ == PixelFormat::pf8bit) {
    // 0xFF0000 gives grey 255*299/1000 = 76.
    std::memset(pixels, GreyOf(rgb), size);
    return;
  }
  // For a grey colour the B, G and R bytes are equal, so one memset writes every pixel.
  if (r == g && g == b) {
    std::memset(pixels, r, size);
    return;
  }
  for (size_t i = 0; i + 2 < size; i += 3) {
    pixels[i] = b;
    pixels[i + 1] = g;
    pixels[i + 2] = r;
  }
}

}  // namespace lumaxo
