#include "imaging/Saturation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lumaxo {

namespace {

int Limit(long v) { return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Truncation of a float to int that never overflows (values outside int's
// range only arise from non-finite inputs and are limited by callers).
int Trunc(double v) {
  if (!(v > -2147483648.0)) return std::numeric_limits<int>::min();
  if (!(v < 2147483647.0)) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace

float GammaFromIndex(int gamma_index) { return static_cast<float>(gamma_index) / 10.0f + 0.1f; }

std::array<int, 256> GammaSteps(double inverse_gamma) {
  std::array<int, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = Trunc(std::pow(i / 255.0, inverse_gamma) * 255.0 + 0.05);
  return t;
}

ToneTable StretchTones(const std::array<int, 256>& steps, long low, long high) {
  // The 256 steps share out the high - low + 1 levels from low to high, each
  // step taking the level its share begins in. Scaling by (high - low) / 256
  // instead left the top of every range unreached, so that even the neutral
  // stretch (0 .. 255) printed every grey one level darker. Rounding that
  // product instead would keep the neutral greys but move some steep
  // settings by two levels; this way no table changes by more than one.
  ToneTable table{};
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<uint8_t>(
        Limit(Trunc(low + static_cast<double>(steps[i]) * (high - low + 1) / 256.0)));
  }
  return table;
}

ToneTable BuildToneTable(float gamma, int contrast) {
  // 1 / gamma in single precision, as the rule's gamma is.
  const float inverse = 1.0f / gamma;
  return StretchTones(GammaSteps(static_cast<double>(inverse)), -10L * contrast,
                      10L * contrast + 255);
}

Hsl RgbToHsl(uint8_t x, uint8_t y, uint8_t z) {
  const float xs = x / 256.0f, ys = y / 256.0f, zs = z / 256.0f;
  const float mx = std::max({xs, ys, zs});
  const float mn = std::min({xs, ys, zs});
  float hue = 0, sat = 0, light = 0;
  if (mx == mn) {
    light = xs;
  } else {
    light = (mx + mn) / 2.0f;
    sat = light < 0.5f ? (mx - mn) / (mx + mn) : (mx - mn) / (2.0f - mx - mn);
    if (xs == mx) {
      hue = (ys - zs) / (mx - mn);
    } else if (ys == mx) {
      hue = (zs - xs) / (mx - mn) + 2.0f;
    } else {
      hue = (xs - ys) / (mx - mn) + 4.0f;
    }
    hue /= 6.0f;
    if (hue < 0) hue += 1.0f;
  }
  return Hsl{Trunc(hue * 255.0f), Trunc(sat * 255.0f), Trunc(light * 255.0f)};
}

std::array<uint8_t, 3> HslToRgb(int h, int s, int l) {
  const float S = s / 256.0f, L = l / 256.0f, H = h / 256.0f;
  if (S == 0.0f) {
    const uint8_t v = static_cast<uint8_t>(Limit(Trunc(L * 255.0f)));
    return {v, v, v};
  }
  const float q = L < 0.5f ? L * (1.0f + S) : L + S - L * S;
  const float p = 2.0f * L - q;
  auto channel = [&](float t) {
    if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
  };
  float t1 = H + 1.0f / 3.0f;
  if (t1 > 1.0f) t1 -= 1.0f;
  float t3 = H - 1.0f / 3.0f;
  if (t3 < 0.0f) t3 += 1.0f;
  return {static_cast<uint8_t>(Limit(Trunc(channel(t1) * 255.0f))),
          static_cast<uint8_t>(Limit(Trunc(channel(H) * 255.0f))),
          static_cast<uint8_t>(Limit(Trunc(channel(t3) * 255.0f)))};
}

void AdjustSaturation(Bitmap* bitmap, int saturation) {
  if (bitmap == nullptr || bitmap->Format() != PixelFormat::pf24bit) return;
  for (int y = 0; y < bitmap->Height(); ++y) {
    uint8_t* p = bitmap->ScanLine(y);
    for (int x = 0; x < bitmap->Width(); ++x, p += 3) {
      Hsl hsl = RgbToHsl(p[0], p[1], p[2]);
      const auto rgb =
          HslToRgb(Limit(hsl.h), Limit(static_cast<long>(hsl.s) + saturation * 20L), Limit(hsl.l));
      p[0] = rgb[0];
      p[1] = rgb[1];
      p[2] = rgb[2];
    }
  }
}

namespace {

template <typename Kernel>
void Filter3x3(Bitmap* bitmap, Kernel kernel) {
  if (bitmap == nullptr || bitmap->Width() < 3 || bitmap->Height() < 3) return;
  const int w = bitmap->Width(), h = bitmap->Height(), bpp = bitmap->BytesPerPixel();
  const size_t row = bitmap->RowBytes();
  std::vector<uint8_t> copy(row * h);
  for (int y = 0; y < h; ++y) std::copy_n(bitmap->ScanLine(y), row, copy.data() + y * row);
  for (int y = 1; y < h - 1; ++y) {
    const uint8_t* above = copy.data() + (y - 1) * row;
    const uint8_t* here = copy.data() + y * row;
    const uint8_t* below = copy.data() + (y + 1) * row;
    uint8_t* out = bitmap->ScanLine(y);
    for (int i = bpp; i < (w - 1) * bpp; ++i) {
      const int n = above[i - bpp] + above[i] + above[i + bpp] + here[i - bpp] + here[i + bpp] +
                    below[i - bpp] + below[i] + below[i + bpp];
      out[i] = static_cast<uint8_t>(Limit(kernel(here[i], n)));
    }
  }
}

}  // namespace

void SharpenBitmap(Bitmap* bitmap) {
  Filter3x3(bitmap, [](int c, int n) { return (12 * c - n) / 4; });
}

void SmoothBitmap(Bitmap* bitmap) {
  Filter3x3(bitmap, [](int c, int n) { return (4 * c + n) / 12; });
}

}  // namespace lumaxo
