// The test print's tone table, test pattern and page layout, without a printer.
#include <gtest/gtest.h>

#include <set>

#include "imaging/TestPattern.h"
#include "imaging/TestPrint.h"

namespace lumaxo {
namespace {

TEST(TestPrintToneTable, GammaThenCurve) {
  // Gamma alone: 1.00 is the identity (0.05 is added before truncation), 2.00 lifts 64 to 127.
  const std::array<int, 256> identity = GammaSteps(1.0 / 1.00);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(identity[i], i);
  EXPECT_EQ(GammaSteps(1.0 / 2.00)[64], 127);

  // The neutral curve (255, 0) keeps every grey, white included.
  const ToneTable neutral = TestPrintToneTable(1.00, kNeutralContrastCurve);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(neutral[i], i);
  EXPECT_EQ(TestPrintToneTable(2.00, kNeutralContrastCurve)[64], 127);
  // Curves out of range are the neutral one.
  EXPECT_EQ(TestPrintToneTable(1.00, -1), neutral);
  EXPECT_EQ(TestPrintToneTable(1.00, kContrastCurves), neutral);
}

TEST(TestPrintToneTable, PlusMeansMoreContrast) {
  EXPECT_EQ(ContrastCurveOfItem(5), kNeutralContrastCurve);  // "0", the default
  const ToneTable plus5 = TestPrintToneTable(1.00, ContrastCurveOfItem(0));
  const ToneTable minus5 = TestPrintToneTable(1.00, ContrastCurveOfItem(10));
  // "+5" is the steepest curve (319, -63): dark greys darker, light ones lighter.
  EXPECT_EQ(plus5[0], 0);
  EXPECT_EQ(plus5[64], 32);  // -63 + 64 * 383 / 256 = 32.75
  EXPECT_EQ(plus5[192], 224);
  EXPECT_EQ(plus5[255], 255);
  // "-5" is the flattest (196, 63): everything between 63 and 196.
  EXPECT_EQ(minus5[0], 63);
  EXPECT_EQ(minus5[255], 196);  // 63 + 255 * 134 / 256 = 196.48
  // Each step from "-5" to "+5" spreads black and white further apart.
  int previous_span = -1;
  for (int position = 10; position >= 0; --position) {
    const ToneTable t = TestPrintToneTable(1.00, ContrastCurveOfItem(position));
    const int span = t[160] - t[96];
    EXPECT_GT(span, previous_span) << "item position " << position;
    previous_span = span;
  }
}

TEST(TestPrintToneTable, AppliedToEveryByteOfGreyAndColour) {
  const ToneTable flat = TestPrintToneTable(1.00, 0);
  Bitmap grey(3, 2, PixelFormat::pf8bit);
  grey.Fill(0xFFFFFF);
  ApplyToneTable(&grey, flat);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(grey.ScanLine(y)[x], 196);
  }
  // A colour image is toned whole, every one of its blue, green and red bytes.
  Bitmap colour(3, 2, PixelFormat::pf24bit);
  colour.Fill(0);
  ApplyToneTable(&colour, flat);
  for (int y = 0; y < 2; ++y) {
    for (size_t i = 0; i < colour.RowBytes(); ++i) EXPECT_EQ(colour.ScanLine(y)[i], 63) << i;
  }
}

// Pixel (x, y) of the pattern's square, which starts at column `left`.
struct PatternProbe {
  const Bitmap& bitmap;
  int left;
  int operator()(int x, int y) const { return bitmap.ScanLine(y)[left + x]; }
};

TEST(TestPattern, DefaultImage) {
  Bitmap image(1000, 1000, PixelFormat::pf8bit);
  image.Fill(0xFFFFFF);
  ASSERT_TRUE(TestPattern(&image));
  const int n = 166, s = 996;       // n = 999 / 6, S = 6n
  const PatternProbe at{image, 2};  // (1000 - 996) / 2
  // Outside the square the white fill stays.
  for (int y : {0, 500, 999}) {
    for (int x : {0, 1, 998, 999}) EXPECT_EQ(image.ScanLine(y)[x], 255) << x << "," << y;
  }
  for (int y = s; y < 1000; ++y) EXPECT_EQ(image.ScanLine(y)[500], 255) << y;

  // Stripes start with black at the cell's first row or column.
  struct Stripes {
    int c, r;
    bool vertical;
    int expected[4];  // the first four lines across the stripes
  } stripes[] = {
      {0, 0, false, {0, 255, 0, 255}}, {0, 1, true, {0, 255, 0, 255}},
      {0, 4, true, {0, 0, 255, 255}},  {0, 5, false, {0, 0, 255, 255}},
      {5, 0, false, {0, 0, 255, 255}}, {5, 1, true, {0, 0, 255, 255}},
      {5, 4, true, {0, 255, 0, 255}},  {5, 5, false, {0, 255, 0, 255}},
  };
  for (const Stripes& c : stripes) {
    for (int d = 0; d < 4; ++d) {
      const int x = c.c * n + (c.vertical ? d : n / 2);
      const int y = c.r * n + (c.vertical ? n / 2 : d);
      EXPECT_EQ(at(x, y), c.expected[d]) << "cell " << c.c << "," << c.r << " line " << d;
    }
    // The last line of a cell follows the same phase (n = 166 lines).
    const int last =
        c.vertical ? at(c.c * n + n - 1, c.r * n + n / 2) : at(c.c * n + 5, c.r * n + n - 1);
    EXPECT_EQ(last, c.expected[(n - 1) % 4]) << "cell " << c.c << "," << c.r;
  }

  // Ramps over cells 1 to 4: rising along the top, falling along the bottom.
  EXPECT_EQ(at(n, 0), 0);
  EXPECT_EQ(at(n, n - 1), 0);
  EXPECT_EQ(at(n + 332, 80), 127);  // 332 * 255 / 664
  EXPECT_EQ(at(5 * n - 1, 0), 254);
  EXPECT_EQ(at(n, 5 * n), 255);
  EXPECT_EQ(at(5 * n - 1, s - 1), 0);
  EXPECT_EQ(at(n - 1, 0), 0);  // stripe cell (0, 0), first row
  EXPECT_EQ(at(5 * n, 1), 0);  // stripe cell (5, 0), second row: coarse

  // Grey steps: the level at the centre, the background in the first and last columns.
  const int levels[4][4] = {
      {255, 238, 221, 204}, {187, 170, 153, 136}, {119, 102, 85, 68}, {51, 34, 17, 0}};
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) {
      const int x = n * (j + 1), y = n * (k + 1);
      EXPECT_EQ(GreyStepLevel(j, k), levels[k][j]);
      EXPECT_EQ(at(x + n / 2, y + n / 2), levels[k][j]) << j << "," << k;
      EXPECT_EQ(at(x + 1, y + n - 1), levels[k][j]) << j << "," << k;
      EXPECT_EQ(at(x, y + n / 2), 127) << j << "," << k;
      EXPECT_EQ(at(x + n - 1, y + n / 2), 127) << j << "," << k;
      // The label: white digits on grey 128 from the cell's corner in image
      // coordinates, which lie two columns left of the square's.
      std::set<int> label;
      for (int ly = y; ly < y + 20; ++ly) {
        for (int lx = x; lx < x + 30; ++lx) label.insert(image.ScanLine(ly)[lx]);
      }
      EXPECT_TRUE(label.count(128) && label.count(255)) << "label " << levels[k][j];
      EXPECT_EQ(image.ScanLine(y + 60)[x + 60], levels[k][j]);
    }
  }

  // Black and white cells with squares of 12 and 242, first and last columns kept.
  for (int c : {0, 5}) {
    const int cell_x = c * n;
    const int square_x = c == 0 ? n / 4 : 21 * n / 4;  // 41 or 871
    EXPECT_EQ(at(cell_x + 5, 2 * n + 5), 0);
    EXPECT_EQ(at(cell_x + 5, 3 * n + 5), 255);
    EXPECT_EQ(at(cell_x, 2 * n + 5), 127);
    EXPECT_EQ(at(cell_x + n - 1, 3 * n + n / 2), 127);
    EXPECT_EQ(at(square_x + 1, 373), 12);   // 9n/4
    EXPECT_EQ(at(square_x + 81, 455), 12);  // n/2 = 83 rows and columns
    EXPECT_EQ(at(square_x, 400), 0);
    EXPECT_EQ(at(square_x + 82, 400), 0);
    EXPECT_EQ(at(square_x + 41, 372), 0);
    EXPECT_EQ(at(square_x + 41, 456), 0);
    EXPECT_EQ(at(square_x + 1, 539), 242);  // 13n/4
    EXPECT_EQ(at(square_x + 81, 621), 242);
    EXPECT_EQ(at(square_x + 41, 622), 255);
  }
}

