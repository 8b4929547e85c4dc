// Tone adjustment of cell bitmaps: the gamma and contrast table, the colour
// saturation change and the sharpen and smooth filters.
//
// All functions are pure or change only the bitmap they are given;
// thread-safe for distinct bitmaps.
#ifndef LUMAXO_IMAGING_SATURATION_H_
#define LUMAXO_IMAGING_SATURATION_H_

#include <array>
#include <cstdint>

#include "platform/Bitmap.h"

namespace lumaxo {

using ToneTable = std::array<uint8_t, 256>;

// gamma from a rule's gamma index: index / 10 + 0.1 in single precision.
float GammaFromIndex(int gamma_index);

// T[i] = truncate((i/255)^(1/gamma) * 255 + 0.05), then stretched by contrast
// onto -10c .. 255 + 10c (StretchTones) and limited to 0..255: gamma 1 and
// contrast 0 give the identity. Every gamma, also 0, negative or not a
// number, gives a table of defined values.
ToneTable BuildToneTable(float gamma, int contrast);

// The two steps of every tone table, shared with the test print's own curves.
// GammaSteps: truncate((i/255)^inverse_gamma * 255 + 0.05) for i = 0..255,
// defined for any inverse (infinite or not a number included).
// StretchTones: truncate(low + steps[i] * (high - low + 1) / 256) limited to
// 0..255, so that low = 0 and high = 255 keep every step as it is.
std::array<int, 256> GammaSteps(double inverse_gamma);
ToneTable StretchTones(const std::array<int, 256>& steps, long low, long high);

struct Hsl {
  int h = 0;
  int s = 0;
  int l = 0;
};

// Hue, saturation and lightness 0..255 of three bytes (divisor 256).
Hsl RgbToHsl(uint8_t x, uint8_t y, uint8_t z);
// Three bytes from hue, saturation and lightness 0..255, each limited to 0..255.
std::array<uint8_t, 3> HslToRgb(int h, int s, int l);

// Adds saturation * 20 to the HSL saturation of every pixel of a 24-bit bitmap;
// a grey bitmap is left unchanged.
void AdjustSaturation(Bitmap* bitmap, int saturation);

// 3x3 filters computed from a copy; the outer border keeps its values and a
// bitmap narrower or lower than 3 pixels is unchanged. Grey and 24-bit alike
// (each byte of a pixel separately).
void SharpenBitmap(Bitmap* bitmap);
void SmoothBitmap(Bitmap* bitmap);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_SATURATION_H_
