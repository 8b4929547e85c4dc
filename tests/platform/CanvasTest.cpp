/*
 * Checks drawing primitives against exact pixel values: CopyBitmapInto's clipping and format
 * conversion, Canvas fills, plain and stretched draws, an XOR pen, and text drawn with a Font.
 * Each test builds small bitmaps, draws into them, and reads bytes back through ScanLine; 24-bit
 * pixels are stored blue, green, red.
 */
#include <gtest/gtest.h>

#include "platform/Canvas.h"
#include "platform/Font.h"

namespace lumaxo {
namespace {

TEST(CopyBitmapInto, SkipsRowAndColumnZeroAndConvertsFormats) {
  Bitmap target(4, 3, PixelFormat::pf8bit);
  target.Fill(0);
  Bitmap source(3, 3, PixelFormat::pf8bit);
  source.Fill(0xC8C8C8);
  // The target is 4 wide and the source 3, so target column 3 gets nothing, apart from the skipped
  // row and column.
  CopyBitmapInto(&target, 0, 0, source);
  // Row 0 and column 0 stay; the rest of the overlap is copied, clipped at the edge.
  const uint8_t expected[3][4] = {{0, 0, 0, 0}, {0, 200, 200, 0}, {0, 200, 200, 0}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(target.ScanLine(y)[x], expected[y][x]) << x << "," << y;

  Bitmap colour(1, 1, PixelFormat::pf24bit);
  colour.ScanLine(0)[0] = 10;  // blue
  colour.ScanLine(0)[1] = 20;
  colour.ScanLine(0)[2] = 31;
  // The pixel lands in the target's far corner, outside row and column 0. The grey is the plain
  // mean, truncated: 61 / 3 is 20.
  CopyBitmapInto(&target, 3, 2, colour);
  EXPECT_EQ(target.ScanLine(2)[3], 20);  // (10 + 20 + 31) / 3

  Bitmap rgb(3, 3, PixelFormat::pf24bit);
  rgb.Fill(0);
  Bitmap grey(1, 1, PixelFormat::pf8bit);
  grey.Fill(0x373737);
  // An 8-bit source into a 24-bit target: pixel x = 1 of row 1 is bytes 3 to 5, and each byte
  // takes the grey level.
  CopyBitmapInto(&rgb, 1, 1, grey);
  EXPECT_EQ(rgb.ScanLine(1)[3], 0x37);
  EXPECT_EQ(rgb.ScanLine(1)[4], 0x37);
  EXPECT_EQ(rgb.ScanLine(1)[5], 0x37);
  // Far outside or negative positions are harmless.
  CopyBitmapInto(&rgb, -5, 1000000, grey);
  // An x this close to the int maximum leaves no room to add the source width, and the call must
  // still return without harm.
  CopyBitmapInto(&rgb, 2147483000, 1, grey);
}

TEST(Canvas, DrawStretchAndFill) {
  Bitmap target(6, 4, PixelFormat::pf24bit);
  Canvas canvas(&target);
  // The rectangle runs far past every edge and is clipped to the 6 x 4 bitmap.
  canvas.FillRect(-3, -3, 100, 100, 0xFFFFFF);
  Bitmap two(2, 1, PixelFormat::pf8bit);
  two.ScanLine(0)[0] = 0;
  two.ScanLine(0)[1] = 100;
  canvas.Draw(0, 0, two);  // unscaled draw writes row and column 0
  EXPECT_EQ(target.ScanLine(0)[0], 0);
  EXPECT_EQ(target.ScanLine(0)[3], 100);
  canvas.StretchDraw(0, 1, 6, 3, two);  // each source pixel becomes 3 x 3
  for (int y = 1; y < 4; ++y) {
    // Bytes 6 and 9 are pixels 2 and 3: the last pixel of the first 3-wide copy and the first
    // pixel of the second.
    EXPECT_EQ(target.ScanLine(y)[3 * 2], 0);
    EXPECT_EQ(target.ScanLine(y)[3 * 3], 100);
  }
  canvas.StretchDraw(0, 0, 2, 1, Bitmap());  // empty source: nothing
  Bitmap wide(4, 2, PixelFormat::pf8bit);
  wide.Fill(0x404040);
  wide.ScanLine(0)[0] = wide.ScanLine(1)[0] = 0xC0;
  canvas.StretchDraw(0, 0, 1, 1, wide);  // reduction averages everything it covers
  // Two 0xC0 and six 0x40 pixels give (384 + 384) / 8, which is 96.
  EXPECT_EQ(target.ScanLine(0)[0], (0xC0 * 2 + 0x40 * 6) / 8);
}

TEST(Canvas, XorPenInvertsExactlyOnce) {
  Bitmap target(20, 20, PixelFormat::pf8bit);
  target.Fill(0x202020);
  Canvas canvas(&target);
  // XOR with white flips 0x20 to 0xDF. A pixel flipped twice would read 0x20 again and drop out of
  // the count.
  canvas.GetPen() = Pen{0xFFFFFF, 2, PenMode::pmXor};
  canvas.MoveTo(2, 10);
  canvas.LineTo(12, 10);  // end point excluded
  int inverted = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) inverted += target.ScanLine(y)[x] == 0xDF;
  // A width-2 pen covers two rows of the 10 pixels from x 2 to 11.
  EXPECT_EQ(inverted, 2 * 10);
  EXPECT_EQ(target.ScanLine(10)[2], 0xDF);
  EXPECT_EQ(target.ScanLine(10)[12], 0x20);
  // Drawing the same line again restores the pixels.
  canvas.MoveTo(2, 10);
  canvas.LineTo(12, 10);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(target.ScanLine(y)[x], 0x20);
  // A diagonal thick line also changes each pixel once.
  canvas.GetPen().width = 3;
  canvas.MoveTo(0, 0);
  canvas.LineTo(19, 7);
  canvas.MoveTo(0, 0);
  canvas.LineTo(19, 7);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(target.ScanLine(y)[x], 0x20);
}

TEST(Font, ArialIsLiberationSansAndWidthMatchesDrawing) {
  auto font = Font::Create("Arial", 30);
  ASSERT_NE(font, nullptr);
  EXPECT_NE(font->FilePath().find("LiberationSans"), std::string::npos) << font->FilePath();
  const std::string text = "gamma=1.0, contrast=0";
  const int width = font->TextWidth(text);
  EXPECT_GT(width, 200);
  EXPECT_LT(width, 500);
  EXPECT_GT(font->TextWidth("WWW"), font->TextWidth("iii"));
  Bitmap target(width + 40, font->LineHeight() + 20, PixelFormat::pf8bit);
  target.Fill(0x808080);
  Canvas canvas(&target);
  // White ink on a black brush. The brush fills the text's box, so anything outside it keeps the
  // 0x80 background, and only ink can be brighter.
  canvas.TextOut(*font, 20, 10, text, 0xFFFFFF, 0);
  // The brush covers exactly width x line height; white ink lies inside it.
  int min_x = target.Width(), max_x = -1;
  for (int y = 0; y < target.Height(); ++y) {
    for (int x = 0; x < target.Width(); ++x) {
      const uint8_t v = target.ScanLine(y)[x];
      const bool inside = x >= 20 && x < 20 + width && y >= 10 && y < 10 + font->LineHeight();
      if (!inside) {
        ASSERT_EQ(v, 0x80) << x << "," << y;
      }
      if (v > 0x80) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
      }
    }
  }
  // Ink reaching within 6 pixels of both ends shows that TextWidth matches the drawn extent.
  EXPECT_LT(min_x, 20 + 6);
  EXPECT_GT(max_x, 20 + width - 6);
  EXPECT_EQ(Font::Create("Arial", 0), nullptr);
}

TEST(Font, PointsBecomeTheNearestPixelHeight) {
  // At 96 ppi: 26 points are 34.67 pixels (35), 25 points 33.33 (33).
  struct Case {
    int points, pixels;
  } cases[] = {{26, 35}, {25, 33}, {30, 40}};
  const std::string text = "gamma=1.0, contrast=0";
  for (const Case& c : cases) {
    auto font = Font::Create("Arial", c.points);
    // At 72 ppi a point is one pixel, so this font asks for the pixel height directly. For
    // example, 30 points at 96 ppi is 40 pixels, and equal metrics show the rounding.
    auto exact = Font::Create("Arial", c.pixels, 72);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(font->TextWidth(text), exact->TextWidth(text)) << c.points;
    EXPECT_EQ(font->LineHeight(), exact->LineHeight()) << c.points;
  }
}

}  // namespace
}  // namespace lumaxo
