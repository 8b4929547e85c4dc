#include "platform/BmpFile.h"

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

namespace lumaxo {

namespace {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool Fail(std::string* error, const char* reason, Bitmap* out) {
  if (error != nullptr) *error = reason;
  out->SetSize(0, 0);
  return false;
}

struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit Channel(uint32_t m = 0) : mask(m) {
    if (mask == 0) return;
    while (((mask >> shift) & 1) == 0) ++shift;
    max = mask >> shift;
  }
  uint8_t Get(uint32_t v) const {
    if (max == 0) return 0;
    return static_cast<uint8_t>(static_cast<uint64_t>((v & mask) >> shift) * 255 / max);
  }
};

// Writes decoded pixels into the output bitmap, row 0 at the top.
class PixelSink {
 public:
  PixelSink(Bitmap* out, const std::vector<std::array<uint8_t, 3>>* palette, bool grey)
      : out_(out), palette_(palette), grey_(grey) {}
  void Index(int x, int y, unsigned index) {
    if (x < 0 || y < 0 || x >= out_->Width() || y >= out_->Height()) return;
    static constexpr std::array<uint8_t, 3> kBlack = {0, 0, 0};
    const auto& c = index < palette_->size() ? (*palette_)[index] : kBlack;
    if (grey_) {
      out_->ScanLine(y)[x] = c[0];
    } else {
      Rgb(x, y, c[0], c[1], c[2]);
    }
  }
  void Rgb(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= out_->Width() || y >= out_->Height()) return;
    uint8_t* p = out_->ScanLine(y) + 3 * x;
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }

 private:
  Bitmap* out_;
  const std::vector<std::array<uint8_t, 3>>* palette_;
  bool grey_;
};

// RLE8 / RLE4 stream starting at `p`; rows count from the bottom when bottom_up.
void DecodeRle(const uint8_t* p, const uint8_t* end, bool four_bit, int width, int height,
               bool bottom_up, PixelSink* sink) {
  long x = 0, line = 0;  // line 0 is the first stored row
  auto put = [&](unsigned index) {
    if (x < width && line < height) {
      const int row = bottom_up ? static_cast<int>(height - 1 - line) : static_cast<int>(line);
      sink->Index(static_cast<int>(x), row, index);
    }
    ++x;
  };
  while (end - p >= 2 && line < height) {
    const uint8_t count = p[0], value = p[1];
    p += 2;
    if (count > 0) {
      for (int i = 0; i < count && x < width; ++i) {
        put(four_bit ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++line;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // delta
      if (end - p < 2) return;
      x += p[0];
      line += p[1];
      p += 2;
    } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
      const long bytes = four_bit ? (value + 1) / 2 : value;
      const long padded = (bytes + 1) & ~1L;
      if (end - p < bytes) return;
      for (int i = 0; i < value; ++i) {
        put(four_bit ? ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)) : p[i]);
      }
      p += end - p < padded ? end - p : padded;
    }
  }
}

// What the file and info headers say, with the masks and colour table position.
struct BmpHeader {
  uint32_t off_bits = 0;     // where the pixels start
  uint32_t header_size = 0;  // of the info header
  long width = 0;
  long height = 0;  // made positive; bottom_up says which way the rows go
  bool bottom_up = true;
  uint16_t bpp = 0;
  uint32_t compression = kBiRgb;
  uint32_t colours_used = 0;
  int palette_entry = 4;  // bytes per colour table entry (3 in a core header)
  size_t table_at = 0;    // offset of the colour table
  uint32_t masks[3] = {0, 0, 0};
};

// The reasons below are null when the part is sound.

