// The main window: folders at start, rules loaded once the event loop runs,
// the About message, and the service restart on close.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/VersionText.h"
#include "setup/SetupWindows.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using setup_test::MessageRecorder;
using test_support::TempFolder;

std::string Folder(const TempFolder& temp) { return temp.Path().string() + "/"; }

TEST(TLumaxoMainFormTest, StartCreatesFoldersAndLoadsRulesOnceTheEventLoopRuns) {
  TempFolder temp;
  test_support::WriteFile(temp.Path() / "printers.txt",
                          "CT1|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
                          "CT2|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n"
                          "CT3|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
  test_support::WriteFile(temp.Path() / "lumaxo.ini", "[LUMAXO]\nAETIndex=1\n");
  SetupWindows windows(Folder(temp), {});
  EXPECT_TRUE(fs::is_directory(temp.Path() / "filmbox"));
  EXPECT_TRUE(fs::is_directory(temp.Path() / "logs"));
  EXPECT_EQ(windows.MainForm->windowTitle(), "Lumaxo");
  EXPECT_EQ(windows.SetupFrm->ComboBox5->count(), 0);

  setup_test::ProcessEvents();
  ASSERT_EQ(windows.SetupFrm->ComboBox5->count(), 4);
  EXPECT_EQ(windows.SetupFrm->ComboBox5->itemText(2), "CT3");
  EXPECT_EQ(windows.SetupFrm->ComboBox5->itemText(3), "none");
  EXPECT_EQ(windows.SetupFrm->ComboBox5->currentIndex(), 1);
  EXPECT_EQ(windows.SetupFrm->StringGrid1->rowCount(), 3);
  EXPECT_EQ(windows.SetupFrm->Rules().size(), 3u);
}

TEST(TLumaxoMainFormTest, AboutShowsTheProgramsVersion) {
  EXPECT_EQ(TLumaxoMainForm::AboutText("12.1.0"), "Lumaxo V12.1.0\n\rDICOM Print Server");
  TempFolder temp;
  SetupWindows windows(Folder(temp), {});
  MessageRecorder messages;
  windows.MainForm->Button2->click();
  ASSERT_EQ(messages.Texts().size(), 1u);
  EXPECT_EQ(messages.Texts()[0], "Lumaxo V" + BuiltVersionString() + "\n\rDICOM Print Server");
}

TEST(TLumaxoMainFormTest, EndStopsAndOneSecondLaterStartsTheService) {
  TempFolder temp;
  test_support::WriteFile(temp.Path() / "printers.txt", "CT1|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
  SetupWindows windows(Folder(temp), {});
  setup_test::ProcessEvents();
  struct Run {
    std::vector<std::string> argv;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Run> runs;
  windows.MainForm->SetCommandRunner(
      [&runs](const std::vector<std::string>& argv) {
        runs.push_back({argv, std::chrono::steady_clock::now()});
        return false;  // a failed command does not keep the window open
      },
      std::chrono::milliseconds(1000));
  windows.MainForm->show();
  windows.MainForm->Button3->click();

  EXPECT_FALSE(windows.MainForm->isVisible());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"systemctl", "stop", "Velkora_PrintServer"}));
  EXPECT_EQ(runs[1].argv, (std::vector<std::string>{"systemctl", "start", "Velkora_PrintServer"}));
  EXPECT_GE(runs[1].at - runs[0].at, std::chrono::milliseconds(1000));
  EXPECT_TRUE(windows.SetupFrm->Rules().empty());
  // A second close does not restart again.
  windows.MainForm->close();
  EXPECT_EQ(runs.size(), 2u);
}

}  // namespace
}  // namespace lumaxo
