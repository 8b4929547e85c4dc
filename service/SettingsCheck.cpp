/*
 * Checks printers.txt and lumaxo.ini and turns each check into an OK, warning or error finding.
 * CheckRules walks the rules once, asks CUPS about each queue rule and reads the queue names for
 * near-name hints only on the first unknown printer; it then adds findings on the default rule and
 * the PACS keys, and its count of printable rules decides whether the settings are refused.
 * RunSettingsCheck loads both files, probes ports, folders, free space and TLS files, and appends
 * the findings of CheckRules, CheckAccess and CheckCurves. Only when a rule needs them does it
 * contact the PACS and the film printer, and it prints every finding at the end. RunPacsEcho sends
 * a single C-ECHO and explains a failure through the same WhyNoEcho text.
 */
#include "service/SettingsCheck.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <vector>

#include "config/OutputKind.h"
#include "config/PrintConfiguration.h"
#include "net/EchoSCU.h"
#include "net/Socket.h"
#include "output/FilmPrinterOutput.h"
#include "output/PacsOutput.h"
#include "output/TlsSettings.h"
#include "platform/IniFile.h"
#include "platform/PortNumber.h"
#include "platform/PrinterDevice.h"
#include "platform/PrinterQueueState.h"
#include "platform/WritableFolder.h"

