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

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, Bitmap* out, std::string* error) {
  if (data == nullptr || size < 14 + 12 || data[0] != 'B' || data[1] != 'M') {
    return Fail(error, "not a BMP file", out);
  }
  const uint32_t off_bits = U32(data + 10);
  const uint32_t header_size = U32(data + 14);
  if (header_size < 12 || header_size > size - 14) return Fail(error, "truncated header", out);
  const uint8_t* h = data + 14;
  long width = 0, height = 0;
  uint16_t bpp = 0;
  uint32_t compression = kBiRgb, colours_used = 0;
  int palette_entry = 4;
  if (header_size == 12) {  // core header
    width = U16(h + 4);
    height = static_cast<int16_t>(U16(h + 6));
    bpp = U16(h + 10);
    palette_entry = 3;
  } else {
    if (header_size < 40) return Fail(error, "unsupported BMP header", out);
    width = static_cast<int32_t>(U32(h + 4));
    height = static_cast<int32_t>(U32(h + 8));
    bpp = U16(h + 14);
    compression = U32(h + 16);
    colours_used = U32(h + 32);
  }
  const bool bottom_up = height > 0;
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0) return Fail(error, "empty BMP image", out);
  if (width > kMaxBmpPixels / height) return Fail(error, "BMP image too large", out);

  // Bit-field masks: in V4/V5 headers, or after a 40-byte header.
  uint32_t masks[3] = {0, 0, 0};
  size_t table_at = 14 + header_size;
  if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
    if (bpp != 16 && bpp != 32) return Fail(error, "bit fields need 16 or 32 bits", out);
    if (header_size >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = U32(h + 40 + 4 * i);
    } else {
      if (size < table_at + 12) return Fail(error, "truncated BMP masks", out);
      for (int i = 0; i < 3; ++i) masks[i] = U32(data + table_at + 4 * i);
      table_at += compression == kBiAlphaBitfields ? 16 : 12;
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
  const bool paletted = bpp == 1 || bpp == 4 || bpp == 8;
  if (!paletted && bpp != 16 && bpp != 24 && bpp != 32) {
    return Fail(error, "unsupported BMP bit count", out);
  }
  if (compression == kBiRle8 && bpp != 8) return Fail(error, "RLE8 needs 8 bits", out);
  if (compression == kBiRle4 && bpp != 4) return Fail(error, "RLE4 needs 4 bits", out);
  if (compression != kBiRgb && compression != kBiRle8 && compression != kBiRle4 &&
      compression != kBiBitfields && compression != kBiAlphaBitfields) {
    return Fail(error, "unsupported BMP compression", out);
  }
  if (off_bits >= size) return Fail(error, "BMP pixel data missing", out);

  std::vector<std::array<uint8_t, 3>> palette;
  bool grey = false;
  if (paletted) {
    size_t entries = colours_used == 0 || colours_used > (1u << bpp) ? (1u << bpp) : colours_used;
    for (size_t i = 0; i < entries; ++i) {
      const size_t at = table_at + i * palette_entry;
      if (at + 3 > size || at + 3 > off_bits) break;
      palette.push_back({data[at + 2], data[at + 1], data[at]});  // stored B, G, R
    }
    if (palette.empty()) return Fail(error, "BMP colour table missing", out);
    grey = true;
    for (const auto& c : palette) grey = grey && c[0] == c[1] && c[1] == c[2];
  }
  *out = Bitmap(static_cast<int>(width), static_cast<int>(height),
                grey ? PixelFormat::pf8bit : PixelFormat::pf24bit);
  if (out->Empty()) {
    return Fail(error, "no memory for the BMP image", out);
  }
  PixelSink sink(out, &palette, grey);
  const uint8_t* pixels = data + off_bits;
  const uint8_t* end = data + size;
  if (compression == kBiRle8 || compression == kBiRle4) {
    DecodeRle(pixels, end, compression == kBiRle4, static_cast<int>(width),
              static_cast<int>(height), bottom_up, &sink);
    return true;
  }
  const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  const size_t last_row_bytes = (static_cast<size_t>(width) * bpp + 7) / 8;
  if (static_cast<size_t>(end - pixels) < stride * (height - 1) + last_row_bytes) {
    return Fail(error, "truncated BMP pixel data", out);
  }
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
  for (long line = 0; line < height; ++line) {
    const uint8_t* src = pixels + stride * line;
    const int y = static_cast<int>(bottom_up ? height - 1 - line : line);
    for (long x = 0; x < width; ++x) {
      const int xi = static_cast<int>(x);
      switch (bpp) {
        case 1:
          sink.Index(xi, y, (src[x / 8] >> (7 - x % 8)) & 1);
          break;
        case 4:
          sink.Index(xi, y, (x & 1) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4));
          break;
        case 8:
          sink.Index(xi, y, src[x]);
          break;
        case 24:
          sink.Rgb(xi, y, src[3 * x + 2], src[3 * x + 1], src[3 * x]);
          break;
        case 16: {
          const uint32_t v = U16(src + 2 * x);
          sink.Rgb(xi, y, red.Get(v), green.Get(v), blue.Get(v));
          break;
        }
        default: {
          const uint32_t v = U32(src + 4 * x);
          sink.Rgb(xi, y, red.Get(v), green.Get(v), blue.Get(v));
          break;
        }
      }
    }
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
