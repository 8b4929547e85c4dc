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
  setup_test::OnNextModal([this](QDialog*) {
    Editor().Edit5->setText("setupe2e");
    Editor().ComboBox5->setCurrentText("LETTER");
    Editor().BitBtn1->click();
  });
  Dialog().Button3->click();
  ASSERT_EQ(File("printers.txt"),
            "SETUPE2E|" + cups_test::Queue() + "|2|FALSE|9|10|10|0|0|0|0\r\n");

  // The settings: port, progress lines, a header.
  setup_test::OnNextModal([&](QDialog*) {
    Dialog().Edit1->setText(QString::number(port));
    Dialog().ComboBox3->setCurrentText("High Level Msg");
    Dialog().CheckBox2->click();
    Dialog().Edit3->setText(QString::fromStdString(header));
    Dialog().BitBtn1->click();
  });
  windows_->MainForm->Button1->click();
  windows_->MainForm->Button3->click();  // the restart runs nothing here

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
      log, m, std::regex("INFO, Print job \\d+ \\((Lumaxo_\\d{10}_\\d+)\\) queued on ")));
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
