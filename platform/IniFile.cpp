/*
 * Holds an INI file as its raw lines, so comments, blank lines and unknown entries survive a
 * rewrite. Lookups scan the lines each time: the first header matching case-insensitively, then
 * the first key line before the next header. Writes edit or insert lines in memory. Nothing
 * reaches the disk until UpdateFile joins the lines with the first line ending the file used.
 */
#include "platform/IniFile.h"

#include <algorithm>
#include <limits>

#include "platform/TextFile.h"

namespace lumaxo {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// ASCII only: other bytes, including UTF-8 sequences, compare exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsComment(const std::string& trimmed) {
  return !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#');
}

// The section name when `line` is a "[name]" header.
std::optional<std::string> SectionName(const std::string& line) {
  // Text after the closing bracket is ignored: "[Paths] ; note" names Paths, and "[]" names the
  // empty section.
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  const size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

bool IsQuoted(const std::string& v) {
  // A lone quote character is too short to count as quoted.
  return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::string text;
  if (!ReadTextFile(path_, text)) return;  // missing, unreadable or a folder: empty
  StripUtf8ByteOrderMark(text);
  bool eol_seen = false;
  std::string line;
  // \r\n, lone \r and lone \n each end a line, and empty lines are kept. A final line without an
  // ending is added, but nothing is added after a trailing ending.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    const bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (!eol_seen) {
      eol_ = crlf ? "\r\n" : std::string(1, c);
      eol_seen = true;
    }
    if (crlf) ++i;
    lines_.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) lines_.push_back(std::move(line));
}

// Only the first matching header is found, so keys under a later duplicate header are never read.
long IniFile::FindSection(const std::string& section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const auto name = SectionName(lines_[i]);
    if (name && EqualsNoCase(*name, section)) return static_cast<long>(i);
  }
  return -1;
}

long IniFile::FindKey(long header, const std::string& key) const {
  // Lines without '=' and comment lines are skipped. The search stops at the next header, so a key
  // found belongs to this section.
  for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i])) break;
    const std::string t = Trim(lines_[i]);
    if (IsComment(t)) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (EqualsNoCase(Trim(t.substr(0, eq)), key)) return static_cast<long>(i);
  }
  return -1;
}

std::vector<std::string> IniFile::Keys(const std::string& section) const {
  std::vector<std::string> keys;
  const long header = FindSection(section);
  if (header < 0) return keys;
  for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i])) break;
    const std::string t = Trim(lines_[i]);
    if (IsComment(t)) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(t.substr(0, eq));
    const bool seen = std::any_of(keys.begin(), keys.end(),
                                  [&](const std::string& k) { return EqualsNoCase(k, key); });
    // Duplicate keys are listed once, with the spelling of their first occurrence.
    if (!seen) keys.push_back(key);
  }
  return keys;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  const long header = FindSection(section);
  if (header < 0) return fallback;
  const long at = FindKey(header, key);
  if (at < 0) return fallback;
  const std::string& line = lines_[static_cast<size_t>(at)];
  // The value starts after the first '=', so the value itself may contain '='.
  std::string value = Trim(line.substr(line.find('=') + 1));
  if (IsQuoted(value)) value = value.substr(1, value.size() - 2);
  return value;
}

std::optional<int32_t> IniFile::ParseInteger(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // Accepts an optional sign, then "$" or "0x" for hexadecimal. A sign or prefix with no digits
  // after it, like "+" or "0x", fails, as does any stray character, including blanks.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit =
        hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checking after each digit keeps the value at most 0xFFFFFFFF, so the next multiply by 16
    // cannot overflow 64 bits.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (hex) {
    // Hexadecimal gives the 32-bit pattern: 0xFFFFFFFF is -1.
    const uint32_t bits = static_cast<uint32_t>(negative ? (~value + 1) : value);
    return static_cast<int32_t>(bits);
  }
  const int64_t signed_value =
      negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  if (signed_value < std::numeric_limits<int32_t>::min() ||
      signed_value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(signed_value);
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                             int32_t fallback) const {
  // A missing key reads as an empty string, which fails to parse and so gives the fallback, as
  // does any text that is not a number.
  return ParseInteger(ReadString(section, key, std::string())).value_or(fallback);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
  // Any non-zero integer is true; words such as "true" do not parse and give the fallback.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  std::string v = value;
  for (char& c : v) {
    // Line breaks become spaces so the value stays on one line.
    if (c == '\r' || c == '\n') c = ' ';
  }
  // Quotes values that reading would change: " a" is stored as "" a"" and read back as " a", and
  // 'x' gets double quotes so its own quotes survive.
  if (IsQuoted(v) || (!v.empty() && (IsBlank(v.front()) || IsBlank(v.back())))) v = '"' + v + '"';

  long header = FindSection(section);
  if (header < 0) {
    // A missing section is added at the end of the file, together with the key.
    lines_.push_back("[" + section + "]");
    lines_.push_back(key + "=" + v);
    return;
  }
  const long at = FindKey(header, key);
  if (at >= 0) {
    std::string& line = lines_[static_cast<size_t>(at)];
    // Keeps the existing key's spelling and drops any blanks around '='.
    line = Trim(line.substr(0, line.find('='))) + "=" + v;
    return;
  }
  // Add after the last non-blank line of the section, before blank lines that
  // separate it from the next one.
  size_t insert = static_cast<size_t>(header) + 1;
  for (size_t i = insert; i < lines_.size() && !SectionName(lines_[i]); ++i) {
    if (!Trim(lines_[i]).empty()) insert = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<long>(insert), key + "=" + v);
}

void IniFile::RemoveKey(const std::string& section, const std::string& key) {
  const long header = FindSection(section);
  if (header < 0) return;
  // Searches again after every removal, so every duplicate of the key in that section goes.
  for (long at = FindKey(header, key); at >= 0; at = FindKey(header, key)) {
    lines_.erase(lines_.begin() + at);
  }
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool IniFile::UpdateFile() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    // Every line, including the last, is followed by the stored line ending.
    text += eol_;
  }
  return WriteTextFile(path_, text);
}

}  // namespace lumaxo
