// Grey pages handed to libjpeg from their plane must give the very JPEG the
// scanline interface gives: the library's input stage pads the right and
// bottom edges itself there, the plane path has to do it alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/JpegCodec.h"

namespace lumaxo {
namespace {

struct PageCase {
  int width;
  int height;
  int quality;
  bool noisy;  // a film page's gradient with noise, or a flat page with one edge
};

std::vector<uint8_t> Page(const PageCase& c) {
  std::vector<uint8_t> page(static_cast<size_t>(c.width) * c.height);
  uint32_t state = 12345;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      state = state * 1664525 + 1013904223;
      const int value = c.noisy ? (x * 255 / c.width + y / 3 + static_cast<int>(state >> 28)) % 256
                                : (x == c.width - 1 || y == c.height - 1 ? 250 : 20);
      page[static_cast<size_t>(y) * c.width + x] = static_cast<uint8_t>(value);
    }
  }
  return page;
}

std::vector<uint8_t> Encode(const PageCase& c, const std::vector<uint8_t>& page, JpegRows rows) {
  Block block;
  size_t length = 0;
  std::string error;
  EXPECT_TRUE(
      CompressJpeg(c.width, c.height, 1, page.data(), c.quality, &block, &length, &error, rows))
      << error;
  return block.Data() == nullptr ? std::vector<uint8_t>()
                                 : std::vector<uint8_t>(block.Data(), block.Data() + length);
}

TEST(JpegCodecTest, GreyPlaneGivesTheScanlineBytes) {
  // Film pages (799 and 1598 wide: edges padded), widths and heights that are
  // and are not multiples of eight, a single pixel, another quality.
  const PageCase cases[] = {
      {799, 800, 90, true}, {1598, 1600, 90, true}, {800, 800, 90, true}, {9, 13, 90, true},
      {1, 1, 90, true},     {17, 7, 75, false},     {64, 3, 90, false},   {5, 64, 90, false},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::vector<uint8_t> page = Page(c);
    const std::vector<uint8_t> plane = Encode(c, page, JpegRows::kPlane);
    ASSERT_FALSE(plane.empty());
    EXPECT_TRUE(plane == Encode(c, page, JpegRows::kScanlines));
    JpegInfo info;
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecompressJpeg(plane.data(), plane.size(), &info, &decoded, nullptr));
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.components, 1);
  }
}

// A scaled decode gives the smallest n/8 of the image whose longer side is
// still at least the one asked for, and the whole image when none is.
TEST(JpegCodecTest, ScaledDecodeKeepsTheLongSideAskedFor) {
  const PageCase c{799, 400, 90, true};
  const std::vector<uint8_t> jpeg = Encode(c, Page(c), JpegRows::kPlane);
  struct Case {
    int min_long_side, width, height;
  };
  for (const Case& test : {Case{0, 799, 400}, Case{100, 100, 50}, Case{128, 200, 100},
                           Case{512, 600, 300}, Case{700, 700, 350}, Case{2000, 799, 400}}) {
    JpegInfo info;
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(
        DecompressJpeg(jpeg.data(), jpeg.size(), &info, &decoded, nullptr, test.min_long_side));
    EXPECT_EQ(info.width, test.width) << test.min_long_side;
    EXPECT_EQ(info.height, test.height) << test.min_long_side;
    EXPECT_EQ(decoded.size(), static_cast<size_t>(info.width) * info.height);
  }
}

}  // namespace
}  // namespace lumaxo
