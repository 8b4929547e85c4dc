#include <gtest/gtest.h>

#include "platform/PdfCanvas.h"
#include "tests/platform/CupsTestSupport.h"

namespace lumaxo {
namespace {

using cups_test::DarkBox;
using cups_test::PdfText;
using cups_test::RunCommand;
using cups_test::WriteFile;

TEST(PdfCanvasTest, TextBecomesWinAnsi) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Not for Diagnostic Use", "Not for Diagnostic Use"},
      {"Caf\xC3\xA9 \xE2\x82\xAC 5", "Caf\xE9 \x80 5"},  // UTF-8
      {"Caf\xE9 \x80 5", "Caf\xE9 \x80 5"},              // not UTF-8: Windows-1252
      {"a\tb\nc\x01", "a b?c?"},                         // controls
      {"\xE6\xBC\xA2\xE5\xAD\x97", "??"},                // no Helvetica glyphs
      {"x\x81y", "x?y"},                                 // undefined in 1252
      {"\xC0\xAF", "\xC0\xAF"},                          // overlong UTF-8 is 1252
      {"\xED\xA0\x80", "\xED\xA0\x80"},                  // a surrogate is 1252
  };
  for (const Case& c : cases) EXPECT_EQ(PdfCanvas::ToWinAnsi(c.in), c.out) << c.in;
}

TEST(PdfCanvasTest, LiteralEscapesEverythingThatCouldEndTheString) {
  EXPECT_EQ(PdfCanvas::Literal("a(b)c\\d"), "(a\\(b\\)c\\\\d)");
  EXPECT_EQ(PdfCanvas::Literal(std::string("\n\r\0\xE9", 4)), "(\\012\\015\\000\\351)");
  EXPECT_EQ(PdfCanvas::HelveticaWidth("Aa "), 667 + 556 + 278);
}

// Writes `pdf` to a temporary file and hands its path to `check`.
template <typename Check>
void WithPdfFile(const std::string& pdf, Check check) {
  const test_support::TempFolder dir("lumaxo_pdf_");
  const std::string path = (dir.Path() / "page.pdf").string();
  WriteFile(path, pdf);
  EXPECT_NE(
      RunCommand("qpdf --check '" + path + "' 2>&1").find("No syntax or stream encoding errors"),
      std::string::npos);
  check(path);
}

// Text an operator might type, PDF syntax included, prints as typed.
TEST(PdfCanvasTest, TextPrintsAsTyped) {
  PdfCanvas canvas(612, 792);
  const std::string header = "Dr. O'Neil (ward 3) \\ 100% ) Tj ET Q endstream %%EOF <<>> \xC3\xA9";
  canvas.DrawText(header, 0, 0, 612, 40, 12, TextAlign::kCenter);
  canvas.DrawText("right", 0, 752, 612, 792, 12, TextAlign::kRight);
  WithPdfFile(canvas.Finish(), [&](const std::string& path) {
    const std::string text = PdfText(path);
    EXPECT_NE(text.find(header), std::string::npos) << text;
    EXPECT_NE(text.find("right"), std::string::npos);
    // Centred in the top band, right-aligned in the bottom one.
    const cups_test::Box box = DarkBox(path, 72);
    EXPECT_GT(box.left, 100);
    EXPECT_LT(box.top, 40);
    EXPECT_GT(box.right, 600);
    EXPECT_GT(box.bottom, 760);
  });
}

// Images of both formats land in their rectangles; degenerate ones are refused.
TEST(PdfCanvasTest, ImagesFillTheirRectangles) {
  PdfCanvas canvas(612, 792);
  Bitmap black(40, 30, PixelFormat::pf8bit);
  black.Fill(0x000000);
  ASSERT_TRUE(canvas.DrawImage(black, 72, 144, 216, 288));
  Bitmap colour(3, 2, PixelFormat::pf24bit);
  colour.Fill(0x000010);  // dark blue: red and blue must not be swapped
  ASSERT_TRUE(canvas.DrawImage(colour, 400, 600, 10, 10));
  EXPECT_FALSE(canvas.DrawImage(Bitmap(), 0, 0, 10, 10));
  EXPECT_FALSE(canvas.DrawImage(black, 0, 0, 0, 10));
  WithPdfFile(canvas.Finish(), [&](const std::string& path) {
    // At 72 dpi one pixel is one point; edges may take one more pixel.
    const cups_test::Box box = DarkBox(path, 72);
    EXPECT_NEAR(box.left, 72, 1);
    EXPECT_NEAR(box.top, 144, 1);
    EXPECT_NEAR(box.right, 410, 1);
    EXPECT_NEAR(box.bottom, 610, 1);
    const std::string rgb = RunCommand("pdftoppm -r 72 -x 405 -y 605 -W 1 -H 1 '" + path + "'");
    ASSERT_GE(rgb.size(), 3u);
    EXPECT_EQ(rgb.substr(rgb.size() - 3), std::string("\x00\x00\x10", 3));
  });
}

}  // namespace
}  // namespace lumaxo
