#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imaging/PixelConversion.h"

namespace lumaxo {
namespace {

std::vector<uint8_t> Words(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) {
    const uint16_t w = static_cast<uint16_t>(v);
    bytes.push_back(w & 0xFF);
    bytes.push_back(w >> 8);
  }
  return bytes;
}

uint8_t Shift(int sample, uint16_t representation, uint16_t bits, bool invert = false) {
  const auto words = Words({sample});
  uint8_t out = 0xAA;
  ShiftToByte(&out, words.data(), representation, bits, 1, invert);
  return out;
}

TEST(ShiftToByteTest, ShiftsByBitsStoredAndClamps) {
  struct Case {
    int sample;
    uint16_t representation, bits;
    int expected;
  };
  const Case cases[] = {
      {4095, 0, 12, 255},   {2048, 0, 12, 128},   {-512, 1, 16, 0},     {1023, 0, 10, 255},
      {0x3FFF, 0, 14, 255}, {0x7FFF, 0, 15, 255}, {0xFFFF, 0, 16, 255}, {200, 0, 11, 200},
      {300, 0, 13, 255},    {-5, 1, 12, 0},       {0xFFFF, 0, 12, 255},  // 4095 after the shift
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shift(c.sample, c.representation, c.bits), c.expected)
        << c.sample << " rep " << c.representation << " bits " << c.bits;
  }
  EXPECT_EQ(Shift(2048, 0, 12, true), 127);
}

uint8_t Window(int sample, float width, float center, float slope, float intercept,
               bool invert = false) {
  const auto words = Words({sample});
  uint8_t out = 0xAA;
  WindowToByte(&out, words.data(), width, center, slope, intercept, 1, invert);
  return out;
}

TEST(WindowToByteTest, MapsCenterTo127AndClamps) {
  EXPECT_EQ(Window(1064, 400, 40, 1, -1024), 127);
  EXPECT_EQ(Window(1064, 400, 40, 1, -1024, true), 128);
  EXPECT_EQ(Window(1064 + 200, 400, 40, 1, -1024), 254);  // 200*255/400+127 = 254.5
  EXPECT_EQ(Window(0, 400, 40, 1, -1024), 0);
  EXPECT_EQ(Window(4000, 400, 40, 1, -1024), 255);
  EXPECT_EQ(Window(-100, 400, 40, 1, 0), 37);  // signed sample: -140 * 255 / 400 + 127
  EXPECT_EQ(Window(-1000, 400, 40, 1, 0), 0);
}

TEST(WindowToByteTest, AbsurdValuesGiveDefinedBytes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Window(100, 1e-30f, 0, 1, 0), 255);
  EXPECT_EQ(Window(100, 1e30f, 0, 1, 0), 127);
  EXPECT_EQ(Window(100, 400, 0, 3e38f, 3e38f), 255);
  EXPECT_EQ(Window(100, nan, 0, 1, 0), 0);
  EXPECT_EQ(Window(100, inf, 0, 1, 0), 0);
  EXPECT_EQ(Window(100, 400, nan, 1, 0), 0);
  EXPECT_EQ(Window(100, 400, 0, inf, -inf), 0);
  EXPECT_EQ(Window(100, -400, 0, 1, 0), 0);
}

TEST(FitImageTest, NarrowSourceIsCentredWithStrictEdges) {
  // 100 x 200 into 100 x 100: scale 0.5, left margin 25, top margin 0.
  std::vector<uint8_t> source(100 * 200, 200);
  std::vector<uint8_t> target(100 * 100, 7);
  FitImage(source.data(), 100, 200, target.data(), 100, 100, false, 7);
  auto at = [&](int x, int y) { return target[y * 100 + x]; };
  EXPECT_EQ(at(25, 0), 7);   // row 0 maps onto y = 0: background
  EXPECT_EQ(at(25, 50), 7);  // column 25 maps onto x = 0: background
  EXPECT_EQ(at(26, 50), 200);
  EXPECT_EQ(at(73, 50), 200);
  EXPECT_EQ(at(24, 50), 7);  // left margin
  EXPECT_EQ(at(75, 50), 7);  // right margin
  EXPECT_EQ(at(50, 98), 200);
  EXPECT_EQ(at(50, 99), 7);  // last row is outside the loop
}

TEST(FitImageTest, InterpolatesBilinearlyPerByte) {
  // A 3 x 3 RGB ramp doubled onto 6 x 6: target (3,3) maps onto source (1.5, 1.5).
  std::vector<uint8_t> source(3 * 3 * 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = &source[(y * 3 + x) * 3];
      p[0] = static_cast<uint8_t>(x * 100);
      p[1] = static_cast<uint8_t>(y * 100);
      p[2] = 9;
    }
  std::vector<uint8_t> target(6 * 6 * 3, 0);
  FitImage(source.data(), 3, 3, target.data(), 6, 6, true, 0);
  const uint8_t* p = &target[(3 * 6 + 3) * 3];
  EXPECT_EQ(p[0], 150);
  EXPECT_EQ(p[1], 150);
  EXPECT_EQ(p[2], 9);
}

TEST(FitImageTest, DegenerateSizesLeaveBackground) {
  std::vector<uint8_t> source(50, 200);
  std::vector<uint8_t> target(20 * 20, 3);
  FitImage(source.data(), 50, 1, target.data(), 20, 20, false, 3);  // one pixel high
  for (uint8_t b : target) ASSERT_EQ(b, 3);
  FitImage(source.data(), 0, 0, target.data(), 20, 20, false, 3);
  FitImage(source.data(), 50, 1, target.data(), 0, -4, false, 3);
  for (uint8_t b : target) ASSERT_EQ(b, 3);
}

}  // namespace
}  // namespace lumaxo