namespace lumaxo {
namespace {

using Kind = SettingsFinding::Kind;

// The outputs in the order the findings name them.
constexpr OutputKind kOutputsAsNamed[] = {OutputKind::kPdf, OutputKind::kJpeg, OutputKind::kDicom,
                                          OutputKind::kPacs, OutputKind::kDicomPrint};
// The list must be as long as kFileOutputs, so an output added there stops the build until it is
// named here too.
static_assert(std::size(kOutputsAsNamed) == std::size(kFileOutputs));

// The output names are offered as near-name candidates alongside the CUPS queues, and they are
// listed in the unknown-printer error.
std::vector<std::string> OutputNames() {
  std::vector<std::string> names;
  for (OutputKind kind : kOutputsAsNamed) names.push_back(OutputName(kind));
  return names;
}

// Builds "a, b, c" by putting a separator before every name but the first; an empty list gives an
// empty string.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}
// A scheduler that does not answer within this must not hold the start.
constexpr int kCupsTimeoutMs = 3000;

// Strips leading and trailing bytes up to and including the space character (blanks and control
// bytes) and lowercases the rest, so " Pdf\n" folds to "pdf".
std::string Folded(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  std::string folded = text.substr(begin, end - begin);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// Levenshtein distance kept in a single row: row[j] holds the cost of matching a[0..i) against
// b[0..j), and `diagonal` keeps the previous row's row[j-1] before it is overwritten. For example,
// "jpg" against "jpeg" gives 1, for one insertion.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three terms are deletion, insertion and substitution (free when the bytes match).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The output or queue name an operator most likely meant: equal but for case
// and blanks, or else at most two edits away from a name of three or more letters.
std::string NearName(const std::string& printer, const std::vector<std::string>& names) {
  const std::string folded = Folded(printer);
  std::string best;
  // Only distances strictly below this are kept, so a name at most two edits away qualifies. On
  // ties the first name in `names` wins.
  size_t best_distance = 3;
  for (const std::string& name : names) {
    const std::string other = Folded(name);
    // An exact match after folding returns at once. Such a match counts even for names shorter
    // than three bytes, so "pdf" gives "PDF".
    if (other == folded) return name;
    // Short names are never matched by distance: two edits would turn almost any two-letter name
    // into another.
    if (folded.size() < 3 || other.size() < 3) continue;
    const size_t distance = EditDistance(folded, other);
    if (distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

// Rules are numbered from 1 for the operator, so index 0 reads "rule 1".
std::string RuleName(size_t index, const PrintingRule& rule) {
  std::string name = "rule " + std::to_string(index + 1);
  if (!rule.AETitle.empty()) name += " (AE title \"" + rule.AETitle + "\")";
  return name;
}

void Add(std::vector<SettingsFinding>& findings, Kind kind, std::string text) {
  findings.push_back({kind, std::move(text)});
}

// The [PACS] keys a rule "PACS" needs, missing from `ini_path`, as "AET, PORT".
std::string MissingPacsKeys(const std::string& ini_path) {
  // The default "\x01" is passed to tell an absent key from one set to an empty value. Only keys
  // that come back with that default are reported as missing.
  const IniFile ini(ini_path);
  std::string missing;
  for (const char* key : {"AET", "IP", "PORT"}) {
    if (ini.ReadString("PACS", key, "\x01") != "\x01") continue;
    if (!missing.empty()) missing += ", ";
    missing += key;
  }
  return missing;
}

// AETIndex picks the rule of every called AE title without a rule of its own;
// one past the rules turns each such association away.
void CheckDefaultRule(std::vector<SettingsFinding>& findings, const PrintingRuleList& rules,
                      const std::string& ini_path, bool strict) {
  PrintConfiguration config;
  // The configuration is read again here rather than passed in, so CheckRules depends only on the
  // file path.
  ReadConfiguration(config, ini_path);
  const int32_t index = config.AETIndex;
  const std::string setting = "AETIndex=" + std::to_string(index);
  // A negative index means there is no default rule and is accepted. With 3 rules, AETIndex=3
  // fails this test, and the message offers 0 to 2 or -1.
  if (index >= 0 && static_cast<size_t>(index) >= rules.size()) {
    // The same setting is a warning at start and reload but an error for --check, as the header
    // describes.
    Add(findings, strict ? Kind::kError : Kind::kWarning,
        setting + " in lumaxo.ini names no rule (printers.txt has " + std::to_string(rules.size()) +
            "): a called AE title without a rule of its own is refused; pick the \"Default "
            "AET\" in lumaxocfg, or set AETIndex from 0 to " +
            std::to_string(static_cast<int64_t>(rules.size()) - 1) + ", or -1 for none");
  } else if (strict) {
    // This OK line is added only under --check. It calls rules[index] only after the first branch
    // has ruled out an index past the end.
    Add(findings, Kind::kOk,
        setting + (index < 0 ? ": a called AE title without a rule of its own is refused"
                             : ": a called AE title without a rule of its own prints by " +
                                   RuleName(static_cast<size_t>(index), rules[index])));
  }
}

// Room for films: a film file (PDF or JPEG of a page up to the largest raster)
// stays well under the first figure; under the second a busy day can fill the disk.
constexpr uint64_t kOneFilmBytes = 64ull << 20;
// Both figures are in bytes: 64 MiB for one film and 1 GiB for the low-space warning. They are
// shifted right by 20 when shown in MB.
constexpr uint64_t kLowSpaceBytes = 1ull << 30;

// The free space of the file system holding `folder` (or its nearest existing
// parent) for `what`: an error when one film cannot fit, a warning when low.
void CheckFreeSpace(std::vector<SettingsFinding>& findings, std::string folder,
                    const std::string& what) {
  std::error_code error;
  // Walks up to the nearest existing directory, because statvfs needs an existing path. A folder
  // not yet made is measured on the file system that will hold it.
  while (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    folder = std::filesystem::path(folder).parent_path().string();
  }
  struct statvfs fs {};
  // If no directory is left, or statvfs fails, no finding is added.
  if (folder.empty() || ::statvfs(folder.c_str(), &fs) != 0) return;  // the folder check says why
  // f_bavail counts the blocks an unprivileged process may use, and f_frsize is the block size.
  // With 500 MiB free the result is below kLowSpaceBytes, so a warning is added.
  const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  const std::string free_text = std::to_string(free_bytes >> 20) + " MB free in " + folder;
  if (free_bytes < kOneFilmBytes) {
    Add(findings, Kind::kError,
        what + ": only " + free_text + ", not room for one film (" +
            std::to_string(kOneFilmBytes >> 20) + " MB): every film would fail");
  } else if (free_bytes < kLowSpaceBytes) {
    Add(findings, Kind::kWarning,
        what + ": only " + free_text + " (under " + std::to_string(kLowSpaceBytes >> 20) +
            " MB): clear old films");
  } else {
    Add(findings, Kind::kOk, what + ": " + free_text);
  }
}

// True when the print service answers a C-ECHO on `port` of this host, called
// by a title it serves (the first rule's; any title is accepted).
bool AnswersAsThisService(uint16_t port, const PrintingRuleList& rules,
                          const std::string& address) {
  // Falls back to "LUMAXO" when the first rule has no title or there are no rules.
  const std::string called =
      rules.empty() || rules[0].AETitle.empty() ? "LUMAXO" : rules[0].AETitle;
  // An unspecified address is reached through the loopback of its kind.
  const std::string host =
      address.empty() || address == "0.0.0.0" ? "127.0.0.1" : (address == "::" ? "::1" : address);
  // Succeeds only if something on the port completes a DICOM C-ECHO. A port held by an unrelated
  // program therefore does not count as the service.
  return EchoSCU("LUMAXOCHECK", called, host, std::to_string(port), 3);
}

// Why the PACS did not answer (`answer` as EchoSCU gave it): a reject in the
// PACS's own words, else a plain connection tells a closed port or an unknown
// host apart from a refused C-ECHO.
std::string WhyNoEcho(const PrintConfiguration& config, const std::string& answer) {
  // Every explanation ends with the AE titles the PACS must know: this service's calling title and
  // the configured PACS title.
  const std::string must_know = "the PACS must accept the calling AE title \"" +
                                std::string(kPacsCallingAE) + "\" and be called \"" +
                                config.PacsAET + "\"";
  // rfind with position 0 is a prefix test, so a rejected association is reported in the PACS's
  // own words.
  if (answer.rfind("the association was rejected", 0) == 0) return answer + "; " + must_know;
  // A plain TCP connect tells a network or port problem apart from a DICOM-level refusal. With no
  // connection, the system error text is added when one was recorded.
  Socket probe;
  probe.SetTimeOut(10);
  if (!probe.Connect(config.PacsIP, config.PacsPort)) {
    const int error = probe.LastError();
    return "no connection" + (error > 0 ? std::string(" (") + std::strerror(error) + ")" : "");
  }
  // The port is open here, so with TLS a failed handshake or an unanswered echo are both possible,
  // and the message names both.
  if (config.PacsTLS) {
    return "no DICOM TLS association, or the C-ECHO was not answered (" + answer +
           "): the PACS must take DICOM TLS on that port and trust this service's certificate, "
           "its certificate must come from [PACS] TlsCACertificates; " +
           must_know;
  }
  return "the C-ECHO was not answered (" + answer + "); " + must_know;
}

}  // namespace

RuleCheck CheckRules(const PrintingRuleList& rules, const std::string& ini_path, bool with_ok) {
  RuleCheck check;
  std::vector<SettingsFinding>& findings = check.findings;
  const bool strict = with_ok;  // only the default rule's severity differs for --check
  const Kind failure = Kind::kError;
  // Maps each AE title to its last rule. Because a later rule wins, an earlier rule whose title
  // maps elsewhere is reported as overridden.
  std::map<std::string, size_t> last_with_title;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (!rules[i].AETitle.empty()) last_with_title[rules[i].AETitle] = i;
  }
  std::vector<std::string> queues;  // looked up once, when a name needs a near match
  bool queues_read = false;
  std::vector<size_t> unchecked;  // rules whose queue the scheduler could not tell about
  bool names_pacs = false;

  // Each rule gets at most one printer finding, since every failing branch ends with `continue`.
  // Only rules counted in `printable` keep the service startable.
  for (size_t i = 0; i < rules.size(); ++i) {
    const PrintingRule& rule = rules[i];
    const std::string name = RuleName(i, rule);
    // A blank line is neither counted as printable nor checked further.
    if (rule.AETitle.empty() && rule.Printer.empty()) {
      Add(findings, Kind::kWarning,
          name + " is a blank line of printers.txt: it prints nowhere, yet counts for AETIndex");
      continue;
    }
    if (rule.AETitle.empty()) {
      Add(findings, Kind::kWarning,
          name + " has an empty AE title: no called AE title selects it, only AETIndex");
    } else if (last_with_title[rule.AETitle] != i) {
      Add(findings, Kind::kWarning,
          name + " is overridden: rule " + std::to_string(last_with_title[rule.AETitle] + 1) +
              " has the same AE title and is the one used");
    }
    if (OutputOf(rule.Printer) == OutputKind::kPacs) names_pacs = true;
    // Output names such as PDF or PACS print without CUPS, so they count as printable at once.
    if (!PrintsOnCupsQueue(rule.Printer)) {
      ++check.printable;
      if (with_ok) Add(findings, Kind::kOk, name + " saves films as " + rule.Printer);
      continue;
    }
    // What a hand-edited file most often gets wrong: the reader knows no
    // comments and no other separator.
    if (rule.Printer.empty() && !rule.AETitle.empty()) {
      const bool comment = rule.AETitle[0] == '#' || rule.AETitle[0] == ';';
      Add(findings, failure,
          name +
              (comment ? " is a comment line, but printers.txt has no comments: delete it"
               : rule.AETitle.find(',') != std::string::npos
                   ? " holds commas, but the fields of a rule are separated by \"|\""
                   : " names no printer") +
              "; it cannot print");
      continue;
    }
    // The timeout keeps an unresponsive scheduler from holding up the service start.
    const PrinterQueueState queue = QueryPrinterQueueState(rule.Printer, kCupsTimeoutMs);
    if (queue.answer == PrinterQueueState::Answer::kNoScheduler) {
      ++check.printable;  // it may well print once the scheduler is up
      // Rules that could not be checked are gathered for one summary finding after the loop,
      // instead of one finding per rule.
      unchecked.push_back(i);
      continue;
    }
    if (queue.answer == PrinterQueueState::Answer::kNoSuchQueue) {
      // Queue names are read at most once, and only when some rule names an unknown queue. The
      // output names go first, so they win a tie in NearName.
      if (!queues_read) {
        queues = PrinterDevice::PrinterNames();
        const std::vector<std::string> outputs = OutputNames();
        queues.insert(queues.begin(), outputs.begin(), outputs.end());
        queues_read = true;
      }
      const std::string near = NearName(rule.Printer, queues);
      Add(findings, failure,
          name + ": printer \"" + rule.Printer + "\" is neither an output name (" +
              Joined(OutputNames()) + ") nor a CUPS queue" +
              (near.empty() ? "" : "; did you mean \"" + near + "\"?"));
      continue;
    }
    ++check.printable;  // the queue exists: it may be opened again before a film comes
    const bool stopped = queue.state == 5;
    // A stopped queue or one refusing jobs is already counted as printable. It is still an error
    // so that the operator opens it.
    if (!queue.accepting || stopped) {
      std::string reasons;
      for (const std::string& reason : queue.reasons) {
        reasons += (reasons.empty() ? "" : ", ") + reason;
      }
      Add(findings, failure,
          name + ": CUPS queue \"" + rule.Printer + "\" " +
              (!queue.accepting ? "does not accept jobs" : "is stopped") +
              (reasons.empty() ? "" : " (" + reasons + ")") + " (cupsaccept/cupsenable " +
              rule.Printer + " opens it)");
      continue;
    }
    if (with_ok) Add(findings, Kind::kOk, name + " prints on CUPS queue \"" + rule.Printer + "\"");
  }
  // With rules 2 and 4 unchecked, the message reads "the printers of rules 2, 4 cannot be
  // checked".
  if (!unchecked.empty()) {
    std::string list;
    for (size_t i : unchecked) list += (list.empty() ? "" : ", ") + std::to_string(i + 1);
    Add(findings, failure,
        std::string("the CUPS scheduler is not reachable: the printer") +
            (unchecked.size() > 1 ? "s of rules " : " of rule ") + list + " cannot be checked");
  }
  // Runs after the loop so that its finding follows the per-rule ones.
  CheckDefaultRule(findings, rules, ini_path, strict);
  // The PACS keys are checked only when some rule sends to the PACS.
  if (names_pacs) {
    const std::string missing = MissingPacsKeys(ini_path);
    if (!missing.empty()) {
      Add(findings, Kind::kWarning,
          "a rule sends films to the PACS, but the [PACS] section of lumaxo.ini lacks " + missing +
              ": the defaults are used");
    }
  }
  // With no rules at all, this finding is not added here: RunSettingsCheck reports an empty
  // printers.txt on its own.
  if (!rules.empty() && check.printable == 0) {
    Add(findings, Kind::kError,
        "no rule of printers.txt can print: the service would not start, a reload is refused");
  }
  return check;
}

std::vector<SettingsFinding> CheckCurves(const MeasuredCurves& curves,
                                         const PrintingRuleList& rules, bool with_ok) {
  using Kind = SettingsFinding::Kind;
  std::vector<SettingsFinding> findings;
  for (const MeasuredCurve& curve : curves.Entries()) {
    const std::string who = "[CURVES] " + curve.rule_ae + ": ";
    // A curve with a problem is reported without checking for its rule, because it will not be
    // used anyway.
    if (!curve.problem.empty()) {
      findings.push_back({Kind::kError, who + curve.problem +
                                            "; presentation LUTs print through the output's "
                                            "default curve"});
      continue;
    }
    // The curve is matched to rules by exact AE title, so a differently cased title counts as
    // having no rule.
    const bool has_rule = std::any_of(rules.begin(), rules.end(), [&](const PrintingRule& rule) {
      return rule.AETitle == curve.rule_ae;
    });
    if (!has_rule) {
      findings.push_back({Kind::kWarning, who + "no rule of printers.txt has this AE title"});
    } else if (with_ok) {
      char range[96];
      // The range is printed from the last point's value to the first's.
      std::snprintf(range, sizeof range, "%zu measured steps, %.2f to %.2f OD", curve.points.size(),
                    curve.points.back().second, curve.points.front().second);
      findings.push_back({Kind::kOk, who + range});
    }
  }
  return findings;
}

std::vector<SettingsFinding> CheckAccess(const AccessList& access, const PrintingRuleList& rules) {
  using Kind = SettingsFinding::Kind;
  std::vector<SettingsFinding> findings;
  // Without any [ACCESS] lists, nothing is reported at all.
  if (!access.Configured()) return findings;
  auto join = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
  };
  for (const AccessEntry& entry : access.Entries()) {
    std::vector<std::string> networks;
    for (const Network& network : entry.networks) networks.push_back(network.Text());
    const std::string who = "[ACCESS] " + entry.called_ae + ": ";
    // An entry with neither titles nor networks is a warning, not an error.
    if (entry.calling_titles.empty() && entry.networks.empty()) {
      findings.push_back({Kind::kWarning, who + "lists nobody, so nobody may print through it"});
    } else {
      findings.push_back(
          {Kind::kOk,
           who + "calling AE titles " +
               (entry.calling_titles.empty() ? std::string("any") : join(entry.calling_titles)) +
               "; networks " + (networks.empty() ? std::string("any") : join(networks))});
    }
    if (!entry.unreadable.empty()) {
      findings.push_back({Kind::kError, who + "neither an AE title nor a network (a.b.c.d/n): " +
                                            join(entry.unreadable)});
    }
    // "DEFAULT" needs no rule of its own, so it is never reported as unmatched.
    const bool has_rule = entry.called_ae == "DEFAULT" ||
                          std::any_of(rules.begin(), rules.end(), [&](const PrintingRule& rule) {
                            return rule.AETitle == entry.called_ae;
                          });
    if (!has_rule) {
      findings.push_back({Kind::kWarning, who + "no rule has this AE title"});
    }
  }
  // What a peer calls itself becomes the Patient's Name of what a PACS rule
  // stores under the service's own AE title: such a rule wants its callers
  // listed.
  for (const PrintingRule& rule : rules) {
    if (OutputOf(rule.Printer) != OutputKind::kPacs) continue;
    const AccessEntry* entry = access.EntryFor(rule.AETitle);
    // A missing entry, an empty title list or a "*" title all mean that any calling title is
    // accepted.
    const bool any_title = entry == nullptr || entry->calling_titles.empty() ||
                           std::find(entry->calling_titles.begin(), entry->calling_titles.end(),
                                     "*") != entry->calling_titles.end();
    if (any_title) {
      findings.push_back(
          {Kind::kWarning, "[ACCESS] lists no calling AE titles for the PACS rule \"" +
                               rule.AETitle +
                               "\": whatever title a peer gives becomes the Patient's Name "
                               "of what is stored on the PACS; list the modalities for it"});
    }
  }
  return findings;
}

std::vector<SettingsFinding> CheckListenerTls(const PrintConfiguration& config) {
  std::vector<SettingsFinding> findings;
  std::string error;
  TlsOptions options;
  // If the options cannot be built or the context cannot be made, only this error is reported. The
  // file checks below would repeat what already failed.
  if (!ListenerTlsOptions(config, &options, &error) || !ListenerTlsContext(config, &error)) {
    findings.push_back({Kind::kError, "DICOM TLS: " + error + ": the service would not start"});
    return findings;
  }
  CertificateValidity validity;
  // If the certificate's validity cannot be read, no OK line is added, but CheckTlsFiles below
  // still reports on the files.
  if (ReadCertificateValidity(options.certificate_file, &validity, &error)) {
    const time_t until = std::chrono::system_clock::to_time_t(validity.not_after);
    tm parts{};
    // The end date is shown in UTC as YYYY-MM-DD.
    gmtime_r(&until, &parts);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &parts);
    findings.push_back({Kind::kOk, "DICOM TLS: certificate " + validity.subject + " until " + day +
                                       ", peer authentication " +
                                       TlsPeerAuthenticationName(options.peer_authentication)});
  }
  for (const TlsFileFinding& finding :
       CheckTlsFiles(options, "", std::chrono::system_clock::now(), kCertificateWarning)) {
    findings.push_back({finding.error ? Kind::kError : Kind::kWarning, finding.text});
  }
  return findings;
}

int RunSettingsCheck(const std::string& service_folder, FILE* out) {
  std::vector<SettingsFinding> findings;
  // Paths are joined by plain concatenation, so `service_folder` must end with "/".
  const std::string rules_path = service_folder + "printers.txt";
  const std::string ini_path = service_folder + "lumaxo.ini";

  PrintingRuleList rules;
  // Even with the rules missing, the remaining checks run, so one pass shows every problem.
  if (!LoadPrintingRules(rules, rules_path)) {
    Add(findings, Kind::kError, rules_path + " is missing: the service would not start");
  } else if (rules.empty()) {
    Add(findings, Kind::kError, rules_path + " has no rules: the service would not start");
  } else {
    Add(findings, Kind::kOk, rules_path + ": " + std::to_string(rules.size()) + " rules");
  }
  if (!std::filesystem::exists(ini_path)) {
    Add(findings, Kind::kWarning, ini_path + " is missing: every setting takes its default");
  }
  PrintConfiguration config;
  ReadConfiguration(config, ini_path);

  std::string reason;
  std::vector<std::string> addresses;
  // A bad BindAddress also turns off the port probes, because check_port returns before binding
  // when `addresses_read` is false.
  const bool addresses_read = ParseBindAddresses(config.BindAddress, addresses, reason);
  if (!addresses_read) {
    Add(findings, Kind::kError, "BindAddress=" + config.BindAddress + ": " + reason);
  } else if (!addresses.empty()) {
    std::string listed;
    for (const std::string& address : addresses) listed += (listed.empty() ? "" : ", ") + address;
    Add(findings, Kind::kOk, "listening only on " + listed);
  }
  if (addresses.empty()) addresses.emplace_back();  // every IPv4 address
  // Whether the port can be listened on at each address; in use by this
  // service, running, counts as fine (`in_use_by_service` tells it).
  bool service_running = false;
  // Each address gets its own finding: OK if the port can be bound, a warning for a privileged
  // port when not root, OK if the service already holds it, else an error.
  auto check_port =
      [&](const std::string& key, const std::string& text, const std::string& what,
          const std::function<bool(uint16_t, const std::string&)>& in_use_by_service) {
        const uint16_t port = ParsePortSetting(text, reason);
        // ParsePortSetting returns 0 for a setting it cannot use, and `reason` then says why.
        if (port == 0) {
          Add(findings, Kind::kError, key + "=" + text + " " + reason);
          return;
        }
        if (!addresses_read) return;
        int error = 0;
        for (const std::string& address : addresses) {
          const std::string where =
              what + std::to_string(port) + (address.empty() ? "" : " on " + address);
          if (CanListenOn(port, error, address)) {
            Add(findings, Kind::kOk, where + " can be opened");
          } else if (error == EACCES && port < 1024 && ::geteuid() != 0) {
            Add(findings, Kind::kWarning,
                where +
                    " needs root or CAP_NET_BIND_SERVICE, which the installed unit grants: not "
                    "checked as this user");
          } else if (error == EADDRINUSE && in_use_by_service(port, address)) {
            // The check runs beside the service: its own port is in use, as it should be.
            Add(findings, Kind::kOk,
                where +
                    " is in use by a DICOM service that answers a C-ECHO on it: taken to be this "
                    "service, running");
          } else {
            Add(findings, Kind::kError,
                where + " cannot be opened: " + std::strerror(error) +
                    (error == EADDRINUSE ? " (is the service running already?)" : "") +
                    (error == EADDRNOTAVAIL ? " (no interface of this host has that address)"
                                            : ""));
          }
        }
      };
  // Port=0 turns the plain port off only when TLS is on; otherwise it goes to ParsePortSetting
  // like any other value.
  if (config.TlsEnabled() && config.Port == "0") {
    Add(findings, Kind::kOk, "Port=0: no plain DICOM port, DICOM TLS only");
  } else {
    // The plain port is probed first, because this lambda sets `service_running`, and the TlsPort
    // probe below reuses it.
    check_port("Port", config.Port, "port ", [&](uint16_t port, const std::string& address) {
      service_running = AnswersAsThisService(port, rules, address);
      return service_running;
    });
  }
  if (config.TlsEnabled()) {
    // The TLS port cannot answer a plain C-ECHO: the plain port's answer counts.
    check_port("TlsPort", config.TlsPort, "DICOM TLS port ",
               [&](uint16_t, const std::string&) { return service_running; });
    for (SettingsFinding& finding : CheckListenerTls(config)) findings.push_back(finding);
  }

  // The service makes logs/, messages/ and filmbox/ when missing: then the
  // service folder itself must take them.
  auto check_folder = [&](const std::string& folder, const std::string& what) {
    // A folder that does not exist yet is probed through the service folder, which must then be
    // able to create it.
    const bool exists = std::filesystem::is_directory(folder);
    const std::string probed = exists ? folder : service_folder;
    if (FolderTakesFiles(probed, false, reason)) {
      Add(findings, Kind::kOk, what + " can be written in " + folder);
    } else {
      Add(findings, Kind::kError,
          what + " cannot be written in " + folder + (exists ? "" : " (missing; " + probed) +
              (exists ? ": " : " cannot take it: ") + reason + (exists ? "" : ")"));
    }
  };
  check_folder(service_folder + "logs/", "the day log");
  check_folder(service_folder + "filmbox/", "film files");
  // Free space is measured even if filmbox/ is missing, through its nearest existing parent.
  CheckFreeSpace(findings, service_folder + "filmbox/", "film files");
  const bool names_dicom = std::any_of(rules.begin(), rules.end(), [](const PrintingRule& r) {
    return OutputOf(r.Printer) == OutputKind::kDicom;
  });
  if (names_dicom) {
    std::string image_dir = config.ImageDir;
    // A missing image folder is probed through its nearest existing parent. The reported path is
    // still the configured one.
    if (!std::filesystem::is_directory(image_dir)) {
      // Made with its parents when the first study is stored.
      image_dir = std::filesystem::path(image_dir).parent_path().string();
      while (!image_dir.empty() && !std::filesystem::is_directory(image_dir)) {
        image_dir = std::filesystem::path(image_dir).parent_path().string();
      }
    }
    if (FolderTakesFiles(image_dir, false, reason)) {
      Add(findings, Kind::kOk, "DICOM print files can be written in " + config.ImageDir);
    } else {
      Add(findings, Kind::kError,
          "DICOM print files cannot be written in " + config.ImageDir + ": " + reason);
    }
    CheckFreeSpace(findings, config.ImageDir, "DICOM print files");
  }

  // The rule check runs with `with_ok`, which also makes the default-rule finding an error, as
  // --check needs.
  for (SettingsFinding& finding : CheckRules(rules, ini_path, true).findings) {
    findings.push_back(std::move(finding));
  }

  // Access and curve findings come after the rule findings, so the output keeps this order.
  for (SettingsFinding& finding : CheckAccess(config.Access, rules)) {
    findings.push_back(std::move(finding));
  }
  for (SettingsFinding& finding : CheckCurves(config.Curves, rules, true)) {
    findings.push_back(std::move(finding));
  }

  const bool names_pacs = std::any_of(rules.begin(), rules.end(), [](const PrintingRule& r) {
    return OutputOf(r.Printer) == OutputKind::kPacs;
  });
  if (names_pacs) {
    const std::string pacs =
        "the PACS \"" + config.PacsAET + "\" at " + config.PacsIP + ":" + config.PacsPort;
    std::string answer;
    // The destination is built from the configuration first. A TLS setup error is reported before
    // any C-ECHO is attempted.
    const PacsOutput pacs_output = PacsOutput::From(config);
    const PacsDestination& destination = pacs_output.Destination();
    // The TLS file findings are reported even if the TLS setup itself failed, to say which file is
    // at fault.
    if (config.PacsTLS) {
      TlsOptions options;
      std::string ignored;
      PacsTlsOptions(config, &options, &ignored);
      for (const TlsFileFinding& finding : CheckTlsFiles(
               options, "[PACS]", std::chrono::system_clock::now(), kCertificateWarning)) {
        Add(findings, finding.error ? Kind::kError : Kind::kWarning, finding.text);
      }
    }
    if (!destination.tls_error.empty()) {
      Add(findings, Kind::kError,
          pacs + ": DICOM TLS: " + destination.tls_error + ": no film can be sent there");
    } else if (pacs_output.Echo(10, &answer)) {
      Add(findings, Kind::kOk,
          pacs + " answers a C-ECHO from the calling AE title \"" + kPacsCallingAE + "\"" +
              (destination.tls ? " over DICOM TLS" : ""));
    } else {
      Add(findings, Kind::kError, pacs + " does not answer a C-ECHO: " + WhyNoEcho(config, answer));
    }
  }

  // A film printer is asked as each film will ask it: an N-GET of its Printer.
  const bool names_film_printer =
      std::any_of(rules.begin(), rules.end(), [&config](const PrintingRule& r) {
        // Asks OutputsOfRule rather than matching rule.Printer, so a rule whose configuration
        // leads to the film printer also counts.
        for (const std::string& output : OutputsOfRule(config, r.AETitle, r.Printer)) {
          if (OutputOf(output) == OutputKind::kDicomPrint) return true;
        }
        return false;
      });
  if (names_film_printer) {
    const FilmPrinterOutput film_printer = FilmPrinterOutput::From(config);
    const FilmPrinterDestination& printer = film_printer.Destination();
    const std::string named =
        "the film printer \"" + printer.aet + "\" at " + printer.ip + ":" + printer.port;
    std::string status, info;
    // Any status other than "NORMAL" is a warning: the printer answers, but may not print.
    if (film_printer.QueryStatus(10, &status, &info)) {
      Add(findings, status == "NORMAL" ? Kind::kOk : Kind::kWarning,
          named + " answers from the calling AE title \"" + kPacsCallingAE + "\": Printer Status " +
              status + ", " + info);
    } else {
      Add(findings, Kind::kError,
          named + " does not answer an N-GET of its Printer from the calling AE title \"" +
              kPacsCallingAE + "\" (not running, or refusing that title)");
    }
  }

  // A single error fails the check. Warnings alone still return 0.
  bool failed = false;
  for (const SettingsFinding& finding : findings) {
    const char* label = finding.kind == Kind::kOk        ? "OK: "
                        : finding.kind == Kind::kWarning ? "WARNING: "
                                                         : "ERROR: ";
    failed = failed || finding.kind == Kind::kError;
    std::fprintf(out, "%s%s\n", label, finding.text.c_str());
  }
  std::fprintf(out, "%s\n",
               failed ? "lumaxod --check: the settings have errors"
                      : "lumaxod --check: the service would start and every rule can print");
  // The exit code lets scripts and the setup program test the result without parsing the text.
  return failed ? 1 : 0;
}

int RunPacsEcho(const std::string& aet, const std::string& host, const std::string& port, FILE* out,
                const std::string& ini_path) {
  PrintConfiguration config;
  // The file is read only for its other settings, such as the PACS TLS keys. The three arguments
  // always override the PACS title and address.
  if (!ini_path.empty()) ReadConfiguration(config, ini_path);
  config.PacsAET = aet;
  config.PacsIP = host;
  config.PacsPort = port;
  const std::string pacs = "the PACS \"" + aet + "\" at " + host + ":" + port;
  const PacsOutput pacs_output = PacsOutput::From(config);
  const PacsDestination& destination = pacs_output.Destination();
  // A TLS setup error returns 1 before any network contact.
  if (!destination.tls_error.empty()) {
    std::fprintf(out, "ERROR: %s: DICOM TLS: %s\n", pacs.c_str(), destination.tls_error.c_str());
    return 1;
  }
  std::string answer;
  // On success, `answer` is printed beside the OK line. On failure, WhyNoEcho turns it into an
  // explanation.
  const bool answered = pacs_output.Echo(10, &answer);
  if (answered) {
    std::fprintf(out, "OK: %s answers a C-ECHO from the calling AE title \"%s\" (%s)\n",
                 pacs.c_str(), kPacsCallingAE, answer.c_str());
  } else {
    std::fprintf(out, "ERROR: %s does not answer a C-ECHO: %s\n", pacs.c_str(),
                 WhyNoEcho(config, answer).c_str());
  }
  return answered ? 0 : 1;
}

}  // namespace lumaxo
