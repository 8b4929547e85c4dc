// Whole-file reads and writes of 8-bit text, byte for byte, without exceptions.
#ifndef LUMAXO_PLATFORM_TEXTFILE_H_
#define LUMAXO_PLATFORM_TEXTFILE_H_

#include <string>

namespace lumaxo {

// Reads the whole file at `path` into `text`. Returns false (with `text` empty)
// when the file cannot be opened or read, e.g. when it is missing or a folder.
// Thread-safe.
bool ReadTextFile(const std::string& path, std::string& text);

// Removes a UTF-8 byte-order mark (EF BB BF) from the start of `text`, as
// Windows editors write one before the first line of a settings file.
void StripUtf8ByteOrderMark(std::string& text);

// Replaces (or creates) the file at `path` with `text` as a whole, the way
// ReplaceWholeFile does: a reader meets the old text or the new one, never a
// part; the file keeps its mode and owner, and a symbolic link is followed.
// Returns false with errno set when the file cannot be written completely; the
// old file then stays as it was. Thread-safe.
bool WriteTextFile(const std::string& path, const std::string& text);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_TEXTFILE_H_
