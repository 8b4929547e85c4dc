/*
 * Creates the main form first, then the setup dialog under it and the two other dialogs under the
 * setup dialog, and finally hands each form the others it calls.
 */
#include "setup/SetupWindows.h"

namespace lumaxo {

SetupWindows::SetupWindows(const std::string& program_folder,
                           const std::vector<std::string>& printers)
    : MainForm(std::make_unique<TLumaxoMainForm>(program_folder)) {
  SetupFrm = new TSetupFrm(program_folder, MainForm.get());
  TestPrint = new TTestPrint(program_folder, printers, SetupFrm);
  // The rule editor edits the setup dialog's own rule list, so SetupFrm must exist first.
  RuleCfg = new TRuleCfg(SetupFrm->Rules(), printers, SetupFrm);
  MainForm->SetSetupForm(SetupFrm);
  SetupFrm->SetRuleEditor(RuleCfg);
  SetupFrm->SetTestPrint(TestPrint);
}

}  // namespace lumaxo
