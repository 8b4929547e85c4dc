// A Windows-style initialisation ("profile") file.
//
// Lines "[section]" open a section; lines "key=value" give values. Section and
// key names match without regard to ASCII case. Values are read without the
// blanks around them and with one pair of surrounding quotes ("..." or '...')
// removed. Lines starting with ';' or '#' are comments. When a section or a key
// occurs more than once, the first occurrence is read and written. Values are
// kept whole whatever their length. Line ends may be CR LF, LF or a bare CR.
//
// The file is read once by the constructor; a missing or unreadable file reads
// as empty. Writes change only the lines of the keys written (or add them) and
// keep every other line, section and comment; UpdateFile() stores the result.
// An IniFile is not thread-safe; use one per thread or guard it.
#ifndef LUMAXO_PLATFORM_INIFILE_H_
#define LUMAXO_PLATFORM_INIFILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumaxo {

class IniFile {
 public:
  // Loads `path`; a missing or unreadable file gives an empty profile.
  explicit IniFile(std::string path);

  const std::string& Path() const { return path_; }

  // The value of `key` in `section`, or `fallback` when the section or key is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;

  // The value read as an integer: decimal with an optional sign, or hexadecimal
  // after "0x"/"0X"/"$". Text that is not such a number (or does not fit in 32 bits)
  // gives `fallback`.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t fallback) const;

  // The value read as an integer: non-zero is true; not a number gives `fallback`.
  bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

  // Sets `key` in `section` (both created when missing), in memory. Carriage
  // returns and line feeds in `value` become blanks so that a value stays one
  // line; a value that reading would alter (surrounding blanks or quotes) is
  // written inside double quotes so that it reads back unchanged.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  // Writes the integer in decimal.
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  // Writes 1 or 0.
  void WriteBool(const std::string& section, const std::string& key, bool value);

  // Removes every line of `key` in the first section named `section`, in
  // memory; nothing when there is none.
  void RemoveKey(const std::string& section, const std::string& key);

  // Stores the profile in its file as a whole (WriteTextFile), creating the file
  // when missing. Returns false when the file cannot be written; the file then
  // stays as it was.
  bool UpdateFile() const;

  // The keys of the first section named `section`, in file order, each once
  // (as first written); empty when the section is missing.
  std::vector<std::string> Keys(const std::string& section) const;

  // Parses `text` as ReadInteger does; nullopt when it is not a number.
  static std::optional<int32_t> ParseInteger(const std::string& text);

 private:
  // Index of the first line of the first section named `section`'s header, or -1.
  long FindSection(const std::string& section) const;
  // Index of the line holding `key` in the section whose header is at `header`, or -1.
  long FindKey(long header, const std::string& key) const;

  std::string path_;
  std::vector<std::string> lines_;
  std::string eol_ = "\n";
};

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_INIFILE_H_
