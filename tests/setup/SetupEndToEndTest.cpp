// What the setup program writes is what the service reads: settings and a rule
// entered through the dialogs, then the real lumaxod started in that folder and
// a real SCU (DCMTK) printing to the new rule on the CUPS test printer.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <regex>
#include <string>

#include "tests/platform/CupsTestSupport.h"
#include "tests/setup/SetupWindowsFixture.h"
#include "tests/support/DicomTestImages.h"

namespace lumaxo {
namespace {

class SetupEndToEndTest : public setup_test::SetupWindowsTest {};

TEST_F(SetupEndToEndTest, TheServicePrintsWithWhatTheDialogsWrote) {
  LUMAXO_REQUIRE_CUPS();
  test_support::LumaxodProcess service(temp_.Path());
  const int port = test_support::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string header = "Setup E2E " + std::to_string(getpid());
  Open("", "", {cups_test::Queue()});

  // The rule: LETTER paper on the test queue.
  // Typed and clicked as an operator would.
  windows_->MainForm->show();
  setup_test::OnNextModal("Rule Configuration", [this](QDialog*) {
    Editor().Edit5->clear();
    QTest::keyClicks(Editor().Edit5, "setupe2e");
    Editor().ComboBox5->setCurrentText("LETTER");
    QTest::mouseClick(Editor().BitBtn1, Qt::LeftButton);
  });
  setup_test::OnNextModal("Setup", [this](QDialog*) {
    Dialog().Tabs->setCurrentIndex(3);  // "Rules"
    QTest::mouseClick(Dialog().Button3, Qt::LeftButton);
    QTest::mouseClick(Dialog().BitBtn1, Qt::LeftButton);
  });
  QTest::mouseClick(windows_->MainForm->Button1, Qt::LeftButton);
  ASSERT_EQ(File("printers.txt"), "SETUPE2E|" + cups_test::Queue() + "|2|FALSE|9|10|10|0|0|0|0\n");

  // The settings: port, progress lines, a header.
  setup_test::OnNextModal("Setup", [&](QDialog*) {
    Dialog().Edit1->clear();
    QTest::keyClicks(Dialog().Edit1, QString::number(port));
    Dialog().ComboBox3->setCurrentText("High Level Msg");
    Dialog().Tabs->setCurrentIndex(1);  // "Printer"
    // On the box itself: the check box is as wide as the page.
    QTest::mouseClick(Dialog().CheckBox2, Qt::LeftButton, {},
                      QPoint(8, Dialog().CheckBox2->height() / 2));
    ASSERT_TRUE(Dialog().Edit3->isEnabled());
    Dialog().Edit3->clear();
    QTest::keyClicks(Dialog().Edit3, QString::fromStdString(header));
    QTest::mouseClick(Dialog().BitBtn1, Qt::LeftButton);
  });
  QTest::mouseClick(windows_->MainForm->Button1, Qt::LeftButton);
  QTest::mouseClick(windows_->MainForm->Button3, Qt::LeftButton);  // the reload runs nothing here

  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(service.WaitForLog("INFO, Initialize port: " + std::to_string(port), 0,
                                 std::chrono::seconds(30)))
      << service.Log();
  test_support::CtImage ct;
  ASSERT_TRUE(test_support::WriteCtImage(Path("ct.dcm"), ct));
  const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
      Path("dcmtk"), "SETUPE2E", port, "Supports12Bit = true\nDisplayFormat = 1,1\n",
      "--portrait " + Path("ct.dcm"));
  ASSERT_FALSE(prepared.job.empty()) << prepared.prepared.output;
  const std::string output = test_support::RunPeerCommand("dcmprscu -d -c " + prepared.config +
                                                          " --printer LUMAXO " + prepared.job)
                                 .output;
  EXPECT_TRUE(std::regex_search(output, std::regex("N-ACTION RSP[\\s\\S]*Status +: 0x0000")))
      << output;
  ASSERT_TRUE(service.WaitForLog(" queued on ", 0, std::chrono::seconds(30))) << service.Log();
  const std::string log = service.Log();
  EXPECT_NE(log.find("INFO, Associated with "), std::string::npos) << log;  // LogLevel 1
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      log, m, std::regex("INFO, Print job \\d+ \\((Lumaxo_\\d{10}_\\d+[^)]*)\\) queued on ")));
  cups_test::KeptJob job;
  ASSERT_TRUE(cups_test::WaitForKeptJob(m[1].str(), 60000, &job)) << m[1].str();
  int x = 0, y = 0;
  ASSERT_TRUE(cups_test::KeptMediaSize(job, &x, &y)) << job.attrs["IPP_MEDIA_COL"];
  EXPECT_NEAR(x, 21590, 36);  // LETTER
  EXPECT_NEAR(y, 27940, 36);
  EXPECT_NE(cups_test::PdfText(job.pdf).find(header), std::string::npos);
  EXPECT_EQ(service.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace lumaxo
