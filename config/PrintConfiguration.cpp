/*
 * Fills a PrintConfiguration from the settings file, taking each missing or out-of-range value
 * from a default-constructed PrintConfiguration, and writes a subset back. The ACCESS and CURVES
 * sections are parsed by AccessList and MeasuredCurves from the same IniFile. The OUTPUTS section
 * becomes a map from upper-cased rule titles to extra outputs, and PACS and DICOMPRINT each get
 * their own spool settings. OutputsOfRule later combines that map with a rule's printer to give
 * the outputs each film goes to.
 */
#include "config/PrintConfiguration.h"

#include <algorithm>
#include <cctype>

#include "config/OutputKind.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"

namespace lumaxo {
namespace {
const char kMain[] = "LUMAXO";
const char kPacs[] = "PACS";
const char kDicomPrint[] = "DICOMPRINT";
const char kOutputs[] = "OUTPUTS";

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Keys are trimmed and upper-cased, so "ct1" and " CT1" share one list and their outputs are
// appended together.
std::map<std::string, std::vector<std::string>> ReadOutputs(const IniFile& ini) {
  std::map<std::string, std::vector<std::string>> outputs;
  for (const std::string& key : ini.Keys(kOutputs)) {
    std::string title = Trimmed(key);
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string value = ini.ReadString(kOutputs, key, "");
    std::vector<std::string>& list = outputs[title];
    size_t start = 0;
    while (start <= value.size()) {
      size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      const std::string output = Trimmed(value.substr(start, comma - start));
      start = comma + 1;
      // Blank items, as in "PDF,,JPEG,", are dropped; order and duplicates are kept at this stage.
      if (!output.empty()) list.push_back(output);
    }
  }
  return outputs;
}

SpoolSettings ReadSpool(const IniFile& ini, const char* section) {
  const SpoolSettings d;
  SpoolSettings spool;
  spool.Spool = ini.ReadBool(section, "Spool", d.Spool);
  spool.RetryHours = ini.ReadInteger(section, "RetryHours", d.RetryHours);
  // Values below 1 fall back to the defaults, so a zero or negative retry interval or size limit
  // is never stored.
  if (spool.RetryHours < 1) spool.RetryHours = d.RetryHours;
  spool.RetrySeconds = ini.ReadInteger(section, "RetrySeconds", d.RetrySeconds);
  if (spool.RetrySeconds < 1) spool.RetrySeconds = d.RetrySeconds;
  spool.SpoolMaxMB = ini.ReadInteger(section, "SpoolMaxMB", d.SpoolMaxMB);
  if (spool.SpoolMaxMB < 1) spool.SpoolMaxMB = d.SpoolMaxMB;
  return spool;
}

// A file setting: relative paths are taken from the settings file's folder.
std::string FileSetting(const IniFile& ini, const char* section, const char* key,
                        const std::string& settings_path) {
  const std::string value = ini.ReadString(section, key, "");
  // Absolute paths and empty values pass unchanged; with settings at "/etc/lumaxo/lumaxo.ini",
  // "certs/a.pem" becomes "/etc/lumaxo/certs/a.pem".
  if (value.empty() || value.front() == '/') return value;
  const size_t slash = settings_path.rfind('/');
  // Without a slash in the settings path, the relative value is kept as written.
  return slash == std::string::npos ? value : settings_path.substr(0, slash + 1) + value;
}
}  // namespace

void ReadConfiguration(PrintConfiguration& config, const std::string& path) {
  const IniFile ini(path);
  // The defaults come from a fresh PrintConfiguration, so each fallback here uses the value the
  // struct declares.
  const PrintConfiguration d;
  config.Port = ini.ReadString(kMain, "Port", d.Port);
  config.BindAddress = ini.ReadString(kMain, "BindAddress", d.BindAddress);
  config.Header = ini.ReadString(kMain, "Header", d.Header);
  config.Footer = ini.ReadString(kMain, "Footer", d.Footer);
  config.AETIndex = ini.ReadInteger(kMain, "AETIndex", d.AETIndex);
  config.LogLevel = ini.ReadInteger(kMain, "LogLevel", d.LogLevel);
  config.HeaderPos = ini.ReadInteger(kMain, "HeaderPos", d.HeaderPos);
  config.FooterPos = ini.ReadInteger(kMain, "FooterPos", d.FooterPos);
  config.Calibration = ini.ReadBool(kMain, "Calibration", d.Calibration);
  config.PresentationLUT = ini.ReadBool(kMain, "PresentationLUT", d.PresentationLUT);
  config.ScaleBar = ini.ReadBool(kMain, "ScaleBar", d.ScaleBar);
  config.EnableHeaders = ini.ReadBool(kMain, "EnableHeaders", d.EnableHeaders);
  config.PrinterStatusFromQueue =
      ini.ReadBool(kMain, "PrinterStatusFromQueue", d.PrinterStatusFromQueue);
  config.PrintJobReports = ini.ReadBool(kMain, "PrintJobReports", d.PrintJobReports);
  config.StandardPrintResponses =
      ini.ReadBool(kMain, "StandardPrintResponses", d.StandardPrintResponses);
  config.AnnotationBoxes = ini.ReadBool(kMain, "AnnotationBoxes", d.AnnotationBoxes);
  config.ImageDir = ini.ReadString(kMain, "ImageDir", "");
  // An empty or missing ImageDir becomes the imagebox folder under the executable's folder, so
  // ImageDir is never empty when the slash check below calls back().
  if (config.ImageDir.empty()) config.ImageDir = ExecutableFolder() + "imagebox/";
  // The folder is used as a prefix of file paths.
  if (config.ImageDir.back() != '/') config.ImageDir += '/';
  // MaxAssociations, MemoryBudgetMB and MaxAssociationsPerAddress are kept as read, even when zero
  // or negative; ListenerLimits::From treats such values as its defaults.
  config.MaxAssociations = ini.ReadInteger(kMain, "MaxAssociations", d.MaxAssociations);
  config.MemoryBudgetMB = ini.ReadInteger(kMain, "MemoryBudgetMB", d.MemoryBudgetMB);
  // Access and Curves are rebuilt from this same file read, so each call replaces the whole list
  // rather than adding to it.
  config.Access = AccessList::Read(ini);
  config.Curves = MeasuredCurves::Read(ini);
  config.MaxAssociationsPerAddress =
      ini.ReadInteger(kMain, "MaxAssociationsPerAddress", d.MaxAssociationsPerAddress);
  config.MaxFilmBoxes = ini.ReadInteger(kMain, "MaxFilmBoxes", d.MaxFilmBoxes);
  // Film box limits of zero or less revert to the defaults, whereas MaxCopies and MaxFilmsPerHour
  // below are stored as read.
  if (config.MaxFilmBoxes <= 0) config.MaxFilmBoxes = d.MaxFilmBoxes;
  config.MaxFilmBoxesPerAssociation =
      ini.ReadInteger(kMain, "MaxFilmBoxesPerAssociation", d.MaxFilmBoxesPerAssociation);
  if (config.MaxFilmBoxesPerAssociation <= 0) {
    config.MaxFilmBoxesPerAssociation = d.MaxFilmBoxesPerAssociation;
  }
  config.MaxCopies = ini.ReadInteger(kMain, "MaxCopies", d.MaxCopies);
  config.MaxFilmsPerHour = ini.ReadInteger(kMain, "MaxFilmsPerHour", d.MaxFilmsPerHour);
  config.MaxLogMBPerDay = ini.ReadInteger(kMain, "MaxLogMBPerDay", d.MaxLogMBPerDay);
  config.LogMinFreeMB = ini.ReadInteger(kMain, "LogMinFreeMB", d.LogMinFreeMB);
  // Only negative log limits revert; 0 is kept as a value of its own.
  if (config.MaxLogMBPerDay < 0) config.MaxLogMBPerDay = d.MaxLogMBPerDay;
  if (config.LogMinFreeMB < 0) config.LogMinFreeMB = d.LogMinFreeMB;
  config.PrintJobTimeout = ini.ReadInteger(kMain, "PrintJobTimeout", d.PrintJobTimeout);
  // A timeout below 1 takes the default instead.
  if (config.PrintJobTimeout < 1) config.PrintJobTimeout = d.PrintJobTimeout;
  config.HistoryDays = ini.ReadInteger(kMain, "HistoryDays", d.HistoryDays);
  // HistoryDays and KeepPrintedFilmsDays accept 0; only negative values revert.
  if (config.HistoryDays < 0) config.HistoryDays = d.HistoryDays;
  config.KeepPrintedFilmsDays =
      ini.ReadInteger(kMain, "KeepPrintedFilmsDays", d.KeepPrintedFilmsDays);
  if (config.KeepPrintedFilmsDays < 0) config.KeepPrintedFilmsDays = d.KeepPrintedFilmsDays;
  config.WebPort = ini.ReadInteger(kMain, "WebPort", d.WebPort);
  // Ports outside 0 to 65535 revert, but 0 itself is kept.
  if (config.WebPort < 0 || config.WebPort > 65535) config.WebPort = d.WebPort;
  config.WebBind = ini.ReadString(kMain, "WebBind", d.WebBind);
  // An empty WebBind, whether missing or written blank, takes the default.
  if (config.WebBind.empty()) config.WebBind = d.WebBind;
  config.WebToken = ini.ReadString(kMain, "WebToken", d.WebToken);
  config.WebHostNames = ini.ReadString(kMain, "WebHostNames", d.WebHostNames);
  config.WebReprint = ini.ReadBool(kMain, "WebReprint", d.WebReprint);
  config.AuditHost = ini.ReadString("AUDIT", "Host", d.AuditHost);
  config.AuditPort = ini.ReadString("AUDIT", "Port", d.AuditPort);
  config.PacsAET = ini.ReadString(kPacs, "AET", d.PacsAET);
  config.PacsIP = ini.ReadString(kPacs, "IP", d.PacsIP);
  config.PacsPort = ini.ReadString(kPacs, "PORT", d.PacsPort);
  config.PacsFormat = ini.ReadInteger(kPacs, "Format", d.PacsFormat);
  config.PacsSpool = ReadSpool(ini, kPacs);
  config.DicomPrintAET = ini.ReadString(kDicomPrint, "AET", d.DicomPrintAET);
  config.DicomPrintIP = ini.ReadString(kDicomPrint, "IP", d.DicomPrintIP);
  config.DicomPrintPort = ini.ReadString(kDicomPrint, "PORT", d.DicomPrintPort);
  config.DicomPrintSpool = ReadSpool(ini, kDicomPrint);
  config.DicomPrintOriginalLayout =
      ini.ReadBool(kDicomPrint, "OriginalLayout", d.DicomPrintOriginalLayout);
  config.Outputs = ReadOutputs(ini);

  // The main TLS file settings must be read before the PACS ones below, because empty PACS values
  // copy them.
  config.TlsPort = ini.ReadString(kMain, "TlsPort", d.TlsPort);
  config.TlsCertificate = FileSetting(ini, kMain, "TlsCertificate", path);
  config.TlsPrivateKey = FileSetting(ini, kMain, "TlsPrivateKey", path);
  config.TlsCACertificates = FileSetting(ini, kMain, "TlsCACertificates", path);
  config.TlsPeerAuthentication =
      ini.ReadString(kMain, "TlsPeerAuthentication", d.TlsPeerAuthentication);
  config.PacsTLS = ini.ReadBool(kPacs, "TLS", d.PacsTLS);
  config.PacsTlsCertificate = FileSetting(ini, kPacs, "TlsCertificate", path);
  config.PacsTlsPrivateKey = FileSetting(ini, kPacs, "TlsPrivateKey", path);
  config.PacsTlsCACertificates = FileSetting(ini, kPacs, "TlsCACertificates", path);
  // Each PACS TLS file left empty borrows the main setting of the same kind, so one certificate
  // can serve both.
  if (config.PacsTlsCertificate.empty()) config.PacsTlsCertificate = config.TlsCertificate;
  if (config.PacsTlsPrivateKey.empty()) config.PacsTlsPrivateKey = config.TlsPrivateKey;
  if (config.PacsTlsCACertificates.empty()) config.PacsTlsCACertificates = config.TlsCACertificates;
  config.PacsTlsPeerAuthentication =
      ini.ReadString(kPacs, "TlsPeerAuthentication", d.PacsTlsPeerAuthentication);
}

std::vector<std::string> OutputsOfRule(const PrintConfiguration& config,
                                       const std::string& rule_ae_title,
                                       const std::string& printer) {
  // The rule's own printer always comes first in the result, even when it is empty.
  std::vector<std::string> outputs = {printer};
  // The title is looked up exactly as passed, while ReadOutputs stored its keys trimmed and
  // upper-cased.
  const auto found = config.Outputs.find(rule_ae_title);
  if (found == config.Outputs.end()) return outputs;
  for (const std::string& output : found->second) {
    // Stored Print files are written by the request handlers, not per film.
    if (OutputOf(output) == OutputKind::kDicom) continue;
    // Duplicates are dropped by exact text: printer "Laser1" with outputs "PDF, Laser1, DICOM,
    // PDF" gives {"Laser1", "PDF"}.
    if (std::find(outputs.begin(), outputs.end(), output) == outputs.end()) {
      outputs.push_back(output);
    }
  }
  return outputs;
}

bool WriteConfiguration(const PrintConfiguration& config, const std::string& path) {
  // Only sixteen keys are written; BindAddress, the limits, and the web, TLS, spool and OUTPUTS
  // settings are not set by this function.
  IniFile ini(path);
  ini.WriteString(kMain, "Port", config.Port);
  ini.WriteInteger(kMain, "AETIndex", config.AETIndex);
  ini.WriteInteger(kMain, "LogLevel", config.LogLevel);
  ini.WriteBool(kMain, "Calibration", config.Calibration);
  ini.WriteBool(kMain, "PresentationLUT", config.PresentationLUT);
  ini.WriteBool(kMain, "ScaleBar", config.ScaleBar);
  ini.WriteBool(kMain, "EnableHeaders", config.EnableHeaders);
  ini.WriteString(kMain, "Header", config.Header);
  ini.WriteString(kMain, "Footer", config.Footer);
  ini.WriteInteger(kMain, "HeaderPos", config.HeaderPos);
  ini.WriteInteger(kMain, "FooterPos", config.FooterPos);
  ini.WriteString(kMain, "ImageDir", config.ImageDir);
  ini.WriteString(kPacs, "AET", config.PacsAET);
  ini.WriteString(kPacs, "IP", config.PacsIP);
  ini.WriteString(kPacs, "PORT", config.PacsPort);
  ini.WriteInteger(kPacs, "Format", config.PacsFormat);
  return ini.UpdateFile();
}

}  // namespace lumaxo
