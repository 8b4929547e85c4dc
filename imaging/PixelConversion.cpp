#include "imaging/PixelConversion.h"

#include <algorithm>
#include <cmath>

namespace lumaxo {
namespace {

inline uint16_t Word(const uint8_t* samples, size_t i) {
  return static_cast<uint16_t>(samples[2 * i] | (samples[2 * i + 1] << 8));
}

inline uint8_t ClampToByte(double value) {
  // NaN compares false both ways and ends up 0.
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return static_cast<uint8_t>(value);  // truncates toward zero
}

}  // namespace

void WindowToByte(uint8_t* out, const uint8_t* samples, float width, float center, float slope,
                  float intercept, size_t count, bool invert) {
  const bool usable = width > 0.0f && std::isfinite(width);
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = 0;
    if (usable) {
      const int16_t s = static_cast<int16_t>(Word(samples, i));
      // Kept in double so that huge slopes or intercepts cannot overflow an integer.
      const double v = std::trunc(static_cast<double>(s) * slope + intercept);
      const double o = std::trunc((v - center) * 255.0 / width + 127.0);
      byte = ClampToByte(o);
    }
    out[i] = invert ? static_cast<uint8_t>(255 - byte) : byte;
  }
}

void ShiftToByte(uint8_t* out, const uint8_t* samples, uint16_t pixel_representation,
                 uint16_t bits_stored, size_t count, bool invert) {
  int shift = 0;
  switch (bits_stored) {
    case 10:
      shift = 2;
      break;
    case 12:
      shift = 4;
      break;
    case 14:
      shift = 6;
      break;
    case 15:
      shift = 7;
      break;
    case 16:
      shift = 8;
      break;
    default:
      shift = 0;
      break;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint16_t w = Word(samples, i);
    int value = pixel_representation == 0 ? (w >> shift) : (static_cast<int16_t>(w) >> shift);
    if (value < 0) value = 0;
    if (value > 255) value = 255;
    out[i] = static_cast<uint8_t>(invert ? 255 - value : value);
  }
}

void FitImage(const uint8_t* source, int source_width, int source_height, uint8_t* target,
              int target_width, int target_height, bool rgb, uint8_t background) {
  if (source == nullptr || target == nullptr || source_width <= 0 || source_height <= 0 ||
      target_width <= 0 || target_height <= 0) {
    return;
  }
  const size_t bpp = rgb ? 3 : 1;
  const float scale =
      std::min(static_cast<float>(target_height) / static_cast<float>(source_height),
               static_cast<float>(target_width) / static_cast<float>(source_width));
  int mx = 0;
  int my = 0;
  if (static_cast<double>(source_width) / source_height <
      static_cast<double>(target_width) / target_height) {
    mx = static_cast<int>(target_width - source_width * scale) / 2;
  } else {
    my = static_cast<int>(target_height - source_height * scale) / 2;
  }
  const size_t source_row = static_cast<size_t>(source_width) * bpp;
  const size_t target_row = static_cast<size_t>(target_width) * bpp;
  auto S = [&](int x, int y, size_t c) -> float {
    return source[static_cast<size_t>(y) * source_row + static_cast<size_t>(x) * bpp + c];
  };
  for (int i = my; i <= target_height - my - 2; ++i) {
    uint8_t* row = target + static_cast<size_t>(i) * target_row;
    const float y = static_cast<float>(i - my) / scale;
    if (!(y > 0.0f && y < static_cast<float>(source_height - 1))) {
      for (size_t k = 0; k < target_row; ++k) row[k] = background;
      continue;
    }
    const int y0 = static_cast<int>(y);
    const float fy = y - static_cast<float>(y0);
    for (int j = mx; j <= target_width - mx - 2; ++j) {
      uint8_t* pixel = row + static_cast<size_t>(j) * bpp;
      const float x = static_cast<float>(j - mx) / scale;
      if (!(x > 0.0f && x < static_cast<float>(source_width - 1))) {
        for (size_t c = 0; c < bpp; ++c) pixel[c] = background;
        continue;
      }
      const int x0 = static_cast<int>(x);
      const float fx = x - static_cast<float>(x0);
      const float fxy = fx * fy;
      for (size_t c = 0; c < bpp; ++c) {
        const float value = (1.0f - fx - fy + fxy) * S(x0, y0, c) + (fx - fxy) * S(x0 + 1, y0, c) +
                            (fy - fxy) * S(x0, y0 + 1, c) + fxy * S(x0 + 1, y0 + 1, c);
        pixel[c] = ClampToByte(value);
      }
    }
  }
}

}  // namespace lumaxo
