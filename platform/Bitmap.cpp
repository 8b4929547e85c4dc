#include "platform/Bitmap.h"

#include <algorithm>
#include <new>

namespace lumaxo {

Bitmap::Bitmap(int width, int height, PixelFormat format) { Allocate(width, height, format); }

bool Bitmap::SetSize(int width, int height) { return Allocate(width, height, format_); }

bool Bitmap::SetPixelFormat(PixelFormat format) { return Allocate(width_, height_, format); }

bool Bitmap::Allocate(int width, int height, PixelFormat format) {
  format_ = format;
  const size_t bpp = format == PixelFormat::pf8bit ? 1 : 3;
  if (width < 0 || height < 0 ||
      (width > 0 && static_cast<size_t>(height) > kMaxBytes / bpp / static_cast<size_t>(width))) {
    width_ = height_ = 0;
    pixels_.clear();
    return false;
  }
  try {
    pixels_.assign(static_cast<size_t>(width) * height * bpp, 0);
  } catch (const std::bad_alloc&) {
    width_ = height_ = 0;
    pixels_.clear();
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

void Bitmap::Fill(uint32_t rgb) {
  const uint8_t r = (rgb >> 16) & 0xFF;
  const uint8_t g = (rgb >> 8) & 0xFF;
  const uint8_t b = rgb & 0xFF;
  if (format_ == PixelFormat::pf8bit) {
    const uint8_t grey = static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
    std::fill(pixels_.begin(), pixels_.end(), grey);
    return;
  }
  for (size_t i = 0; i + 2 < pixels_.size(); i += 3) {
    pixels_[i] = b;
    pixels_[i + 1] = g;
    pixels_[i + 2] = r;
  }
}

}  // namespace lumaxo
