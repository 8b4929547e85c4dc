#include <gtest/gtest.h>

#include "config/FilmPaperTable.h"
#include "config/PrintConfiguration.h"
#include "imaging/FilmPrinter.h"
#include "platform/Log.h"
#include "platform/PrintJobWatcher.h"
#include "platform/PrinterDevice.h"
#include "tests/platform/CupsTestSupport.h"
#include "tests/support/TestBmp.h"

namespace lumaxo {
namespace {

using cups_test::Box;
using cups_test::GreyBox;
using cups_test::KeptJob;
using cups_test::UniqueTitle;
using cups_test::WaitForKeptJob;

constexpr int kMargin = 423;  // the test printer's margins, 1/100 mm
constexpr int kRasterGrey = 0x60;

class FilmPrinterTest : public cups_test::CupsFolderTest {
 protected:
  void SetUp() override {
    CupsFolderTest::SetUp();
    if (IsSkipped()) return;
    raster_ = Bitmap(300, 400, PixelFormat::pf8bit);
    raster_.Fill(kRasterGrey * 0x010101);
  }

  std::unique_ptr<FilmPrinter> Open(const std::string& queue, int orientation = 1, int paper = 9,
                                    int color = 1, int copies = 1) {
    auto printer = FilmPrinter::Open(queue, orientation, paper, color, copies, table_);
    EXPECT_NE(printer, nullptr) << Log();
    return printer;
  }

  // Prints and waits for the test printer to keep the page.
  KeptJob PrintAndKeep(FilmPrinter& printer) {
    const std::string title = UniqueTitle("film");
    EXPECT_EQ(printer.PrintPage(raster_, title, config_, dir_), 0) << Log();
    KeptJob job;
    EXPECT_TRUE(WaitForKeptJob(title, 60000, &job)) << title;
    return job;
  }

  // Where a device rectangle lands on the page rendered at 72 dpi.
  static Box Expected(const FilmPrinter& p, int x, int y, int w, int h) {
    const double m = kMargin * 72.0 / 2540;
    Box b;
    b.left = static_cast<int>(m + x * 72.0 / p.Hdpi() + 0.5);
    b.top = static_cast<int>(m + y * 72.0 / p.Vdpi() + 0.5);
    b.right = static_cast<int>(m + (x + w) * 72.0 / p.Hdpi() + 0.5);
    b.bottom = static_cast<int>(m + (y + h) * 72.0 / p.Vdpi() + 0.5);
    return b;
  }

  static void ExpectNear(const Box& got, const Box& want) {
    EXPECT_NEAR(got.left, want.left, 1);
    EXPECT_NEAR(got.top, want.top, 1);
    EXPECT_NEAR(got.right, want.right, 1);
    EXPECT_NEAR(got.bottom, want.bottom, 1);
  }

