#include <gtest/gtest.h>

#include <string>

#include "config/AccessList.h"
#include "config/PrintingRule.h"
#include "platform/IniFile.h"
#include "service/SettingsCheck.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

// Once [ACCESS] is set, a PACS rule whose list admits any calling AE title is
// warned about: what a peer calls itself becomes the Patient's Name of what
// is stored on the PACS.
TEST(SettingsCheckTest, APacsRuleOpenToAnyCallingTitleIsWarnedAbout) {
  test_support::TempFolder folder;
  const auto rules_path = folder.Path() / "printers.txt";
  test_support::WriteFile(rules_path, "FILM|PDF\r\nCTPACS|PACS\r\n");
  PrintingRuleList rules;
  ASSERT_TRUE(LoadPrintingRules(rules, rules_path.string()));
  struct Case {
    const char* access;
    bool warned;
  };
  const Case cases[] = {
      {"", false},                        // no lists: nothing is checked, as before
      {"FILM = CT01\n", true},            // lists, but none for the PACS rule
      {"CTPACS = 10.1.0.0/16\n", true},   // networks only
      {"CTPACS = *\n", true},             // any title
      {"DEFAULT = CT01, MR02\n", false},  // DEFAULT covers it
      {"CTPACS = CT01, 10.1.0.0/16\n", false},
  };
  for (const Case& c : cases) {
    const auto ini = folder.Path() / "lumaxo.ini";
    test_support::WriteFile(ini, std::string("[ACCESS]\n") + c.access);
    const AccessList access = AccessList::Read(IniFile(ini.string()));
    bool warned = false;
    for (const SettingsFinding& finding : CheckAccess(access, rules)) {
      if (finding.text.find("PACS rule \"CTPACS\"") != std::string::npos) {
        EXPECT_EQ(finding.kind, SettingsFinding::Kind::kWarning);
        warned = true;
      }
    }
    EXPECT_EQ(warned, c.warned) << c.access;
  }
}

}  // namespace
}  // namespace lumaxo
