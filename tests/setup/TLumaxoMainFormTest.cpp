// The main window: folders at start, rules loaded once the event loop runs,
// the About message, and the service reload on close.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "config/VersionText.h"
#include "platform/RunProgram.h"
#include "setup/SetupWindows.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using setup_test::MessageRecorder;
using test_support::TempFolder;

// The fixture passes the folder with a trailing slash too, so both give SetupWindows the same
// form.
std::string Folder(const TempFolder& temp) { return temp.Path().string() + "/"; }

TEST(TLumaxoMainFormTest, StartCreatesFoldersAndLoadsRulesOnceTheEventLoopRuns) {
  TempFolder temp;
  test_support::WriteFile(temp.Path() / "printers.txt",
                          "CT1|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
                          "CT2|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n"
                          "CT3|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
  test_support::WriteFile(temp.Path() / "lumaxo.ini", "[LUMAXO]\nAETIndex=1\n");
  // An empty printer list: no print queues are offered to the windows.
  SetupWindows windows(Folder(temp), {});
  EXPECT_TRUE(fs::is_directory(temp.Path() / "filmbox"));
  EXPECT_TRUE(fs::is_directory(temp.Path() / "logs"));
  EXPECT_EQ(windows.MainForm->windowTitle(), "Lumaxo");
  // The list is still empty here because loading the rules waits for the event loop.
  EXPECT_EQ(windows.SetupFrm->ComboBox5->count(), 0);

  setup_test::ProcessEvents();
  // Three rules plus a trailing "none" entry. AETIndex=1 selects CT2 at index 1.
  ASSERT_EQ(windows.SetupFrm->ComboBox5->count(), 4);
  EXPECT_EQ(windows.SetupFrm->ComboBox5->itemText(2), "CT3");
  EXPECT_EQ(windows.SetupFrm->ComboBox5->itemText(3), "none");
  EXPECT_EQ(windows.SetupFrm->ComboBox5->currentIndex(), 1);
  EXPECT_EQ(windows.SetupFrm->StringGrid1->rowCount(), 3);
  EXPECT_EQ(windows.SetupFrm->Rules().size(), 3u);
}

TEST(TLumaxoMainFormTest, AboutShowsTheProgramsVersion) {
  // The version given is prefixed with V, and the two lines are separated by \n\r in that order.
  EXPECT_EQ(TLumaxoMainForm::AboutText("12.1.0"), "Lumaxo V12.1.0\n\rDICOM Print Server");
  TempFolder temp;
  SetupWindows windows(Folder(temp), {});
  MessageRecorder messages;
  // The recorder answers the About message, so click() returns at once.
  windows.MainForm->Button2->click();
  ASSERT_EQ(messages.Texts().size(), 1u);
  EXPECT_EQ(messages.Texts()[0], "Lumaxo V" + BuiltVersionString() + "\n\rDICOM Print Server");
}

// Closing reloads the service, which keeps prints in progress; a changed port
// or a failed reload restarts it; when that fails too, the operator is told.
// systemctl is run by its absolute path: the setup program runs as root.
TEST(TLumaxoMainFormTest, EndReloadsTheServiceOrRestartsItAndSaysWhenNeitherWorked) {
  // These must equal the runner's argument vectors element by element, including the absolute path
  // of systemctl.
  const std::vector<std::string> reload = {SystemProgram("systemctl"), "reload",
                                           "Velkora_PrintServer"};
  const std::vector<std::string> restart = {SystemProgram("systemctl"), "restart",
                                            "Velkora_PrintServer"};
  struct Case {
    const char* name;
    bool port_changed;
    int reload_code, restart_code;  // -1: could not run
    std::vector<std::vector<std::string>> runs;
    bool told;
  } cases[] = {
      {"reloaded", false, 0, 0, {reload}, false},
      {"port changed", true, 0, 0, {restart}, false},
      {"reload refused", false, 1, 0, {reload, restart}, false},
      {"nothing worked", false, -1, 5, {reload, restart}, true},
      {"port changed, restart refused", true, 0, 1, {restart}, true},
  };
  // Each case gets its own folder and windows, so nothing carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    test_support::WriteFile(temp.Path() / "printers.txt", "CT1|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
    test_support::WriteFile(temp.Path() / "lumaxo.ini", "[LUMAXO]\nPort=104\n");
    SetupWindows windows(Folder(temp), {});
    // Rules are loaded before closing, so the empty Rules() checked later shows that closing
    // cleared them.
    setup_test::ProcessEvents();
    std::vector<std::vector<std::string>> runs;
    // Replaces running real programs; argv[1] picks the code to return, so reload and restart can
    // fail independently.
    windows.MainForm->SetCommandRunner([&](const std::vector<std::string>& argv) {
      runs.push_back(argv);
      return argv[1] == "reload" ? c.reload_code : c.restart_code;
    });
    // The windows read Port=104 at start; at close the file says 11112, so restart runs in place
    // of reload.
    if (c.port_changed)
      test_support::WriteFile(temp.Path() / "lumaxo.ini", "[LUMAXO]\nPort=11112\n");
    MessageRecorder messages;
    windows.MainForm->show();
    // Button3 closes the main window, and the close runs the commands.
    windows.MainForm->Button3->click();

    EXPECT_FALSE(windows.MainForm->isVisible());
    EXPECT_EQ(runs, c.runs);
    // A message comes only when the last command run failed. In "nothing worked", reload cannot
    // run (-1) and restart returns 5. In the last case, the restart for a changed port returns 1.
    ASSERT_EQ(messages.Texts().size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_NE(messages.Texts()[0].find("could not be reloaded or restarted"), std::string::npos)
          << messages.Texts()[0];
    }
    EXPECT_TRUE(windows.SetupFrm->Rules().empty());
    // A second close does not run the commands again.
    windows.MainForm->close();
    // The count of commands stays at the first close's count.
    EXPECT_EQ(runs.size(), c.runs.size());
  }
}

}  // namespace
}  // namespace lumaxo