  Bitmap raster_;
  FilmPaperTable table_;
  PrintConfiguration config_;
};

TEST_F(FilmPrinterTest, MissingQueueIsACreateDCFailure) {
  EXPECT_EQ(FilmPrinter::Open("lumaxo-missing", 1, 9, 1, 1, table_), nullptr);
  EXPECT_NE(Log().find("ERROR, FilmBox::Print::CreateDC failed, Printer Name=lumaxo-missing, "
                       "status=The printer or class does not exist.\n"),
            std::string::npos)
      << Log();
}

// Without headers the film fills the printable area.
TEST_F(FilmPrinterTest, FilmFillsThePageWithoutHeaders) {
  auto printer = Open(cups_test::Queue());
  ASSERT_NE(printer, nullptr);
  const KeptJob job = PrintAndKeep(*printer);
  const Box want = Expected(*printer, 0, 0, printer->PageWidth(), printer->PageHeight());
  ExpectNear(GreyBox(job.pdf, 72, kRasterGrey - 8, kRasterGrey + 8), want);
  const std::string log = Log();
  EXPECT_NE(log.find("INFO, Header is not enabled\n"), std::string::npos);
  EXPECT_NE(log.find("INFO, StretchDrawDIB status: 0\n"), std::string::npos);
  EXPECT_NE(log.find("INFO, Footer is not enabled\n"), std::string::npos);
}

// With headers the film is at H/20 with height H - H/10, between the texts,
// which print as the operator typed them.
TEST_F(FilmPrinterTest, HeaderAndFooterTextsFrameTheFilm) {
  config_.EnableHeaders = true;
  config_.Header = "Ward (3) \\ Dr. M\xC3\xBCller 100%";
  config_.Footer = "Not for Diagnostic Use";
  config_.HeaderPos = 0;
  config_.FooterPos = 2;
  auto printer = Open(cups_test::Queue());
  ASSERT_NE(printer, nullptr);
  const KeptJob job = PrintAndKeep(*printer);
  const int w = printer->PageWidth(), h = printer->PageHeight();
  ExpectNear(GreyBox(job.pdf, 72, kRasterGrey - 8, kRasterGrey + 8),
             Expected(*printer, 0, h / 20, w, h - h / 10));
  const std::string text = cups_test::PdfText(job.pdf);
  EXPECT_NE(text.find(config_.Header), std::string::npos) << text;
  EXPECT_NE(text.find(config_.Footer), std::string::npos) << text;
  // Left header, right footer: the black text spans from the left margin to
  // the right one, above and below the film.
  const Box ink = GreyBox(job.pdf, 72, 0, 16);
  const Box page = Expected(*printer, 0, 0, w, h);
  EXPECT_NEAR(ink.left, page.left, 2);
  EXPECT_NEAR(ink.right, page.right, 2);
  EXPECT_LT(ink.top, Expected(*printer, 0, h / 20, w, 1).top);
  EXPECT_GT(ink.bottom, Expected(*printer, 0, h - h / 20, w, 1).top);
  const std::string log = Log();
  EXPECT_NE(log.find("INFO, Printing Header: " + config_.Header + "\n"), std::string::npos);
  EXPECT_NE(log.find("INFO, Printing Footer: " + config_.Footer + "\n"), std::string::npos);
}

// header.bmp and footer.bmp replace the texts, placed by their positions.
TEST_F(FilmPrinterTest, HeaderAndFooterBitmaps) {
  config_.EnableHeaders = true;
  config_.HeaderPos = 1;
  config_.FooterPos = 0;
  cups_test::WriteFile(dir_ + "/header.bmp", test_support::GreyBmp24(1000, 100, 0));
  cups_test::WriteFile(dir_ + "/footer.bmp", test_support::GreyBmp24(500, 100, 0));
  auto printer = Open(cups_test::Queue());
  ASSERT_NE(printer, nullptr);
  const KeptJob job = PrintAndKeep(*printer);
  const int w = printer->PageWidth(), h = printer->PageHeight();
  const int band = h * 5 / 100;
  const int header_w = 1000 * band / 100, footer_w = 500 * band / 100;
  const std::string log = Log();
  EXPECT_NE(log.find("INFO, Printing header.bmp at: xf=" + std::to_string((w - header_w) / 2) +
                     ", yf=0\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO, Printing footer.bmp at: xf=0, yf=" + std::to_string(h - band) + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(cups_test::PdfText(job.pdf).find(config_.Header), std::string::npos);
  // Both bitmaps in black: from the header's top to the footer's bottom.
  const Box ink = GreyBox(job.pdf, 72, 0, 16);
  ExpectNear(ink, Expected(*printer, 0, 0, std::max((w + header_w) / 2, footer_w), h));
}

// A header.bmp that is no picture is reported, and the text is printed instead.
TEST_F(FilmPrinterTest, UnreadableHeaderBitmapFallsBackToText) {
  config_.EnableHeaders = true;
  cups_test::WriteFile(dir_ + "/header.bmp", "BM not really a bitmap");
  auto printer = Open(cups_test::Queue());
  ASSERT_NE(printer, nullptr);
  const KeptJob job = PrintAndKeep(*printer);
  EXPECT_NE(cups_test::PdfText(job.pdf).find(config_.Header), std::string::npos);
  EXPECT_NE(Log().find("WARNING, FilmBox::Print, header.bmp not used: "), std::string::npos)
      << Log();
}

// A landscape film in colour with copies arrives as such.
TEST_F(FilmPrinterTest, LandscapeColourCopies) {
  auto printer = Open(cups_test::Queue(), 2, 8, 2, 3);
  ASSERT_NE(printer, nullptr);
  EXPECT_GT(printer->PageWidth(), printer->PageHeight());
  KeptJob job = PrintAndKeep(*printer);
  EXPECT_EQ(job.attrs["IPP_COPIES"], "3");
  EXPECT_EQ(job.attrs["IPP_PRINT_COLOR_MODE"], "color");
  EXPECT_NE(job.attrs["IPP_MEDIA_COL"].find("x-dimension=29700 y-dimension=42000"),
            std::string::npos);
  const cups_test::PdfPage page = cups_test::PdfInfo(job.pdf);
  // Wider than high, turned a quarter onto the sheet that feeds portrait.
  EXPECT_GT(page.width, page.height);
  EXPECT_TRUE(page.rotation == 90 || page.rotation == 270) << page.rotation;
}

// A job CUPS refuses is a print failure, not a success.
TEST_F(FilmPrinterTest, RefusedJobIsAPrintFailure) {
  auto printer = Open(cups_test::EnvOr("LUMAXO_TEST_QUEUE_REJECT", "film-reject"));
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->PrintPage(raster_, UniqueTitle("refused"), config_, dir_), 0x0213);
  EXPECT_NE(Log().find("ERROR, EndDoc\n"), std::string::npos) << Log();
}

// A film that cannot be drawn is not sent as a blank page.
TEST_F(FilmPrinterTest, EmptyRasterIsAPrintFailure) {
  auto printer = Open(cups_test::Queue());
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->PrintPage(Bitmap(), UniqueTitle("empty"), config_, dir_), 0x0213);
  EXPECT_NE(Log().find("ERROR, StretchDrawDIB status: "), std::string::npos) << Log();
}

}  // namespace
}  // namespace lumaxo
