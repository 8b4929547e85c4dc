// The whole test print on the CUPS test printer: one job titled "Lumaxo Test
// Print" with the pattern, the footer and the page figures in the log; a
// missing or refusing queue prints nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "imaging/TestPrint.h"
#include "platform/Log.h"
#include "tests/platform/CupsTestSupport.h"
#include "tests/support/TestBmp.h"

namespace lumaxo {
namespace {

using cups_test::Box;
using cups_test::KeptJob;

constexpr int kMargin = 423;  // the test printer's margins, 1/100 mm

// A BMP of vertical bars, one per colour (0xRRGGBB), each `bar` pixels wide.
std::string BarsBmp(const std::vector<uint32_t>& colours, int bar, int height) {
  return test_support::Bmp24(static_cast<int>(colours.size()) * bar, height,
                             [&](int x, int) { return colours[x / bar]; });
}

class TestPrintCupsTest : public cups_test::CupsFolderTest {
 protected:
  void SetUp() override {
    CupsFolderTest::SetUp();
    if (IsSkipped()) return;
    before_ = cups_test::KeptDocuments(kTestPrintTitle);
  }

  // The one document kept since SetUp ("" when none or several arrived).
  std::string NewDocument(int timeout_ms) {
    return cups_test::WaitForNewKeptDocument(kTestPrintTitle, before_, timeout_ms);
  }

  std::set<std::string> before_;
};

TEST_F(TestPrintCupsTest, PatternAndFooterPathOnOnePage) {
  ASSERT_TRUE(PrintTestImage(cups_test::Queue(), 1.0, kNeutralContrastCurve, dir_)) << Log();
  const std::string pdf = NewDocument(60000);
  ASSERT_FALSE(pdf.empty()) << Log();
  // No footer.bmp: its path is printed as the footer.
  EXPECT_NE(cups_test::PdfText(pdf).find(dir_ + "/footer.bmp"), std::string::npos);

  // The test printer's A4 (7.9 x 11.4 printable inches), at the queue's resolution.
  const std::string log = Log();
  for (const char* line : {"INFO, Setting Paper Size to: 0\n", "INFO, Page Size: 7.9x11.4\n",
                           "INFO, Output Image: width=1000, height=1000\n",
                           "INFO, Starting to print Lumaxo Test Print\n",
                           "INFO, Finished printing Lumaxo Test Print\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  int w = 0, h = 0, dpi = 0;
  const size_t figures = log.find("INFO, Page Width=");
  ASSERT_NE(figures, std::string::npos) << log;
  ASSERT_EQ(std::sscanf(log.c_str() + figures,
                        "INFO, Page Width=%d, Page Height=%d, Printer DPI=%d", &w, &h, &dpi),
            3);
  // The pattern is drawn page wide, centred in the area below the header band:
  // its black stripes start at column 2 and row 0 of 1000 and end at column 997.
  const BandRect r = TestImageRect(w, h, 1000, 1000);
  EXPECT_EQ(r.width, w);
  const double m = kMargin * 72.0 / 2540;
  const double scale = w / 1000.0 * 72.0 / dpi;
  const Box ink = cups_test::GreyBox(pdf, 72, 0, 16);
  EXPECT_NEAR(ink.left, m + 2 * scale, 1.5);
  EXPECT_NEAR(ink.right, m + 998 * scale, 1.5);
  EXPECT_NEAR(ink.top, m + r.y * 72.0 / dpi, 1.5);
}

// smpte.bmp replaces the pattern, toned whole; footer.bmp replaces the path.
TEST_F(TestPrintCupsTest, SmpteAndFooterBitmaps) {
  cups_test::WriteFile(dir_ + "/smpte.bmp",
                       BarsBmp({0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x000000}, 50, 150));
  cups_test::WriteFile(dir_ + "/footer.bmp", BarsBmp({0x000000}, 400, 40));
  // "-5": white prints as 195, black as 63, each colour byte alike.
  ASSERT_TRUE(PrintTestImage(cups_test::EnvOr("LUMAXO_TEST_QUEUE_COLOR", "film-color"), 1.0,
                             ContrastCurveOfItem(10), dir_))
      << Log();
  const std::string pdf = NewDocument(60000);
  ASSERT_FALSE(pdf.empty()) << Log();
  EXPECT_EQ(cups_test::PdfText(pdf).find("footer.bmp"), std::string::npos);
  EXPECT_NE(Log().find("INFO, Output Image: width=200, height=150\n"), std::string::npos) << Log();
  // Nothing on the page is darker than the toned black, except the footer's black.
  const Box image_black = cups_test::GreyBox(pdf, 72, 60, 66);
  const Box pure_black = cups_test::GreyBox(pdf, 72, 0, 16);
  EXPECT_GE(image_black.left, 0);
  EXPECT_GT(pure_black.top, image_black.bottom);
}

TEST_F(TestPrintCupsTest, MissingOrRefusingQueuePrintsNothing) {
  EXPECT_FALSE(PrintTestImage("lumaxo-no-such-queue", 1.0, kNeutralContrastCurve, dir_));
  EXPECT_NE(Log().find("ERROR, OpenPrinter failed, Printer Name=lumaxo-no-such-queue, "),
            std::string::npos)
      << Log();
  EXPECT_FALSE(PrintTestImage(cups_test::EnvOr("LUMAXO_TEST_QUEUE_REJECT", "film-reject"), 1.0,
                              kNeutralContrastCurve, dir_));
  const std::string log = Log();
  EXPECT_NE(log.find("ERROR, EndDoc\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR, PrintBitmap, status = -1\n"), std::string::npos) << log;
  EXPECT_EQ(NewDocument(3000), "");
}

}  // namespace
}  // namespace lumaxo
