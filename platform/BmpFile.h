// Reading Windows BMP files as operators make them (header.bmp, footer.bmp).
//
// Supported: 1, 4 and 8 bits with a colour table (uncompressed, RLE8, RLE4),
// 16 and 32 bits (plain or with bit-field masks), 24 bits; bottom-up and
// top-down; core (OS/2 1.x), info, V4 and V5 headers. An image whose colour
// table holds only greys becomes an 8-bit grey bitmap, anything else 24-bit.
// Thread-safe (no shared state).
#ifndef LUMAXO_PLATFORM_BMPFILE_H_
#define LUMAXO_PLATFORM_BMPFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Bitmap.h"

namespace lumaxo {

// The largest image a BMP file may declare (pixels). Headers and footers are
// small; the bound keeps a few bytes of a forged file from claiming gigabytes.
constexpr long kMaxBmpPixels = 1L << 24;

// Decodes the bytes of a BMP file into `out`. Returns false with a reason in
// `*error` (when not null) for a file that is not a BMP, is truncated, uses an
// unsupported format or is larger than kMaxBmpPixels; `out` is then empty.
bool DecodeBmp(const uint8_t* data, size_t size, Bitmap* out, std::string* error);

// Reads the file at `path` and decodes it. False (with a reason) when the file
// cannot be read or decoded.
bool LoadBmpFile(const std::string& path, Bitmap* out, std::string* error);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_BMPFILE_H_