// The file header and the info header (core, info, V4 or V5).
const char* ReadHeader(const uint8_t* data, size_t size, BmpHeader* header) {
  if (data == nullptr || size < 14 + 12 || data[0] != 'B' || data[1] != 'M') {
    return "not a BMP file";
  }
  header->off_bits = U32(data + 10);
  header->header_size = U32(data + 14);
  if (header->header_size < 12 || header->header_size > size - 14) return "truncated header";
  const uint8_t* h = data + 14;
  if (header->header_size == 12) {  // core header
    header->width = U16(h + 4);
    header->height = static_cast<int16_t>(U16(h + 6));
    header->bpp = U16(h + 10);
    header->palette_entry = 3;
  } else {
    if (header->header_size < 40) return "unsupported BMP header";
    header->width = static_cast<int32_t>(U32(h + 4));
    header->height = static_cast<int32_t>(U32(h + 8));
    header->bpp = U16(h + 14);
    header->compression = U32(h + 16);
    header->colours_used = U32(h + 32);
  }
  header->bottom_up = header->height > 0;
  if (header->height < 0) header->height = -header->height;
  if (header->width <= 0 || header->height <= 0) return "empty BMP image";
  if (header->width > kMaxBmpPixels / header->height) return "BMP image too large";
  header->table_at = 14 + header->header_size;
  return nullptr;
}

// Bit-field masks: in V4/V5 headers, or after a 40-byte header (the colour
// table then follows them); the usual ones for plain 16 and 32 bits.
const char* ReadMasks(const uint8_t* data, size_t size, BmpHeader* header) {
  uint32_t* masks = header->masks;
  const uint16_t bpp = header->bpp;
  if (header->compression == kBiBitfields || header->compression == kBiAlphaBitfields) {
    if (bpp != 16 && bpp != 32) return "bit fields need 16 or 32 bits";
    if (header->header_size >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = U32(data + 14 + 40 + 4 * i);
    } else {
      if (size < header->table_at + 12) return "truncated BMP masks";
      for (int i = 0; i < 3; ++i) masks[i] = U32(data + header->table_at + 4 * i);
      header->table_at += header->compression == kBiAlphaBitfields ? 16 : 12;
    }
  } else if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
  }
  return nullptr;
}

bool Paletted(const BmpHeader& header) {
  return header.bpp == 1 || header.bpp == 4 || header.bpp == 8;
}

// Bit count and compression this decoder reads, and pixels inside the file.
// Bytes per uncompressed row, padded to 32 bits.
size_t RowStride(const BmpHeader& header) {
  return ((static_cast<size_t>(header.width) * header.bpp + 31) / 32) * 4;
}

const char* CheckFormat(const BmpHeader& header, size_t size) {
  const uint16_t bpp = header.bpp;
  const uint32_t compression = header.compression;
  if (!Paletted(header) && bpp != 16 && bpp != 24 && bpp != 32) {
    return "unsupported BMP bit count";
  }
  if (compression == kBiRle8 && bpp != 8) return "RLE8 needs 8 bits";
  if (compression == kBiRle4 && bpp != 4) return "RLE4 needs 4 bits";
  if (compression != kBiRgb && compression != kBiRle8 && compression != kBiRle4 &&
      compression != kBiBitfields && compression != kBiAlphaBitfields) {
    return "unsupported BMP compression";
  }
  if (header.off_bits >= size) return "BMP pixel data missing";
  // Checked before the image is allocated, so that a truncated file costs
  // nothing however large a size its header claims.
  if (compression != kBiRle8 && compression != kBiRle4) {
    const size_t last_row_bytes = (static_cast<size_t>(header.width) * bpp + 7) / 8;
    if (size - header.off_bits < RowStride(header) * (header.height - 1) + last_row_bytes) {
      return "truncated BMP pixel data";
    }
  }
  return nullptr;
}

