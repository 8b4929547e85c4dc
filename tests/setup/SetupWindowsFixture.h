// The setup program's four windows over a temporary program folder, with the
// rules loaded as after the first event loop pass and a service reload that
// runs nothing.
#ifndef LUMAXO_TESTS_SETUP_SETUPWINDOWSFIXTURE_H_
#define LUMAXO_TESTS_SETUP_SETUPWINDOWSFIXTURE_H_

#include <gtest/gtest.h>

#include <QComboBox>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "setup/SetupWindows.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TestSupport.h"

namespace lumaxo::setup_test {

class SetupWindowsTest : public ::testing::Test {
 protected:
  // Writes the files (an empty text: no file) and opens the windows.
  void Open(const std::string& printers_txt, const std::string& lumaxo_ini,
            const std::vector<std::string>& printers = {"Office_Laser"}) {
    if (!printers_txt.empty()) test_support::WriteFile(Path("printers.txt"), printers_txt);
    if (!lumaxo_ini.empty()) test_support::WriteFile(Path("lumaxo.ini"), lumaxo_ini);
    windows_ = std::make_unique<SetupWindows>(Folder(), printers);
    windows_->MainForm->SetCommandRunner([](const std::vector<std::string>&) { return 0; });
    ProcessEvents();
  }

  std::string Folder() const { return temp_.Path().string() + "/"; }
  std::string Path(const std::string& name) const { return Folder() + name; }
  std::string File(const std::string& name) const { return test_support::ReadFile(Path(name)); }

  TSetupFrm& Dialog() { return *windows_->SetupFrm; }
  TRuleCfg& Editor() { return *windows_->RuleCfg; }

  static QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
  }

  test_support::TempFolder temp_;
  std::unique_ptr<SetupWindows> windows_;
};

}  // namespace lumaxo::setup_test

#endif  // LUMAXO_TESTS_SETUP_SETUPWINDOWSFIXTURE_H_
