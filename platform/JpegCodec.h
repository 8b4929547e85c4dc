// Baseline JPEG through libjpeg (6b API): compression of raw 8-bit grey or RGB
// rows into memory, and reading a JPEG's size and component count.
//
// Library errors never end the process: they come back as false plus a reason.
// Thread-safe (every call has its own compressor).
#ifndef LUMAXO_PLATFORM_JPEGCODEC_H_
#define LUMAXO_PLATFORM_JPEGCODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/BlockCache.h"

namespace lumaxo {

// How grey rows reach the library. Both give the same JPEG byte for byte;
// kPlane (from the grey plane, without the library's row copies) is the
// faster, kScanlines is kept to check that they agree. RGB always goes by
// scanlines.
enum class JpegRows { kPlane, kScanlines };

// Compresses `raw` (height rows of width * components bytes, top row first;
// components 1 = grey, 3 = red, green, blue) at `quality` with baseline tables
// and every component sampled 1x1. Appends nothing and returns false (reason
// in *error when not null) on bad arguments or a library error.
bool CompressJpeg(int width, int height, int components, const uint8_t* raw, int quality,
                  std::vector<uint8_t>* out, std::string* error);
// The same into a block of its own: `*out` is replaced by a block whose first
// `*length` bytes are the JPEG (film pages go to their file from there without
// a copy). On failure both are untouched.
bool CompressJpeg(int width, int height, int components, const uint8_t* raw, int quality,
                  Block* out, size_t* length, std::string* error,
                  JpegRows input = JpegRows::kPlane);

struct JpegInfo {
  int width = 0;
  int height = 0;
  int components = 0;
  // Sampling factors of the first component (1x1 when not subsampled).
  int h_sampling = 0;
  int v_sampling = 0;
};

// Reads the header of an in-memory JPEG. False (with a reason) when it is not a
// readable JPEG.
bool ReadJpegInfo(const uint8_t* data, size_t size, JpegInfo* info, std::string* error);

// Decompresses an in-memory JPEG into rows of width * components bytes.
// False with a reason on a damaged JPEG. With `min_long_side` above 0 the
// image comes out scaled down by the library (to n/8 of its size, n from 1
// to 8) as far as its longer side stays at least that long, which costs a
// fraction of a whole decode; `*info` then gives the size delivered.
bool DecompressJpeg(const uint8_t* data, size_t size, JpegInfo* info, std::vector<uint8_t>* raw,
                    std::string* error, int min_long_side = 0);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_JPEGCODEC_H_
