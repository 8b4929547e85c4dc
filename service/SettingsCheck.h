// Checks of the settings an operator can get wrong without the service noticing
// until a film fails: the printer each rule names, AE titles, the PACS section,
// and for "lumaxod --check" also the port, the folders and the PACS itself.
#ifndef LUMAXO_SERVICE_SETTINGSCHECK_H_
#define LUMAXO_SERVICE_SETTINGSCHECK_H_

#include <cstdio>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "config/PrintingRule.h"

namespace lumaxo {

// One result of a check; `text` names the rule or setting concerned.
struct SettingsFinding {
  enum class Kind { kOk, kWarning, kError };
  Kind kind = Kind::kOk;
  std::string text;
};

// What the service start warns about (it still starts): a rule whose printer is
// neither an output name nor a CUPS queue (with the near name meant, "pdf" ->
// "PDF"), a rule the scheduler cannot confirm because it is not reachable, an
// empty AE title, an AE title a later rule repeats, and a rule "PACS" while the
// "PACS" section of `ini_path` lacks AET, IP or PORT, and an AETIndex there that
// names no rule (negative means no default rule and is fine). With `strict`
// (--check), a queue that does not accept jobs or is stopped, a printer that is
// missing and an AETIndex that names no rule are errors, and every rule that
// can print and the default rule get a kOk finding.
std::vector<SettingsFinding> CheckRules(const PrintingRuleList& rules, const std::string& ini_path,
                                        bool strict);

// The "ACCESS" lists as --check reports them: one kOk line per called AE title
// with who may use it, a warning for a list that allows nobody or names a called
// AE title no rule has, an error for an entry that is neither a title nor a
// network. Empty when there are no lists.
std::vector<SettingsFinding> CheckAccess(const AccessList& access, const PrintingRuleList& rules);

// "lumaxod --check": reads "printers.txt" and "lumaxo.ini" of `service_folder`
// (ends with "/") as the service would, checks that the port can be bound, the
// folders written, each rule's printer, and the PACS (C-ECHO) when a rule names
// it. Prints one line per finding ("OK: ", "WARNING: ", "ERROR: ") on `out`.
// Returns 0 when the service would start and every rule can print, else 1.
// Changes nothing but probe files it removes again.
int RunSettingsCheck(const std::string& service_folder, FILE* out);

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_SETTINGSCHECK_H_