TEST(TestPattern, SmallOddSizes) {
  // 101 x 77: n = 12, S = 72, from column 14.
  Bitmap image(101, 77, PixelFormat::pf8bit);
  image.Fill(0xFFFFFF);
  ASSERT_TRUE(TestPattern(&image));
  const PatternProbe at{image, 14};
  EXPECT_EQ(image.ScanLine(40)[13], 255);
  EXPECT_EQ(image.ScanLine(40)[86], 255);
  EXPECT_EQ(image.ScanLine(72)[40], 255);
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(0, 1), 255);
  EXPECT_EQ(at(12 + 47, 0), 249);  // 47 * 255 / 48
  EXPECT_EQ(at(12 + 6 + 12, 18 + 12), 170);
  EXPECT_EQ(at(48 + 6, 48 + 6), 0);
  EXPECT_EQ(at(4, 27), 12);   // square at column 3, row 27, 6 pixels
  EXPECT_EQ(at(65, 32), 12);  // column 63
  EXPECT_EQ(at(4, 39), 242);  // row 39

  // Too small for a cell of one pixel: nothing drawn; 7 x 7 has cells of one pixel.
  Bitmap tiny(6, 40, PixelFormat::pf8bit);
  tiny.Fill(0xFFFFFF);
  EXPECT_TRUE(TestPattern(&tiny));
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 6; ++x) ASSERT_EQ(tiny.ScanLine(y)[x], 255);
  }
  Bitmap seven(7, 7, PixelFormat::pf8bit);
  seven.Fill(0xFFFFFF);
  EXPECT_TRUE(TestPattern(&seven));
  EXPECT_EQ(seven.ScanLine(0)[0], 0);
  EXPECT_EQ(seven.ScanLine(0)[1], 0);  // the top ramp starts at 0
  EXPECT_EQ(seven.ScanLine(5)[1], 255);
  EXPECT_EQ(seven.ScanLine(6)[0], 255);

  Bitmap colour(50, 50, PixelFormat::pf24bit);
  EXPECT_FALSE(TestPattern(&colour));
}