// The colour table of a paletted image (entries before the pixels only), and
// whether it holds only greys.
const char* ReadPalette(const uint8_t* data, size_t size, const BmpHeader& header,
                        std::vector<std::array<uint8_t, 3>>* palette, bool* grey) {
  const uint16_t bpp = header.bpp;
  const size_t entries = header.colours_used == 0 || header.colours_used > (1u << bpp)
                             ? (1u << bpp)
                             : header.colours_used;
  for (size_t i = 0; i < entries; ++i) {
    const size_t at = header.table_at + i * header.palette_entry;
    if (at + 3 > size || at + 3 > header.off_bits) break;
    palette->push_back({data[at + 2], data[at + 1], data[at]});  // stored B, G, R
  }
  if (palette->empty()) return "BMP colour table missing";
  *grey = true;
  for (const auto& c : *palette) *grey = *grey && c[0] == c[1] && c[1] == c[2];
  return nullptr;
}

// The uncompressed rows (each padded to 32 bits) into `sink`; CheckFormat
// made sure every row is inside the data.
void DecodeRows(const uint8_t* data, const BmpHeader& header, PixelSink* sink) {
  const uint8_t* pixels = data + header.off_bits;
  const long width = header.width, height = header.height;
  const uint16_t bpp = header.bpp;
  const size_t stride = RowStride(header);
  const Channel red(header.masks[0]), green(header.masks[1]), blue(header.masks[2]);
  for (long line = 0; line < height; ++line) {
    const uint8_t* src = pixels + stride * line;
    const int y = static_cast<int>(header.bottom_up ? height - 1 - line : line);
    for (long x = 0; x < width; ++x) {
      const int xi = static_cast<int>(x);
      switch (bpp) {
        case 1:
          sink->Index(xi, y, (src[x / 8] >> (7 - x % 8)) & 1);
          break;
        case 4:
          sink->Index(xi, y, (x & 1) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4));
          break;
        case 8:
          sink->Index(xi, y, src[x]);
          break;
        case 24:
          sink->Rgb(xi, y, src[3 * x + 2], src[3 * x + 1], src[3 * x]);
          break;
        case 16: {
          const uint32_t v = U16(src + 2 * x);
          sink->Rgb(xi, y, red.Get(v), green.Get(v), blue.Get(v));
          break;
        }
        default: {
          const uint32_t v = U32(src + 4 * x);
          sink->Rgb(xi, y, red.Get(v), green.Get(v), blue.Get(v));
          break;
        }
      }
    }
  }
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, Bitmap* out, std::string* error) {
  BmpHeader header;
  const char* reason = ReadHeader(data, size, &header);
  if (reason == nullptr) reason = ReadMasks(data, size, &header);
  if (reason == nullptr) reason = CheckFormat(header, size);
  std::vector<std::array<uint8_t, 3>> palette;
  bool grey = false;
  if (reason == nullptr && Paletted(header))
    reason = ReadPalette(data, size, header, &palette, &grey);
  if (reason != nullptr) return Fail(error, reason, out);

  *out = Bitmap(static_cast<int>(header.width), static_cast<int>(header.height),
                grey ? PixelFormat::pf8bit : PixelFormat::pf24bit);
  if (out->Empty()) {
    return Fail(error, "no memory for the BMP image", out);
  }
  PixelSink sink(out, &palette, grey);
  if (header.compression == kBiRle8 || header.compression == kBiRle4) {
    DecodeRle(data + header.off_bits, data + size, header.compression == kBiRle4,
              static_cast<int>(header.width), static_cast<int>(header.height), header.bottom_up,
              &sink);
  } else {
    DecodeRows(data, header, &sink);
  }
  return true;
}

bool LoadBmpFile(const std::string& path, Bitmap* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "cannot open file", out);
  // A BMP can be no larger than its pixels plus headers; a longer file is read
  // only up to that size.
  constexpr size_t kMaxFile = static_cast<size_t>(kMaxBmpPixels) * 4 + (1 << 20);
  std::vector<uint8_t> bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > kMaxFile) break;
  }
  return DecodeBmp(bytes.data(), bytes.size(), out, error);
}

}  // namespace lumaxo
