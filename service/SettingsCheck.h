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

// The rule check of the service start, a reload and "lumaxod --check", one and
// the same with the same severities. Errors: a rule whose printer is neither an
// output name nor a CUPS queue (with the near name meant, "pdf" -> "PDF"; a
// comment line or commas in place of "|" said so), a queue that does not accept
// jobs or is stopped, a scheduler that cannot be asked. Warnings: a blank line,
// an empty AE title, an AE title a later rule repeats, a rule "PACS" while the
// "PACS" section of `ini_path` lacks AET, IP or PORT. An AETIndex there that
// names no rule (negative means no default rule and is fine) is a warning at
// start and reload and an error for --check. With `with_ok` (--check), every
// rule that can print and the default rule also get a kOk finding.
struct RuleCheck {
  std::vector<SettingsFinding> findings;
  // Rules whose printer exists (an output name, or a CUPS queue, stopped or
  // not, or one the scheduler could not be asked about): with none, the
  // settings are refused at start and reload.
  size_t printable = 0;
};
RuleCheck CheckRules(const PrintingRuleList& rules, const std::string& ini_path, bool with_ok);

// The "ACCESS" lists as --check reports them: one kOk line per called AE title
// with who may use it, a warning for a list that allows nobody or names a called
// AE title no rule has, an error for an entry that is neither a title nor a
// network. Empty when there are no lists.
std::vector<SettingsFinding> CheckAccess(const AccessList& access, const PrintingRuleList& rules);

// The "CURVES" section: an error for a curve that cannot be used (the default
// curve of its output prints instead), a warning for one no rule has; with
// `with_ok` (--check) one kOk line per usable curve with its points' range.
// Empty when there are no curves.
std::vector<SettingsFinding> CheckCurves(const MeasuredCurves& curves,
                                         const PrintingRuleList& rules, bool with_ok);

// The TlsPort settings as --check reports them: an error when the files make
// no TLS context (the service would not start), a kOk line with the
// certificate's subject, end of validity and the peer authentication, and the
// findings of CheckTlsFiles (output/TlsSettings.h): warnings for a key others
// may read, files others may change, a certificate expiring within 30 days;
// errors for one expired or not yet valid.
std::vector<SettingsFinding> CheckListenerTls(const PrintConfiguration& config);

// "lumaxod --check": reads "printers.txt" and "lumaxo.ini" of `service_folder`
// (ends with "/") as the service would, checks that the ports can be bound
// (Port, and TlsPort with its files, see CheckListenerTls), the
// folders written, each rule's printer, and the PACS (C-ECHO) when a rule names
// it. Prints one line per finding ("OK: ", "WARNING: ", "ERROR: ") on `out`.
// Returns 0 when the service would start and every rule can print, else 1.
// Changes nothing but probe files it removes again.
int RunSettingsCheck(const std::string& service_folder, FILE* out);

// "lumaxod --echo-pacs AET HOST PORT": one C-ECHO from the calling AE title of
// every PACS send to that PACS, and one line on `out` with its answer (the
// reject's reason in words, and what the PACS must know). Returns 0 when it
// answered status 0, else 1. The setup program's PACS "Test" runs it. The
// PACS section's TLS keys of the settings file `ini_path` (when not empty)
// apply: with TLS=1 the C-ECHO goes over DICOM TLS.
int RunPacsEcho(const std::string& aet, const std::string& host, const std::string& port, FILE* out,
                const std::string& ini_path = "");

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_SETTINGSCHECK_H_
