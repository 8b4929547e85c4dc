/*
 * Checks the printer setup helpers: the names paper codes get in the log, where a header or footer
 * bitmap lands in its band, and what SetPrinter asks of a CUPS queue. The SetPrinter tests run
 * against the queue CupsFolderTest provides, through a PrinterDevice created in SetUp. They read
 * back both the log and the device mode the queue ended with.
 */
#include <gtest/gtest.h>

#include "imaging/PrinterSetup.h"
#include "platform/Log.h"
#include "tests/platform/CupsTestSupport.h"

namespace lumaxo {
namespace {

TEST(PrinterSetupTest, PaperSizeNames) {
  FilmPaperTable table;
  table.DefWidth = 210;
  table.DefHeight = 297;
  // Code 215 names the table's defined size in millimetres; codes without a name come back as
  // their number, negatives included.
  const std::pair<int, const char*> cases[] = {
      {1, "LETTER"}, {3, "TABLOID"}, {5, "LEGAL"},  {8, "A3"},     {9, "A4"},
      {11, "A5"},    {16, "10X14"},  {17, "11X17"}, {44, "9X11"},  {45, "10X11"},
      {46, "15X11"}, {63, "A3+"},    {70, "A6"},    {90, "12X11"}, {215, "DEFINED: 210mm x 297mm"},
      {0, "0"},      {2, "2"},       {-1, "-1"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(PaperSizeName(code, table), name) << code;
}

// A 1000 × 100 bitmap scaled to a 330-high band is 3300 wide. It is placed at x 0, centred at
// (4800 - 3300) / 2 = 750, or at 1500; as a footer its y is 6600 - 330 = 6270.
TEST(PrinterSetupTest, BandBitmapPlacement) {
  struct Case {
    int page_w, page_h, bmp_w, bmp_h, position;
    bool footer;
    BandRect want;
  } cases[] = {
      // 600 dpi page of 4800 x 6600: a band is 330 high.
      {4800, 6600, 1000, 100, 1, false, {750, 0, 3300, 330}},
      {4800, 6600, 1000, 100, 0, false, {0, 0, 3300, 330}},
      {4800, 6600, 1000, 100, 2, true, {1500, 6270, 3300, 330}},
      {4800, 6600, 1000, 100, 7, false, {750, 0, 3300, 330}},  // unknown: centred
      // Too wide: scaled to the page width.
      {4800, 6600, 6000, 100, 1, false, {0, 0, 4800, 80}},
      {4800, 6600, 6000, 100, 2, true, {0, 6520, 4800, 80}},
      // Widths far beyond 32 bits of products.
      {4800, 6600, 1 << 24, 4, 1, false, {0, 0, 4800, 0}},
      {4800, 6600, 0, 100, 1, false, {0, 0, 0, 0}},
  };
  // A 6000-wide bitmap scaled to the band would be 19800 wide, so it is held to the page's 4800
  // and its height becomes 100 × 4800 / 6000 = 80.
  for (const Case& c : cases) {
    const BandRect r =
        PlaceBandBitmap(c.page_w, c.page_h, c.bmp_w, c.bmp_h, c.position, c.footer, c.page_h);
    EXPECT_EQ(r.x, c.want.x) << c.bmp_w << " " << c.position;
    EXPECT_EQ(r.y, c.want.y) << c.bmp_w << " " << c.position;
    EXPECT_EQ(r.width, c.want.width) << c.bmp_w << " " << c.position;
    EXPECT_EQ(r.height, c.want.height) << c.bmp_w << " " << c.position;
  }
}

// SetUp returns early when the base fixture skips; otherwise a failed PrinterDevice::Create aborts
// the test with the error text it filled.
class SetPrinterTest : public cups_test::CupsFolderTest {
 protected:
  void SetUp() override {
    CupsFolderTest::SetUp();
    if (IsSkipped()) return;
    std::string error;
    device_ = PrinterDevice::Create(cups_test::Queue(), &error);
    ASSERT_NE(device_, nullptr) << error;
  }

  std::unique_ptr<PrinterDevice> device_;
};

TEST_F(SetPrinterTest, LogsWhatWasAskedAndWhatTheQueueTook) {
  FilmPaperTable table;
  // Code 63 is logged as A3+ and the queue takes it as its super-B media; the log must show both
  // the request and what the queue reports afterwards.
  ASSERT_TRUE(SetPrinter("film", *device_, 2, 63, 2, 2, table));
  const std::string log = Log();
  EXPECT_NE(log.find("INFO, Setting Paper Size to: A3+\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO, Setting Color Type to 2\n"), std::string::npos);
  EXPECT_NE(log.find("INFO, After PaperSize: A3+\n"), std::string::npos);
  EXPECT_NE(log.find("INFO, After Color: 2\n"), std::string::npos);
  const DeviceMode mode = device_->GetDeviceMode();
  EXPECT_EQ(mode.orientation, 2);
  EXPECT_EQ(mode.copies, 2);
  EXPECT_EQ(mode.media, "na_super-b_13x19in");
}

TEST_F(SetPrinterTest, DefinedPaperIsTheTablesSize) {
  FilmPaperTable table;
  table.DefWidth = 210;
  table.DefHeight = 297;
  ASSERT_TRUE(SetPrinter("film", *device_, 1, 215, -1, 1, table));
  const DeviceMode mode = device_->GetDeviceMode();
  // The defined 210 × 297 mm reach the device mode in tenths of a millimetre and match the queue's
  // A4 media.
  EXPECT_EQ(mode.paperWidth, 2100);
  EXPECT_EQ(mode.paperLength, 2970);
  EXPECT_EQ(mode.media, "iso_a4_210x297mm");
  const std::string log = Log();
  EXPECT_NE(log.find("INFO, Setting Paper Size to: DEFINED: 210mm x 297mm\n"), std::string::npos);
  EXPECT_NE(log.find("INFO, After PaperSize: DEFINED: 210mm x 297mm\n"), std::string::npos);
  // Colour -1 keeps the queue's setting and says nothing about setting it.
  EXPECT_EQ(log.find("Setting Color Type"), std::string::npos);
  EXPECT_NE(log.find("INFO, After Color: 1\n"), std::string::npos);
}

TEST_F(SetPrinterTest, PaperTheQueueLacksKeepsTheCurrentPaper) {
  FilmPaperTable table;  // DEFINED 0 x 0 mm
  // Code 215 with the table's 0 × 0 size finds no paper, so the queue keeps its A4.
  ASSERT_TRUE(SetPrinter("film", *device_, 1, 215, 1, 1, table));
  EXPECT_EQ(device_->GetDeviceMode().media, "iso_a4_210x297mm");
  // 15 x 11 in is not listed, but the queue's custom range takes it.
  ASSERT_TRUE(SetPrinter("film", *device_, 1, 46, 1, 1, table));
  EXPECT_EQ(device_->GetDeviceMode().media, "na_11x15_11x15in");
  EXPECT_NE(Log().find("INFO, After PaperSize: 15X11\n"), std::string::npos) << Log();
  // An unknown code, and sizes no paper has (nor an int in 1/100 mm).
  const struct {
    int code, width, height;
  } cases[] = {{999, 210, 297}, {215, 400000000, 297}, {215, 210, 2147483647}};
  for (const auto& c : cases) {
    table.DefWidth = c.width;
    table.DefHeight = c.height;
    ASSERT_TRUE(SetPrinter("film", *device_, 1, c.code, 1, 1, table));
    EXPECT_EQ(device_->GetDeviceMode().media, "na_11x15_11x15in") << c.code << " " << c.width;
  }
}

}  // namespace
}  // namespace lumaxo
