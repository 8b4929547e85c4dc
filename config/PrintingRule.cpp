/*
 * Converts between printing rules and the "|"-separated lines of the rules file, loads and saves
 * whole files of them, and picks the rule for a called AE title. ParseRule splits a line with
 * GetField and reads each number through DecimalOrZero, and FormatRule writes the fields back in
 * the same order. SavePrintingRules keeps the line end the existing file already uses. Loading
 * appends to the caller's list, so a caller that wants only the file's rules passes an empty one.
 */
#include "config/PrintingRule.h"

#include <limits>

#include "platform/Text.h"
#include "platform/TextFile.h"

namespace lumaxo {
namespace {

// Only ASCII a to z change; bytes of UTF-8 or other encodings pass through as they are.
std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

int32_t DecimalOrZero(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // At most one leading sign is taken; a sign alone, like the empty text, gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    // Any other byte, blanks around the number included, makes the whole field 0: " 12" gives 0.
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    // The bound is one above the int32 maximum so "-2147483648" survives the loop, and it stops
    // long digit strings before int64 overflows; a positive 2147483648 is refused after the sign
    // is applied.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(value);
}

// Editors on Linux keep LF; a file brought from Windows keeps CR LF.
std::string LineEndOfFile(const std::string& path) {
  std::string text;
  if (!ReadTextFile(path, text)) return "\n";
  // Only the first line end decides: "a\r\nb\n" gives CR LF, and a lone CR as the text's last byte
  // gives a bare CR.
  const size_t end = text.find_first_of("\r\n");
  if (end == std::string::npos || text[end] == '\n') return "\n";
  return end + 1 < text.size() && text[end + 1] == '\n' ? "\r\n" : "\r";
}

}  // namespace

PrintingRule MakeEditorDefaultRule(const std::string& ae_title, const std::string& printer) {
  PrintingRule rule;
  rule.AETitle = ae_title;
  rule.Printer = printer;
  rule.Gamma = 9;
  rule.Contrast = 10;
  rule.Saturation = 10;
  return rule;
}

std::string GetField(const std::string& text, int n, const std::string& separator) {
  if (n < 1) return std::string();
  size_t start = 0;
  // Fields are counted from 1, one separator search each: GetField("A|B|C", 2, "|") finds "|" at
  // 1, moves start to 2, finds "|" at 3 and returns "B"; asking for field 4 runs out of separators
  // at field 3 and gives the empty text.
  for (int k = 1;; ++k) {
    // With an empty separator nothing is searched, so field 1 is the whole text and later fields
    // are empty.
    const size_t at = separator.empty() ? std::string::npos : text.find(separator, start);
    if (at == std::string::npos) return k == n ? text.substr(start) : std::string();
    if (k == n) return text.substr(start, at - start);
    start = at + separator.size();
  }
}

PrintingRule ParseRule(const std::string& line) {
  PrintingRule rule;
  // Only the AE title is trimmed and upper-cased; the printer field is kept byte for byte.
  rule.AETitle = UpperAscii(TrimControl(GetField(line, 1, "|")));
  rule.Printer = GetField(line, 2, "|");
  rule.PaperSize = DecimalOrZero(GetField(line, 3, "|"));
  rule.TrueSize = GetField(line, 4, "|") == "TRUE";
  rule.Gamma = DecimalOrZero(GetField(line, 5, "|"));
  rule.Contrast = DecimalOrZero(GetField(line, 6, "|"));
  rule.Saturation = DecimalOrZero(GetField(line, 7, "|"));
  rule.Filter = DecimalOrZero(GetField(line, 8, "|"));
  rule.ColorPrinting = DecimalOrZero(GetField(line, 9, "|"));
  rule.BorderColor = DecimalOrZero(GetField(line, 10, "|"));
  rule.EmptyImageColor = DecimalOrZero(GetField(line, 11, "|"));
  return rule;
}

std::string FormatRule(const PrintingRule& rule) {
  return rule.AETitle + "|" + rule.Printer + "|" + std::to_string(rule.PaperSize) +
         (rule.TrueSize ? "|TRUE" : "|FALSE") + "|" + std::to_string(rule.Gamma) + "|" +
         std::to_string(rule.Contrast) + "|" + std::to_string(rule.Saturation) + "|" +
         std::to_string(rule.Filter) + "|" + std::to_string(rule.ColorPrinting) + "|" +
         std::to_string(rule.BorderColor) + "|" + std::to_string(rule.EmptyImageColor);
}

bool LoadPrintingRules(PrintingRuleList& rules, const std::string& path) {
  std::string text;
  if (!ReadTextFile(path, text)) return false;
  // The byte order mark is removed first so it does not end up in the first rule's AE title.
  StripUtf8ByteOrderMark(text);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    rules.push_back(ParseRule(text.substr(start, end - start)));
    // A CR directly followed by LF counts as one line end, so "a\r\nb" gives two rules while
    // "a\n\nb" gives three. A trailing line end adds no empty rule, because the loop stops once
    // start reaches the size.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
  }
  return true;
}

bool SavePrintingRules(const PrintingRuleList& rules, const std::string& path) {
  // The line end is taken from the old file before the new text replaces it.
  const std::string line_end = LineEndOfFile(path);
  std::string text;
  for (const PrintingRule& rule : rules) {
    text += FormatRule(rule);
    text += line_end;
  }
  return WriteTextFile(path, text);
}

std::optional<PrintingRule> FindRule(const std::string& called_ae_title,
                                     const PrintingRuleList& rules, int32_t aet_index) {
  const std::string title = TrimControl(called_ae_title);
  // A title that is empty after trimming goes straight to the default position.
  if (!title.empty()) {
    const PrintingRule* match = nullptr;
    // The scan never breaks early, so when titles repeat the last rule with the title wins. The
    // called title is trimmed but not upper-cased, while ParseRule upper-cases rule titles.
    for (const PrintingRule& rule : rules) {
      if (rule.AETitle == title) match = &rule;
    }
    if (match != nullptr) return *match;
  }
  // Negative: there is no default rule, only the rules that name the title.
  if (aet_index < 0 || static_cast<size_t>(aet_index) >= rules.size()) return std::nullopt;
  // With three rules, aet_index 0 gives the first rule and 3 gives none.
  return rules[static_cast<size_t>(aet_index)];
}

}  // namespace lumaxo
