/*
 * Checks the image tone helpers against hand-worked figures: tone tables built from a gamma and a
 * contrast step, saturation on 24-bit pixels, and the sharpen and smooth filters on small 8-bit
 * and 24-bit bitmaps. Each filter test paints a known pattern, runs the call in place on the
 * bitmap and compares single bytes.
 */
#include <gtest/gtest.h>

#include "imaging/Saturation.h"

namespace lumaxo {
namespace {

TEST(ToneTable, GammaAndContrastFigures) {
  // Gamma 1 and contrast 0, the rule editor's defaults, keep every grey.
  const ToneTable identity = BuildToneTable(1.0f, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(identity[i], i);
  // A gamma of 2 lifts the darker grey 64 to 127.
  EXPECT_EQ(BuildToneTable(2.0f, 0)[64], 127);
  // Contrast +10 maps 0..255 onto -100..355 before the limit; -10 onto 100..155.
  const ToneTable steep = BuildToneTable(1.0f, 10);
  // The stretched range is clamped, so the ends stay at 0 and 255.
  EXPECT_EQ(steep[0], 0);
  EXPECT_EQ(steep[255], 255);
  EXPECT_EQ(steep[128], 128);  // -100 + 128 * 456 / 256 = 128
  const ToneTable flat = BuildToneTable(1.0f, -10);
  // Negative contrast compresses toward mid-grey without any clamping: 0 and 255 land on 100 and
  // 155.
  EXPECT_EQ(flat[0], 100);
  EXPECT_EQ(flat[255], 155);
  // Rule index 9 is gamma 1.0.
  EXPECT_EQ(BuildToneTable(GammaFromIndex(9), 0), identity);
}

TEST(Saturation, Examples) {
  struct Case {
    int saturation;
    uint8_t in[3];
    uint8_t out[3];
  } cases[] = {
      {10, {100, 150, 200}, {42, 155, 254}},
      {1, {100, 150, 200}, {90, 152, 206}},
      {10, {255, 255, 255}, {254, 251, 251}},  // grey gets hue 0: first byte lifted
      {-10, {255, 255, 255}, {253, 253, 253}},
  };
  for (const Case& c : cases) {
    // Two identical pixels per case, so the second one checks that the adjustment steps three
    // bytes per pixel and treats each pixel alike.
    Bitmap bitmap(2, 1, PixelFormat::pf24bit);
    for (int x = 0; x < 2; ++x) std::copy_n(c.in, 3, bitmap.ScanLine(0) + 3 * x);
    // Positive steps spread the channels apart and negative ones pull them together: 100,150,200
    // at step 10 becomes 42,155,254.
    AdjustSaturation(&bitmap, c.saturation);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(bitmap.ScanLine(0)[k], c.out[k]) << "saturation " << c.saturation << " byte " << k;
      EXPECT_EQ(bitmap.ScanLine(0)[3 + k], c.out[k]);
    }
  }
}

// A 5x5 black bitmap with the centre pixel (column 2, row 2) set to value in every channel; the
// column offset is 2 times the bytes per pixel.
Bitmap Spot(PixelFormat format, uint8_t value) {
  Bitmap b(5, 5, format);
  b.Fill(0);
  for (int k = 0; k < b.BytesPerPixel(); ++k) b.ScanLine(2)[2 * b.BytesPerPixel() + k] = value;
  return b;
}

TEST(Filters, SharpenAndSmoothSpot) {
  for (PixelFormat format : {PixelFormat::pf8bit, PixelFormat::pf24bit}) {
    const int bpp = format == PixelFormat::pf8bit ? 1 : 3;
    Bitmap sharp = Spot(format, 255);
    SharpenBitmap(&sharp);
    EXPECT_EQ(sharp.ScanLine(2)[2 * bpp], 255);
    EXPECT_EQ(sharp.ScanLine(1)[1 * bpp], 0);  // (0 - 255) / 4 limited
    Bitmap smooth = Spot(format, 240);
    SmoothBitmap(&smooth);
    for (int k = 0; k < bpp; ++k) {
      // Smoothing a lone 240 leaves a third of it (80) at the centre and a twelfth (20) both on
      // the neighbour above and on the diagonal one below right.
      EXPECT_EQ(smooth.ScanLine(2)[2 * bpp + k], 80);
      EXPECT_EQ(smooth.ScanLine(1)[2 * bpp + k], 20);
      EXPECT_EQ(smooth.ScanLine(3)[3 * bpp + k], 20);
      EXPECT_EQ(smooth.ScanLine(0)[2 * bpp + k], 0);  // border kept
    }
  }
}

TEST(Filters, FlatAreaAndSmallBitmapsUnchanged) {
  Bitmap flat(6, 4, PixelFormat::pf8bit);
  // Fill writes the low byte 0x77 into each 8-bit pixel, and a uniform area must come through both
  // filters unchanged.
  flat.Fill(0x777777);
  SharpenBitmap(&flat);
  SmoothBitmap(&flat);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(flat.ScanLine(y)[x], 0x77);
  // Border values survive: a 3x3 with a bright edge changes only its centre.
  Bitmap narrow(2, 5, PixelFormat::pf8bit);
  narrow.Fill(0);
  narrow.ScanLine(2)[0] = 200;
  SharpenBitmap(&narrow);
  SmoothBitmap(&narrow);
  // With width 2 no pixel has neighbours on both sides, so neither filter changes either column.
  EXPECT_EQ(narrow.ScanLine(2)[0], 200);
  EXPECT_EQ(narrow.ScanLine(2)[1], 0);
}

}  // namespace
}  // namespace lumaxo
