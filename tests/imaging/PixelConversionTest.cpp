/*
 * Tests the conversions that turn stored samples into 8-bit pixels, and the bilinear fit of an
 * image into a target. ShiftToByte and WindowToByte are checked against hand-worked values. Their
 * single-sample helpers start the output at 0xAA so an unwritten byte shows, and run conversions
 * are compared sample by sample with those helpers. FitImage is checked against ReferenceFitImage,
 * a per-pixel version kept here, on fixed and random shapes. FitImageFilled must equal FitImage on
 * a background-filled target, and FitImageWindow must write exactly a clipped part of that result
 * into a strided page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imaging/PixelConversion.h"

namespace lumaxo {
namespace {

// FitImage as it was first written, one pixel at a time: the faster version must
// produce exactly these bytes.
uint8_t ReferenceClampToByte(double value) {
  // NaN fails value > 0 and so gives 0, like any non-positive value. Values in between are
  // truncated, not rounded.
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return static_cast<uint8_t>(value);
}

// Leaves the target untouched on a null pointer or any non-positive size.
void ReferenceFitImage(const uint8_t* source, int source_width, int source_height, uint8_t* target,
                       int target_width, int target_height, bool rgb, uint8_t background) {
  if (source == nullptr || target == nullptr || source_width <= 0 || source_height <= 0 ||
      target_width <= 0 || target_height <= 0) {
    return;
  }
  const size_t bpp = rgb ? 3 : 1;
  // One scale for both axes, the smaller ratio, so the whole source fits; 100x200 into 100x100
  // gives min(0.5, 1.0) = 0.5.
  const float scale =
      std::min(static_cast<float>(target_height) / static_cast<float>(source_height),
               static_cast<float>(target_width) / static_cast<float>(source_width));
  int mx = 0;
  int my = 0;
  // The margin goes on the axis with spare room. A source narrower in aspect than the target gets
  // a left margin, otherwise a top one; for 100x200 into 100x100, mx = 50 / 2 = 25 and my stays 0.
  if (static_cast<double>(source_width) / source_height <
      static_cast<double>(target_width) / target_height) {
    // The float difference is truncated before the integer halving: 20 - 0.4 = 19.6 gives 19, then
    // 9.
    mx = static_cast<int>(target_width - source_width * scale) / 2;
  } else {
    my = static_cast<int>(target_height - source_height * scale) / 2;
  }
  const size_t source_row = static_cast<size_t>(source_width) * bpp;
  const size_t target_row = static_cast<size_t>(target_width) * bpp;
  // Reads channel c of source pixel (x, y) as a float for the interpolation.
  auto S = [&](int x, int y, size_t c) -> float {
    return source[static_cast<size_t>(y) * source_row + static_cast<size_t>(x) * bpp + c];
  };
  // Only rows my through target_height - my - 2 are visited. The margin rows and the last row
  // inside them are never written, so they keep whatever the target held.
  for (int i = my; i <= target_height - my - 2; ++i) {
    uint8_t* row = target + static_cast<size_t>(i) * target_row;
    const float y = static_cast<float>(i - my) / scale;
    // A row mapping onto the source's first or last row, or beyond them, gets background across
    // the whole target row, margins included. The strict bounds keep y0 + 1 inside the source.
    if (!(y > 0.0f && y < static_cast<float>(source_height - 1))) {
      for (size_t k = 0; k < target_row; ++k) row[k] = background;
      continue;
    }
    // y0 is the upper source row, and fy is the weight of the row below it.
    const int y0 = static_cast<int>(y);
    const float fy = y - static_cast<float>(y0);
    for (int j = mx; j <= target_width - mx - 2; ++j) {
      uint8_t* pixel = row + static_cast<size_t>(j) * bpp;
      const float x = static_cast<float>(j - mx) / scale;
      // The same strict test per pixel: x = 0 or x >= source_width - 1 gives background, so x0 + 1
      // never passes the last column.
      if (!(x > 0.0f && x < static_cast<float>(source_width - 1))) {
        for (size_t c = 0; c < bpp; ++c) pixel[c] = background;
        continue;
      }
      const int x0 = static_cast<int>(x);
      const float fx = x - static_cast<float>(x0);
      const float fxy = fx * fy;
      for (size_t c = 0; c < bpp; ++c) {
        // These are the bilinear weights (1-fx)(1-fy), fx(1-fy), (1-fx)fy and fx*fy, expanded.
        // Each one multiplies one of the four neighbours in the same channel.
        const float value = (1.0f - fx - fy + fxy) * S(x0, y0, c) + (fx - fxy) * S(x0 + 1, y0, c) +
                            (fy - fxy) * S(x0, y0 + 1, c) + fxy * S(x0 + 1, y0 + 1, c);
        // The 1/4096 nudge lifts values just under a whole number, such as 149.9999, so they
        // truncate to that number.
        pixel[c] = ReferenceClampToByte(value + 1.0f / 4096);
      }
    }
  }
}

// Casts to 16 bits first, so negative values wrap: -512 becomes 0xFE00, stored as 00 FE.
std::vector<uint8_t> Words(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) {
    const uint16_t w = static_cast<uint16_t>(v);
    bytes.push_back(w & 0xFF);
    bytes.push_back(w >> 8);
  }
  return bytes;
}

// Converts one sample; out starts at 0xAA so a missing write is caught.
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
  // At 12 bits, 2048 gives 128, a four-bit shift, and 0xFFFF clamps to 255 after it. At 11 and 13
  // bits the cases expect 200 to stay 200 and 300 to clamp to 255. Negative signed samples give 0.
  const Case cases[] = {
      {4095, 0, 12, 255},   {2048, 0, 12, 128},   {-512, 1, 16, 0},     {1023, 0, 10, 255},
      {0x3FFF, 0, 14, 255}, {0x7FFF, 0, 15, 255}, {0xFFFF, 0, 16, 255}, {200, 0, 11, 200},
      {300, 0, 13, 255},    {-5, 1, 12, 0},       {0xFFFF, 0, 12, 255},  // 4095 after the shift
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shift(c.sample, c.representation, c.bits), c.expected)
        << c.sample << " rep " << c.representation << " bits " << c.bits;
  }
  // Inversion gives 255 minus the plain byte: 255 - 128 = 127.
  EXPECT_EQ(Shift(2048, 0, 12, true), 127);
}

// Long runs take the vector path: every sample must come out as it does alone,
// whatever the representation, bits stored, inversion and run length, also
// when the bytes are converted in place.
TEST(ShiftToByteTest, RunsGiveWhatEachSampleGivesAlone) {
  std::vector<int> samples;
  // 203 spread samples plus the edges of each bit depth, 212 in all.
  for (int i = 0; i < 203; ++i) samples.push_back((i * 7919 + 13) & 0xFFFF);
  for (int edge : {0, 1, 255, 256, 0x0FFF, 0x1000, 0x7FFF, 0x8000, 0xFFFF}) samples.push_back(edge);
  std::vector<uint8_t> words;
  for (int v : samples) {
    words.push_back(static_cast<uint8_t>(v & 0xFF));
    words.push_back(static_cast<uint8_t>(v >> 8));
  }
  for (uint16_t representation : {0, 1}) {
    for (uint16_t bits : {8, 10, 12, 13, 14, 15, 16}) {
      for (bool invert : {false, true}) {
        std::vector<uint8_t> out(samples.size());
        ShiftToByte(out.data(), words.data(), representation, bits, samples.size(), invert);
        // In place, writing output byte i overwrites part of sample i / 2, so each sample must be
        // read before its bytes are reused.
        std::vector<uint8_t> in_place = words;
        ShiftToByte(in_place.data(), in_place.data(), representation, bits, samples.size(), invert);
        for (size_t i = 0; i < samples.size(); ++i) {
          // Each output byte must match the same sample converted alone.
          const uint8_t alone = Shift(samples[i], representation, bits, invert);
          ASSERT_EQ(out[i], alone) << "sample " << samples[i] << " rep " << representation
                                   << " bits " << bits << " invert " << invert;
          ASSERT_EQ(in_place[i], alone) << i;
        }
      }
    }
  }
}

// Windows one sample, starting the output at 0xAA as Shift does.
uint8_t Window(int sample, float width, float center, float slope, float intercept,
               bool invert = false) {
  const auto words = Words({sample});
  uint8_t out = 0xAA;
  WindowToByte(&out, words.data(), width, center, slope, intercept, 1, invert);
  return out;
}

TEST(WindowToByteTest, MapsCenterTo127AndClamps) {
  // 1064 * 1 - 1024 = 40 equals the center, giving 127, or 128 when inverted.
  EXPECT_EQ(Window(1064, 400, 40, 1, -1024), 127);
  EXPECT_EQ(Window(1064, 400, 40, 1, -1024, true), 128);
  EXPECT_EQ(Window(1064 + 200, 400, 40, 1, -1024), 254);  // 200*255/400+127 = 254.5
  // 0 rescales to -1024, far below the window, and 4000 rescales to 2976, far above it.
  EXPECT_EQ(Window(0, 400, 40, 1, -1024), 0);
  EXPECT_EQ(Window(4000, 400, 40, 1, -1024), 255);
  EXPECT_EQ(Window(-100, 400, 40, 1, 0), 37);  // signed sample: -140 * 255 / 400 + 127
  EXPECT_EQ(Window(-1000, 400, 40, 1, 0), 0);
}

TEST(WindowToByteTest, AbsurdValuesGiveDefinedBytes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A near-zero width acts as a threshold, so 100 above center 0 gives 255. A huge width puts
  // everything at the middle, 127. A rescaled value overflowing to infinity gives 255.
  EXPECT_EQ(Window(100, 1e-30f, 0, 1, 0), 255);
  EXPECT_EQ(Window(100, 1e30f, 0, 1, 0), 127);
  EXPECT_EQ(Window(100, 400, 0, 3e38f, 3e38f), 255);
  // NaN or infinite width, NaN center, inf - inf rescaling and a negative width all give 0.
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
  // Column 26 maps onto x = 2, and column 73, the last one visited (100 - 25 - 2), maps onto x =
  // 96, below 99.
  EXPECT_EQ(at(26, 50), 200);
  EXPECT_EQ(at(73, 50), 200);
  EXPECT_EQ(at(24, 50), 7);  // left margin
  EXPECT_EQ(at(75, 50), 7);  // right margin
  // Row 98 maps onto y = 196, still below 199.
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
  // The aspects are equal and the scale is 2, so target (3, 3) maps to x = y = 1.5, x0 = 1 and fx
  // = 0.5. That blends 100 and 200 into 150, while the constant channel stays 9.
  FitImage(source.data(), 3, 3, target.data(), 6, 6, true, 0);
  const uint8_t* p = &target[(3 * 6 + 3) * 3];
  EXPECT_EQ(p[0], 150);
  EXPECT_EQ(p[1], 150);
  EXPECT_EQ(p[2], 9);
}

TEST(FitImageTest, DegenerateSizesLeaveBackground) {
  std::vector<uint8_t> source(50, 200);
  std::vector<uint8_t> target(20 * 20, 3);
  // 50x1 into 20x20: scale 0.4 and top margin int(19.6) / 2 = 9. The one row visited maps onto y =
  // 0, so only background is written.
  FitImage(source.data(), 50, 1, target.data(), 20, 20, false, 3);  // one pixel high
  for (uint8_t b : target) ASSERT_EQ(b, 3);
  // Zero or negative sizes must leave the target as it was.
  FitImage(source.data(), 0, 0, target.data(), 20, 20, false, 3);
  FitImage(source.data(), 50, 1, target.data(), 0, -4, false, 3);
  for (uint8_t b : target) ASSERT_EQ(b, 3);
}

// Every byte of the target, written or left alone, equals the reference's, over
// enlargements, reductions, near 1:1 sizes, one-pixel-thin and extreme shapes.
TEST(FitImageTest, MatchesReferenceByteForByte) {
  struct Case {
    int sw, sh, tw, th;
  };
  const Case cases[] = {
      {512, 512, 799, 799},
      {512, 512, 798, 799},
      {512, 512, 1596, 1998},
      {2048, 2500, 2046, 2498},
      {2048, 2500, 2048, 2500},
      {2048, 2500, 1023, 1249},
      {100, 200, 100, 100},
      {3, 3, 6, 6},
      {2, 2, 2, 2},
      {2, 2, 1000, 7},
      {2, 3, 5, 900},
      {1, 1, 10, 10},
      {1, 50, 30, 30},
      {50, 1, 30, 30},
      {2, 50, 31, 17},
      {50, 2, 17, 31},
      {1000, 3, 97, 401},
      {3, 1000, 401, 97},
      {4000, 5, 33, 33},
      {7, 11, 13, 17},
      {17, 13, 11, 7},
      {333, 251, 97, 1001},
      {640, 480, 641, 479},
      {641, 479, 640, 480},
      {9, 9, 1, 1},
      {9, 9, 1, 40},
      {9, 9, 40, 1},
      {257, 129, 63, 31},
      {31, 63, 129, 257},
      {1023, 767, 17, 3},
  };
  // A fixed seed keeps the sources, targets and backgrounds reproducible.
  std::mt19937 random(20240229);
  for (const Case& c : cases) {
    for (const bool rgb : {false, true}) {
      const size_t bpp = rgb ? 3 : 1;
      std::vector<uint8_t> source(static_cast<size_t>(c.sw) * c.sh * bpp);
      for (uint8_t& b : source) b = static_cast<uint8_t>(random());
      if (c.sw == 512) {
        // Flat areas and full-scale steps, where rounding at 0 and 255 shows.
        for (size_t p = 0; p < source.size() / 2; ++p) source[p] = (p / 7) % 2 ? 255 : 0;
      }
      // The target starts with bytes other than the background, so that every
      // write and every skipped byte is compared.
      std::vector<uint8_t> expected(static_cast<size_t>(c.tw) * c.th * bpp);
      for (uint8_t& b : expected) b = static_cast<uint8_t>(random());
      std::vector<uint8_t> actual = expected;
      // A random background, usually unlike the target's bytes, so background writes show up in
      // the comparison too.
      const uint8_t background = static_cast<uint8_t>(random());
      ReferenceFitImage(source.data(), c.sw, c.sh, expected.data(), c.tw, c.th, rgb, background);
      FitImage(source.data(), c.sw, c.sh, actual.data(), c.tw, c.th, rgb, background);
      // std::mismatch finds the first differing byte, which the failure message reports.
      const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin());
      ASSERT_TRUE(diff.first == expected.end())
          << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << (rgb ? " RGB" : " grey")
          << ": first difference at byte " << (diff.first - expected.begin());
    }
  }
}

TEST(FitImageTest, MatchesReferenceOverRandomSizes) {
  std::mt19937 random(7);
  auto size = [&] {
    // Mostly small, sometimes up to a few hundred, always at least 1.
    const int kind = static_cast<int>(random() % 4);
    return kind == 0 ? 1 + static_cast<int>(random() % 3)
                     : 1 + static_cast<int>(random() % (kind == 3 ? 400 : 40));
  };
  for (int n = 0; n < 400; ++n) {
    const int sw = size(), sh = size(), tw = size(), th = size();
    // Alternates grey and RGB.
    const bool rgb = n % 2 == 1;
    const size_t bpp = rgb ? 3 : 1;
    std::vector<uint8_t> source(static_cast<size_t>(sw) * sh * bpp);
    for (uint8_t& b : source) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> expected(static_cast<size_t>(tw) * th * bpp);
    for (uint8_t& b : expected) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> actual = expected;
    const uint8_t background = static_cast<uint8_t>(random());
    ReferenceFitImage(source.data(), sw, sh, expected.data(), tw, th, rgb, background);
    FitImage(source.data(), sw, sh, actual.data(), tw, th, rgb, background);
    ASSERT_TRUE(expected == actual)
        << sw << "x" << sh << " -> " << tw << "x" << th << (rgb ? " RGB" : " grey");
  }
}

}  // namespace
// Cells are not filled before fitting: FitImageFilled must leave every byte as
// FitImage leaves a target filled with the background, whatever the shapes,
// also where the target held other bytes before.
TEST(FitImageTest, FilledVersionWritesEveryByteAsFitImageOnAFilledTarget) {
  struct Size {
    int w, h;
  };
  const Size sources[] = {{1, 1}, {2, 2}, {3, 1000}, {100, 300}, {300, 100}, {512, 512}};
  const Size targets[] = {{1, 1}, {2, 2}, {50, 10}, {10, 50}, {798, 799}, {61, 47}};
  for (bool rgb : {false, true}) {
    const size_t bpp = rgb ? 3 : 1;
    for (const Size& s : sources) {
      std::vector<uint8_t> source(static_cast<size_t>(s.w) * s.h * bpp);
      for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + i / 7);
      for (const Size& t : targets) {
        for (uint8_t background : {uint8_t{0}, uint8_t{255}}) {
          const size_t size = static_cast<size_t>(t.w) * t.h * bpp;
          // Expected is FitImage on a target already holding the background, which turns its
          // untouched bytes into background.
          std::vector<uint8_t> expected(size, background);
          FitImage(source.data(), s.w, s.h, expected.data(), t.w, t.h, rgb, background);
          std::vector<uint8_t> filled(size, 0x5A);  // what a reused block may hold
          // FitImageFilled must itself write every byte, margins and unvisited rows included.
          FitImageFilled(source.data(), s.w, s.h, filled.data(), t.w, t.h, rgb, background);
          ASSERT_EQ(filled, expected) << s.w << "x" << s.h << " into " << t.w << "x" << t.h
                                      << " rgb " << rgb << " background " << int{background};
        }
      }
    }
  }
  // With no source and zero sizes, the filled version still sets all 12 bytes of the 2x2 RGB
  // target to background.
  std::vector<uint8_t> empty_source(12, 0x5A);
  FitImageFilled(nullptr, 0, 0, empty_source.data(), 2, 2, true, 255);
  EXPECT_EQ(empty_source, std::vector<uint8_t>(12, 255));
}

// A cell fitted straight onto the page is cut by the page's edges: the window
// must hold the bytes of the whole fitted cell there, and nothing around it
// may be touched.
TEST(FitImageTest, WindowGetsTheWholeTargetsBytesAndNothingElse) {
  struct Case {
    int source_w, source_h, target_w, target_h;
    FitWindow window;
  } cases[] = {
      {512, 512, 799, 800, {1, 1, 798, 799}},     // a 1x1 page's cell, cut by one pixel
      {300, 700, 61, 47, {0, 0, 61, 47}},         // the whole target
      {700, 300, 61, 47, {10, 5, 11, 40}},        // one column
      {100, 300, 50, 10, {3, 9, 50, 10}},         // one row, at the bottom
      {2, 2, 20, 20, {4, 4, 16, 16}},             // inside the margins
      {640, 480, 400, 500, {-30, -40, 420, 90}},  // reaching beyond the target
  };
  for (bool rgb : {false, true}) {
    const size_t bpp = rgb ? 3 : 1;
    for (const Case& c : cases) {
      std::vector<uint8_t> source(static_cast<size_t>(c.source_w) * c.source_h * bpp);
      for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + i / 7);
      const size_t target_row = static_cast<size_t>(c.target_w) * bpp;
      std::vector<uint8_t> whole(target_row * c.target_h);
      // The whole fitted target, filled, is the reference the window is cut from.
      FitImageFilled(source.data(), c.source_w, c.source_h, whole.data(), c.target_w, c.target_h,
                     rgb, 255);
      // The window is clipped to the target: {-30, -40, 420, 90} on 400x500 keeps columns 0 to 400
      // and rows 0 to 90.
      const int x0 = std::max(c.window.x0, 0), x1 = std::min(c.window.x1, c.target_w);
      const int y0 = std::max(c.window.y0, 0), y1 = std::min(c.window.y1, c.target_h);
      // The window lies in a page 7 pixels wider, 3 rows down and 5 across.
      const size_t stride = (static_cast<size_t>(x1 - x0) + 7) * bpp;
      std::vector<uint8_t> page(stride * (y1 - y0 + 6), 0x5A);
      // out points 3 rows down and 5 pixels across, and rows are stride bytes apart.
      uint8_t* out = page.data() + 3 * stride + 5 * bpp;
      FitImageWindow(source.data(), c.source_w, c.source_h, out, stride, c.target_w, c.target_h,
                     c.window, rgb, 255);
      // Every page byte is checked. Inside the clipped window it must equal the whole target's
      // byte at the same spot; everywhere else it must still be 0x5A.
      for (size_t at = 0; at < page.size(); ++at) {
        const long offset = static_cast<long>(at) - (out - page.data());
        // Bytes before out get row -1 and count as outside, and the 7 extra pixels of each row
        // fail the byte test.
        const long row = offset >= 0 ? offset / static_cast<long>(stride) : -1;
        const long byte = offset >= 0 ? offset % static_cast<long>(stride) : -1;
        const bool inside = row >= 0 && row < y1 - y0 && byte < (x1 - x0) * static_cast<long>(bpp);
        const uint8_t expected =
            inside ? whole[(y0 + row) * target_row + x0 * bpp + byte] : uint8_t{0x5A};
        ASSERT_EQ(page[at], expected)
            << c.source_w << "x" << c.source_h << " into " << c.target_w << "x" << c.target_h
            << " rgb " << rgb << " at row " << row << " byte " << byte;
      }
    }
  }
}

}  // namespace lumaxo
