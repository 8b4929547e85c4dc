#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Log.h"
#include "platform/PrintJobWatcher.h"
#include "platform/PrinterDevice.h"
#include "tests/platform/CupsTestSupport.h"

namespace lumaxo {
namespace {

using cups_test::EnvOr;
using cups_test::KeptJob;
using cups_test::UniqueTitle;
using cups_test::WaitForKeptJob;

constexpr int kMargins = 2 * 423;  // the test printer's margins, 1/100 mm

class PrinterDeviceTest : public cups_test::CupsFolderTest {
 protected:
  static std::unique_ptr<PrinterDevice> Open(const std::string& queue) {
    std::string error;
    auto device = PrinterDevice::Create(queue, &error);
    EXPECT_NE(device, nullptr) << queue << ": " << error;
    return device;
  }

  // One page with a grey square; returns the job id.
  static int PrintSquare(PrinterDevice& device, const std::string& title) {
    Bitmap square(64, 64, PixelFormat::pf8bit);
    square.Fill(0x404040);
    EXPECT_GT(device.StartDoc(title), 0);
    EXPECT_GT(device.StartPage(), 0);
    EXPECT_EQ(device.StretchDrawDIB(0, 0, device.PageWidth() / 2, device.PageHeight() / 2, square),
              0);
    EXPECT_GT(device.EndPage(), 0);
    return device.EndDoc();
  }
};

TEST_F(PrinterDeviceTest, MissingQueueIsRefusedWithTheCupsText) {
  for (const std::string name : {"lumaxo-no-such-queue", ""}) {
    std::string error;
    EXPECT_EQ(PrinterDevice::Create(name, &error), nullptr);
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  }
  const std::vector<std::string> names = PrinterDevice::PrinterNames();
  EXPECT_NE(std::find(names.begin(), names.end(), cups_test::Queue()), names.end());
}

// The device page is the printable area of the chosen paper in its final
// orientation, in pixels of the queue's resolution.
TEST_F(PrinterDeviceTest, FiguresFollowPaperAndOrientation) {
  auto device = Open(cups_test::Queue());
  ASSERT_NE(device, nullptr);
  const int dpi = device->Hdpi();
  ASSERT_TRUE(dpi == 300 || dpi == 600) << dpi;
  EXPECT_EQ(device->Vdpi(), dpi);
  EXPECT_EQ(device->GetDeviceMode().paperSize, 9);  // the queue's A4 default
  EXPECT_EQ(device->PageWidth(), (21000 - kMargins) * dpi / 2540);
  EXPECT_EQ(device->PageHeight(), (29700 - kMargins) * dpi / 2540);

  struct Case {
    int paper, width_tenths, length_tenths, orientation;
    int paper_w, paper_l;  // expected paper, 1/100 mm, portrait
    const char* media;
  } cases[] = {
      {9, 0, 0, 2, 21000, 29700, "iso_a4_210x297mm"},
      {8, 0, 0, 1, 29700, 42000, "iso_a3_297x420mm"},
      {1, 0, 0, 1, 21590, 27940, "na_letter_8.5x11in"},
      {63, 0, 0, 2, 33020, 48260, "na_super-b_13x19in"},
      {0, 3200, 4500, 1, 32000, 45000, "iso_sra3_320x450mm"},
      {0, 2500, 3000, 1, 25000, 30000, "custom_250x300mm_250x300mm"},
      {0, 4500, 3200, 1, 32000, 45000, "iso_sra3_320x450mm"},        // short side first
      {999, 0, 0, 1, 32000, 45000, "iso_sra3_320x450mm"},            // unknown: unchanged
      {0, 2147483647, 2970, 1, 32000, 45000, "iso_sra3_320x450mm"},  // no such paper
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    DeviceMode mode = device->GetDeviceMode();
    mode.paperSize = c.paper;
    mode.paperWidth = c.width_tenths;
    mode.paperLength = c.length_tenths;
    mode.orientation = c.orientation;
    std::string error;
    ASSERT_TRUE(device->SetDeviceMode(mode, &error)) << error;
    EXPECT_EQ(device->GetDeviceMode().media, c.media);
    const int w = (c.paper_w - kMargins) * dpi / 2540;
    const int l = (c.paper_l - kMargins) * dpi / 2540;
    EXPECT_EQ(device->PageWidth(), c.orientation == 2 ? l : w);
    EXPECT_EQ(device->PageHeight(), c.orientation == 2 ? w : l);
  }

  DeviceMode mode = device->GetDeviceMode();
  for (auto [asked, got] : {std::pair{0, 1}, {-5, 1}, {3, 3}}) {
    mode.copies = asked;
    ASSERT_TRUE(device->SetDeviceMode(mode, nullptr));
    EXPECT_EQ(device->GetDeviceMode().copies, got);
  }
  mode.copies = 1 << 30;  // beyond what the scheduler takes (9999)
  ASSERT_TRUE(device->SetDeviceMode(mode, nullptr));
  EXPECT_LT(device->GetDeviceMode().copies, 1 << 30);
}

// Pages are drawn between StartPage and EndPage of one document only.
TEST_F(PrinterDeviceTest, DrawingOutsideAPageFails) {
  auto device = Open(cups_test::Queue());
  ASSERT_NE(device, nullptr);
  Bitmap b(2, 2, PixelFormat::pf8bit);
  EXPECT_EQ(device->StartPage(), 0);
  EXPECT_NE(device->StretchDrawDIB(0, 0, 10, 10, b), 0);
  EXPECT_EQ(device->EndDoc(), 0);
  ASSERT_GT(device->StartDoc("x"), 0);
  EXPECT_EQ(device->StartDoc("x"), 0);
  EXPECT_EQ(device->EndPage(), 0);
  ASSERT_GT(device->StartPage(), 0);
  EXPECT_NE(device->StretchDrawDIB(0, 0, 0, 10, b), 0);
  EXPECT_NE(device->StretchDrawDIB(0, 0, 10, 10, Bitmap()), 0);
  EXPECT_EQ(device->StartPage(), 0);  // one page per document
  device->AbortDoc();
  EXPECT_EQ(device->EndDoc(), 0);
}

// Paper, orientation, copies and colour reach the printer as job attributes,
// and the page arrives in its orientation.
TEST_F(PrinterDeviceTest, JobsCarryTheirSettings) {
  struct Case {
    std::string queue;
    int paper, width_tenths, length_tenths, orientation, color, copies;
    int x_dim, y_dim;
    const char* color_mode;
  } cases[] = {
      {cups_test::Queue(), 9, 0, 0, 1, 1, 1, 21000, 29700, "monochrome"},
      {cups_test::Queue(), 8, 0, 0, 2, 2, 3, 29700, 42000, "color"},
      {cups_test::Queue(), 1, 0, 0, 1, 2, 2, 21590, 27940, "color"},
      {cups_test::Queue(), 0, 3200, 4500, 1, 1, 1, 32000, 45000, "monochrome"},
      {cups_test::Queue(), 3, 0, 0, 2, -1, 1, 27940, 43180, "monochrome"},  // queue default
      {EnvOr("LUMAXO_TEST_QUEUE_COLOR", "film-color"), 9, 0, 0, 1, -1, 1, 21000, 29700, "color"},
  };
  std::vector<std::string> titles;
  for (const Case& c : cases) {
    auto device = Open(c.queue);
    ASSERT_NE(device, nullptr);
    DeviceMode mode = device->GetDeviceMode();
    mode.paperSize = c.paper;
    mode.paperWidth = c.width_tenths;
    mode.paperLength = c.length_tenths;
    mode.orientation = c.orientation;
    mode.color = c.color == -1 ? 0 : c.color;
    mode.copies = c.copies;
    ASSERT_TRUE(device->SetDeviceMode(mode, nullptr));
    titles.push_back(UniqueTitle("settings"));
    EXPECT_GT(PrintSquare(*device, titles.back()), 0) << device->LastError();
  }
  for (size_t i = 0; i < titles.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(titles[i]);
    KeptJob job;
    ASSERT_TRUE(WaitForKeptJob(titles[i], 60000, &job));
    // The scheduler rounds custom sizes to whole points.
    int x = 0, y = 0;
    ASSERT_TRUE(cups_test::KeptMediaSize(job, &x, &y)) << job.attrs["IPP_MEDIA_COL"];
    EXPECT_NEAR(x, c.x_dim, 36);
    EXPECT_NEAR(y, c.y_dim, 36);
    // One copy may come without the attribute.
    EXPECT_EQ(job.attrs.count("IPP_COPIES") ? job.attrs["IPP_COPIES"] : "1",
              std::to_string(c.copies));
    EXPECT_EQ(job.attrs["IPP_PRINT_COLOR_MODE"], c.color_mode);
    // The kept page: a landscape page is wider than high and turned a quarter
    // onto the sheet, which feeds portrait.
    const cups_test::PdfPage page = cups_test::PdfInfo(job.pdf);
    const double w = c.x_dim * 72.0 / 2540, l = c.y_dim * 72.0 / 2540;
    const bool turned = page.rotation == 90 || page.rotation == 270;
    if (c.orientation == 2) {
      EXPECT_GT(page.width, page.height);
      EXPECT_TRUE(turned) << page.rotation;
      EXPECT_NEAR(std::max(page.width, page.height), l, 1.0);
    } else {
      EXPECT_EQ(page.rotation, 0);
      EXPECT_NEAR(page.width, w, 1.0);
      EXPECT_NEAR(page.height, l, 1.0);
    }
  }
}

// A job the scheduler refuses is reported at once, with CUPS's reason.
TEST_F(PrinterDeviceTest, RefusedJobFailsEndDoc) {
  auto device = Open(EnvOr("LUMAXO_TEST_QUEUE_REJECT", "film-reject"));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(PrintSquare(*device, UniqueTitle("refused")), 0);
  EXPECT_NE(device->LastError().find("refused"), std::string::npos) << device->LastError();
}

// A job accepted for a device that never answers is not lost: when it has
// not finished in time, the log says so with the printer's state message.
TEST_F(PrinterDeviceTest, JobOnADeadDeviceIsLogged) {
  PrintJobWatcher::SetTimeout(3);
  PrintJobWatcher::SetPollInterval(200);
  auto device = Open(EnvOr("LUMAXO_TEST_QUEUE_DOWN", "film-down"));
  ASSERT_NE(device, nullptr);
  const std::string title = UniqueTitle("dead");
  const int id = PrintSquare(*device, title);
  ASSERT_GT(id, 0) << device->LastError();
  const auto queued = cups_test::LogLines(log_, "INFO, Print job " + std::to_string(id));
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(PrintJobWatcher::WaitIdle(30000));
  const auto lines = cups_test::LogLines(
      log_, "ERROR, Print job " + std::to_string(id) + " (" + title + ") on " + device->Name());
  ASSERT_EQ(lines.size(), 1u) << cups_test::ReadFile(log_);
  const size_t says = lines[0].find("printer says: ");
  ASSERT_NE(says, std::string::npos);
  EXPECT_GT(lines[0].size(), says + 14) << lines[0];
  // Clean up the queue for the next run.
  cups_test::RunCommand("cancel -a " + device->Name() + " 2>/dev/null");
}

// A job that fails on its way to the device (filter error) is logged with
// the printer's message.
TEST_F(PrinterDeviceTest, JobThatFailsLaterIsLogged) {
  PrintJobWatcher::SetPollInterval(200);
  auto device = Open(EnvOr("LUMAXO_TEST_QUEUE_BROKEN", "film-broken"));
  ASSERT_NE(device, nullptr);
  const std::string title = UniqueTitle("broken");
  const int id = PrintSquare(*device, title);
  ASSERT_GT(id, 0) << device->LastError();
  EXPECT_TRUE(PrintJobWatcher::WaitIdle(60000));
  const auto lines = cups_test::LogLines(
      log_, "ERROR, Print job " + std::to_string(id) + " (" + title + ") on " + device->Name());
  ASSERT_EQ(lines.size(), 1u) << cups_test::ReadFile(log_);
  EXPECT_TRUE(lines[0].find(" stopped, ") != std::string::npos ||
              lines[0].find(" aborted, ") != std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("printer says: Filter failed"), std::string::npos) << lines[0];
}

// A job that completes is logged as such at level 1.
TEST_F(PrinterDeviceTest, CompletedJobIsLogged) {
  PrintJobWatcher::SetPollInterval(200);
  auto device = Open(cups_test::Queue());
  ASSERT_NE(device, nullptr);
  const int id = PrintSquare(*device, UniqueTitle("done"));
  ASSERT_GT(id, 0);
  EXPECT_TRUE(PrintJobWatcher::WaitIdle(60000));
  EXPECT_EQ(cups_test::LogLines(log_, "INFO, Print job " + std::to_string(id)).size(), 2u)
      << cups_test::ReadFile(log_);
  EXPECT_EQ(cups_test::LogLines(log_, " completed").size(), 1u);
}

}  // namespace
}  // namespace lumaxo
