// Printing rules: one line of "printers.txt" per rule, eleven fields joined by "|":
//   AE title|printer|paper|TRUE or FALSE|gamma|contrast|saturation|filter|colour|border|empty
//
// Field names are upper camel case, public. A default-constructed rule has every
// field empty/0/false, like the rule of a blank line; MakeEditorDefaultRule gives
// the rule editor's defaults. The rule list is read at service start and at each
// reload, and a list once read is never changed (a reload makes a new one): a
// const list may be shared by any number of threads. All functions are
// thread-safe.
#ifndef LUMAXO_CONFIG_PRINTINGRULE_H_
#define LUMAXO_CONFIG_PRINTINGRULE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumaxo {

struct PrintingRule {
  std::string AETitle;     // trimmed, upper case
  std::string Printer;     // printer name or "JPEG", "PDF", "DICOM", "PACS"
  int32_t PaperSize = 0;   // 0 CLIENT, 1 A4, 2 LETTER, 3 A3, 4 TABLOID, 5 LEGAL, 6 A5, 7 A6, 8 A3+
  bool TrueSize = false;   // print images at their true physical size
  int32_t Gamma = 0;       // gamma = Gamma / 10 + 0.1 (9 is 1.00)
  int32_t Contrast = 0;    // contrast = 10 - Contrast
  int32_t Saturation = 0;  // saturation = 10 - Saturation
  int32_t Filter = 0;      // 0 none, 1 sharpen, 2 smooth
  int32_t ColorPrinting = 0;    // 0 CLIENT, 1 COLOR, 2 BLACK&WHITE, 3 DRIVER
  int32_t BorderColor = 0;      // 0 CLIENT, 1 WHITE, 2 BLACK
  int32_t EmptyImageColor = 0;  // 0 CLIENT, 1 WHITE, 2 BLACK

  bool operator==(const PrintingRule&) const = default;
};

using PrintingRuleList = std::vector<PrintingRule>;

// A rule for `ae_title` and `printer` with the rule editor's defaults
// (paper CLIENT, no true size, gamma 9, contrast 10, saturation 10, the rest 0).
PrintingRule MakeEditorDefaultRule(const std::string& ae_title, const std::string& printer);

// The n-th field (from 1) of `text` split at `separator`. A missing field is
// empty; the last field runs to the end of the text. n < 1 or an empty
// separator with n > 1 gives the empty text.
std::string GetField(const std::string& text, int n, const std::string& separator);

// Parses one line. Field 1 is trimmed of bytes up to 32 and upper-cased (ASCII);
// numbers are decimal, 0 when empty, not a number or out of 32-bit range; the
// boolean is true only for exactly "TRUE". Never fails.
PrintingRule ParseRule(const std::string& line);

// The line of `rule` (no line end); ParseRule(FormatRule(r)) == r for a rule
// whose texts hold no "|" or line ends and whose AE title is trimmed upper case.
std::string FormatRule(const PrintingRule& rule);

// Appends one rule per line of the file at `path` (blank lines included; CR LF,
// LF or a bare CR end a line; a last line without a line end counts). Returns
// false, leaving `rules` unchanged, when the file cannot be opened.
bool LoadPrintingRules(PrintingRuleList& rules, const std::string& path);

// Replaces the file at `path` as a whole (WriteTextFile) with one FormatRule
// line per rule, each ended by the line end the file's first line had (CR LF,
// LF or a bare CR; LF for a new or empty file or one line without an end).
// Returns false when the file cannot be written; the file then stays as it was.
bool SavePrintingRules(const PrintingRuleList& rules, const std::string& path);

// The rule for a film session: the last rule whose AE title equals the called
// AE title (trimmed of bytes up to 32; compared byte for byte); otherwise the
// rule at `aet_index`, or none when that position does not exist (a negative
// `aet_index`: no default rule). The result is a copy.
std::optional<PrintingRule> FindRule(const std::string& called_ae_title,
                                     const PrintingRuleList& rules, int32_t aet_index);

}  // namespace lumaxo

#endif  // LUMAXO_CONFIG_PRINTINGRULE_H_
