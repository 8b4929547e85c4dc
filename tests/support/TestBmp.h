// BMP files made byte by byte for tests that print headers and footers, so
// that what they feed in does not depend on the reader under test.
#ifndef LUMAXO_TESTS_SUPPORT_TESTBMP_H_
#define LUMAXO_TESTS_SUPPORT_TESTBMP_H_

#include <cstdint>
#include <functional>
#include <string>

namespace lumaxo::test_support {

// The bytes of a 24-bit bottom-up BMP file `width` x `height` whose pixel at
// column x of stored row y has the colour `colour(x, y)` (0xRRGGBB); the row
// padding is zero.
inline std::string Bmp24(int width, int height,
                         const std::function<uint32_t(int x, int y)>& colour) {
  const int row = (width * 3 + 3) & ~3;
  const uint32_t size = 54 + row * height;
  std::string bmp(size, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  bmp[26] = 1, bmp[28] = 24;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colour(x, y);
      char* p = &bmp[54 + y * row + x * 3];
      p[0] = static_cast<char>(c), p[1] = static_cast<char>(c >> 8),
      p[2] = static_cast<char>(c >> 16);
    }
  }
  return bmp;
}

// A BMP of one grey.
inline std::string GreyBmp24(int width, int height, uint8_t grey) {
  return Bmp24(width, height, [grey](int, int) { return grey * 0x010101u; });
}

}  // namespace lumaxo::test_support

#endif  // LUMAXO_TESTS_SUPPORT_TESTBMP_H_