TEST(TestPrintLayout, ImageBelowTheHeaderBand) {
  struct Case {
    int page_w, page_h, bitmap_w, bitmap_h;
    BandRect expected;
  } cases[] = {
      // A4 at 600 dpi: the 1000 x 1000 pattern page wide, centred in the 6315-pixel area.
      {4960, 7016, 1000, 1000, {0, 350 + (6315 - 4960) / 2, 4960, 4960}},
      {4960, 7016, 2000, 500, {0, 350 + (6315 - 1240) / 2, 4960, 1240}},
      {4960, 7016, 500, 2000, {(4960 - 1578) / 2, 350, 1578, 6315}},
      // Landscape page: as high as the area, centred across.
      {7016, 4960, 1000, 1000, {(7016 - 4464) / 2, 248, 4464, 4464}},
      {4960, 7016, 0, 1000, {}},
      {0, 7016, 10, 10, {}},
  };
  for (const Case& c : cases) {
    const BandRect r = TestImageRect(c.page_w, c.page_h, c.bitmap_w, c.bitmap_h);
    EXPECT_EQ(r.x, c.expected.x) << c.bitmap_w << "x" << c.bitmap_h;
    EXPECT_EQ(r.y, c.expected.y) << c.bitmap_w << "x" << c.bitmap_h;
    EXPECT_EQ(r.width, c.expected.width) << c.bitmap_w << "x" << c.bitmap_h;
    EXPECT_EQ(r.height, c.expected.height) << c.bitmap_w << "x" << c.bitmap_h;
  }
}

TEST(TestPrintLayout, FooterCentredOrPageWide) {
  // 350 pixels high at the foot of an A4 page at 600 dpi, centred.
  BandRect r = PlaceBandBitmap(4960, 7016, 1000, 100, 1, true, 7016);
  EXPECT_EQ(r.x, (4960 - 3500) / 2);
  EXPECT_EQ(r.y, 7016 - 350);
  EXPECT_EQ(r.width, 3500);
  EXPECT_EQ(r.height, 350);
  // Wider than the page: page wide, its height scaled with it.
  r = PlaceBandBitmap(4960, 7016, 10000, 100, 1, true, 7016);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.width, 4960);
  EXPECT_EQ(r.height, 49);  // 100 * 4960 / 10000
  EXPECT_EQ(r.y, 7016 - 49);
}

}  // namespace
}  // namespace lumaxo
