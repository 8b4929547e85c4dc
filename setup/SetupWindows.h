// The four windows of the setup program, created once in this order: main
// window, setup dialog, test print dialog, rule editor, and wired together.
// The dialogs belong to the main window (Qt parents). GUI thread only.
#ifndef LUMAXO_SETUP_SETUPWINDOWS_H_
#define LUMAXO_SETUP_SETUPWINDOWS_H_

#include <memory>
#include <string>
#include <vector>

#include "setup/TLumaxoMainForm.h"
#include "setup/TRuleCfg.h"
#include "setup/TSetupFrm.h"
#include "setup/TTestPrint.h"

namespace lumaxo {

struct SetupWindows {
  // Every file is found in `program_folder` (ending with "/"); `printers` are
  // the installed printers the rule editor and the test print offer.
  SetupWindows(const std::string& program_folder, const std::vector<std::string>& printers);

  std::unique_ptr<TLumaxoMainForm> MainForm;
  TSetupFrm* SetupFrm = nullptr;    // owned by MainForm
  TTestPrint* TestPrint = nullptr;  // owned by MainForm
  TRuleCfg* RuleCfg = nullptr;      // owned by MainForm
};

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_SETUPWINDOWS_H_
