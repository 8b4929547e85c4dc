#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/BmpFile.h"

namespace lumaxo {
namespace {

void Put16(std::vector<uint8_t>* b, int v) {
  b->push_back(v & 0xFF);
  b->push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>* b, long v) {
  for (int i = 0; i < 4; ++i) b->push_back((v >> (8 * i)) & 0xFF);
}

// A BMP file with a 40-byte info header; `palette` holds RGB triples.
std::vector<uint8_t> MakeBmp(int width, int height, int bpp, int compression,
                             const std::vector<std::array<uint8_t, 3>>& palette,
                             const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> b = {'B', 'M'};
  const long offset = 14 + 40 + 4 * static_cast<long>(palette.size());
  Put32(&b, offset + static_cast<long>(pixels.size()));
  Put32(&b, 0);
  Put32(&b, offset);
  Put32(&b, 40);
  Put32(&b, width);
  Put32(&b, height);
  Put16(&b, 1);
  Put16(&b, bpp);
  Put32(&b, compression);
  Put32(&b, static_cast<long>(pixels.size()));
  Put32(&b, 2835);
  Put32(&b, 2835);
  Put32(&b, static_cast<long>(palette.size()));
  Put32(&b, 0);
  for (const auto& c : palette) b.insert(b.end(), {c[2], c[1], c[0], 0});
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

std::array<uint8_t, 3> Rgb(const Bitmap& bmp, int x, int y) {
  const uint8_t* p = bmp.ScanLine(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

using Rgb3 = std::array<uint8_t, 3>;

TEST(DecodeBmp, TrueColourBottomUpAndTopDown) {
  // 2 x 2, 24 bits; rows padded to 8 bytes. Stored bottom row first.
  const std::vector<uint8_t> rows = {
      3, 2, 1, 6,  5,  4,  0, 0,  // bottom: (1,2,3) (4,5,6)
      9, 8, 7, 12, 11, 10, 0, 0   // top: (7,8,9) (10,11,12)
  };
  Bitmap bmp;
  ASSERT_TRUE(DecodeBmp(MakeBmp(2, 2, 24, 0, {}, rows).data(),
                        MakeBmp(2, 2, 24, 0, {}, rows).size(), &bmp, nullptr));
  ASSERT_EQ(bmp.Format(), PixelFormat::pf24bit);
  EXPECT_EQ(Rgb(bmp, 0, 0), (Rgb3{7, 8, 9}));
  EXPECT_EQ(Rgb(bmp, 1, 1), (Rgb3{4, 5, 6}));
  const std::vector<uint8_t> top_down = MakeBmp(2, -2, 24, 0, {}, rows);
  ASSERT_TRUE(DecodeBmp(top_down.data(), top_down.size(), &bmp, nullptr));
  EXPECT_EQ(Rgb(bmp, 0, 0), (Rgb3{1, 2, 3}));
  // 32 bits: blue, green, red, unused.
  const std::vector<uint8_t> px32 = {30, 20, 10, 0xFF};
  const std::vector<uint8_t> file32 = MakeBmp(1, 1, 32, 0, {}, px32);
  ASSERT_TRUE(DecodeBmp(file32.data(), file32.size(), &bmp, nullptr));
  EXPECT_EQ(Rgb(bmp, 0, 0), (Rgb3{10, 20, 30}));
}

TEST(DecodeBmp, PalettesGreyOrColour) {
  Bitmap bmp;
  // 1 bit, black and white palette: grey bitmap. 10 pixels, row padded to 4 bytes.
  const std::vector<uint8_t> mono =
      MakeBmp(10, 1, 1, 0, {{0, 0, 0}, {255, 255, 255}}, {0b10110000, 0b01000000, 0, 0});
  ASSERT_TRUE(DecodeBmp(mono.data(), mono.size(), &bmp, nullptr));
  ASSERT_EQ(bmp.Format(), PixelFormat::pf8bit);
  const uint8_t expected[10] = {255, 0, 255, 255, 0, 0, 0, 0, 0, 255};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(bmp.ScanLine(0)[x], expected[x]) << x;
  // 4 bits with a colour palette: 24 bits.
  const std::vector<uint8_t> four =
      MakeBmp(3, 1, 4, 0, {{0, 0, 0}, {200, 10, 20}, {1, 2, 3}}, {0x12, 0x00, 0, 0});
  ASSERT_TRUE(DecodeBmp(four.data(), four.size(), &bmp, nullptr));
  ASSERT_EQ(bmp.Format(), PixelFormat::pf24bit);
  EXPECT_EQ(Rgb(bmp, 0, 0), (Rgb3{200, 10, 20}));
  EXPECT_EQ(Rgb(bmp, 1, 0), (Rgb3{1, 2, 3}));
  EXPECT_EQ(Rgb(bmp, 2, 0), (Rgb3{0, 0, 0}));
  // 8 bits, grey palette; an index past the table reads as black.
  std::vector<std::array<uint8_t, 3>> greys;
  for (int i = 0; i < 4; ++i) greys.push_back({uint8_t(i * 80), uint8_t(i * 80), uint8_t(i * 80)});
  const std::vector<uint8_t> eight = MakeBmp(3, 1, 8, 0, greys, {3, 1, 200, 0});
  ASSERT_TRUE(DecodeBmp(eight.data(), eight.size(), &bmp, nullptr));
  ASSERT_EQ(bmp.Format(), PixelFormat::pf8bit);
  EXPECT_EQ(bmp.ScanLine(0)[0], 240);
  EXPECT_EQ(bmp.ScanLine(0)[1], 80);
  EXPECT_EQ(bmp.ScanLine(0)[2], 0);
}

TEST(DecodeBmp, Rle8AndRle4) {
  std::vector<std::array<uint8_t, 3>> greys;
  for (int i = 0; i < 16; ++i) greys.push_back({uint8_t(i * 10), uint8_t(i * 10), uint8_t(i * 10)});
  // 6 x 3 bottom-up. Bottom line: run of 4 x index 2, absolute 3,4 ... end of line.
  // Middle line: delta right 2 and up 1 (to the top line), then run of 2 x 5, end of bitmap.
  const std::vector<uint8_t> rle8 = {4, 2, 0, 3, 3, 4, 6, 0, 0, 0, 0, 2, 2, 1, 2, 5, 0, 1};
  const std::vector<uint8_t> file8 = MakeBmp(6, 3, 8, 1, greys, rle8);
  Bitmap bmp;
  ASSERT_TRUE(DecodeBmp(file8.data(), file8.size(), &bmp, nullptr));
  const uint8_t bottom[6] = {20, 20, 20, 20, 30, 40};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(bmp.ScanLine(2)[x], bottom[x]) << x;
  const uint8_t top[6] = {0, 0, 50, 50, 0, 0};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(bmp.ScanLine(0)[x], top[x]) << x;
  for (int x = 0; x < 6; ++x) EXPECT_EQ(bmp.ScanLine(1)[x], 0) << x;
  // RLE4: run of 5 alternating 1,2; absolute 3 nibbles 7,8,9 (padded); end of bitmap.
  const std::vector<uint8_t> rle4 = {5, 0x12, 0, 3, 0x78, 0x90, 0, 1};
  const std::vector<uint8_t> file4 = MakeBmp(8, 1, 4, 2, greys, rle4);
  ASSERT_TRUE(DecodeBmp(file4.data(), file4.size(), &bmp, nullptr));
  const uint8_t line[8] = {10, 20, 10, 20, 10, 70, 80, 90};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(bmp.ScanLine(0)[x], line[x]) << x;
  // Runs that overshoot the image or the data stop without harm.
  const std::vector<uint8_t> wild = {255, 1, 0, 2, 255, 255, 0, 200, 1};
  const std::vector<uint8_t> file_wild = MakeBmp(4, 2, 8, 1, greys, wild);
  EXPECT_TRUE(DecodeBmp(file_wild.data(), file_wild.size(), &bmp, nullptr));
}

TEST(DecodeBmp, RefusesBrokenAndHugeFiles) {
  Bitmap bmp;
  std::string error;
  const std::vector<uint8_t> good = MakeBmp(4, 4, 24, 0, {}, std::vector<uint8_t>(48, 1));
  for (size_t cut : {size_t{0}, size_t{10}, size_t{30}, good.size() - 1}) {
    EXPECT_FALSE(DecodeBmp(good.data(), cut, &bmp, &error)) << cut;
    EXPECT_TRUE(bmp.Empty());
  }
  // A forged RLE file declaring 100000 x 100000 pixels in a few bytes.
  const std::vector<uint8_t> huge = MakeBmp(100000, 100000, 8, 1, {{0, 0, 0}}, {0, 1});
  EXPECT_FALSE(DecodeBmp(huge.data(), huge.size(), &bmp, &error));
  EXPECT_EQ(error, "BMP image too large");
  const std::vector<uint8_t> odd = MakeBmp(4, 4, 7, 0, {}, std::vector<uint8_t>(64, 1));
  EXPECT_FALSE(DecodeBmp(odd.data(), odd.size(), &bmp, &error));
  EXPECT_FALSE(LoadBmpFile("/nonexistent/header.bmp", &bmp, &error));
}

}  // namespace
}  // namespace lumaxo
