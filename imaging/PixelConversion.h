// Turning stored pixel values into 8-bit images, and fitting an 8-bit image into
// a cell of the page. Pure functions of their arguments: any thread may call them.
#ifndef LUMAXO_IMAGING_PIXELCONVERSION_H_
#define LUMAXO_IMAGING_PIXELCONVERSION_H_

#include <cstddef>
#include <cstdint>

namespace lumaxo {

// Windows `count` 16-bit little-endian samples (2 * count bytes at `samples`, no
// alignment needed) into `count` bytes at `out`: each sample is read as signed,
// rescaled with `slope` and `intercept` (truncated to an integer), then mapped
// linearly so that `center` gives 127 and a span of `width` covers 0..255, clamped;
// `invert` gives 255 minus the byte. Any float input (negative, huge, NaN) gives a
// defined byte. `width` must be above 0 (the caller takes ShiftToByte otherwise);
// a width that is not gives 0 for every sample.
void WindowToByte(uint8_t* out, const uint8_t* samples, float width, float center, float slope,
                  float intercept, size_t count, bool invert);

// Shifts `count` 16-bit little-endian samples into bytes: the shift is 2, 4, 6, 7, 8
// for bits stored 10, 12, 14, 15, 16 and 0 otherwise; `pixel_representation` 0 reads
// the samples unsigned, any other value signed (arithmetic shift). The result is
// clamped to 0..255; `invert` gives 255 minus it.
void ShiftToByte(uint8_t* out, const uint8_t* samples, uint16_t pixel_representation,
                 uint16_t bits_stored, size_t count, bool invert);

// Scales the `source_width` x `source_height` 8-bit image (3 bytes per pixel when
// `rgb`) to the largest size that fits the target keeping the aspect ratio, centred,
// with bilinear interpolation truncated to a byte, a value within 1/4096 below
// a whole grey taking that grey (a flat grey keeps its level at any scale
// despite single-precision error). The caller has filled all of `target` with
// `background`; pixels that would need the first or last source row or column's
// outer neighbour stay or become background. Sizes of 0 or below leave the target
// as it is. Reads only source_width * source_height (* 3) bytes and writes only
// target_width * target_height (* 3) bytes.
void FitImage(const uint8_t* source, int source_width, int source_height, uint8_t* target,
              int target_width, int target_height, bool rgb, uint8_t background);
// FitImage on a target whose bytes are unspecified: the bytes FitImage leaves
// as the caller filled them are set to `background` here, so that the target
// ends as FitImage leaves one filled with `background` beforehand. A source of
// no size gives a target all in `background`.
void FitImageFilled(const uint8_t* source, int source_width, int source_height, uint8_t* target,
                    int target_width, int target_height, bool rgb, uint8_t background);

// Columns [x0, x1) and rows [y0, y1) of a target (clipped to its size).
struct FitWindow {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};
// FitImageFilled of a target_width x target_height target of which only
// `window` is written (cut to the target first), in place in a larger
// raster: row y of the window (y0 <= y < y1) at out + (y - y0) * stride,
// starting with column x0. The window gets the bytes FitImageFilled gives the
// whole target there; nothing outside it is written.
void FitImageWindow(const uint8_t* source, int source_width, int source_height, uint8_t* out,
                    size_t stride, int target_width, int target_height, const FitWindow& window,
                    bool rgb, uint8_t background);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_PIXELCONVERSION_H_
