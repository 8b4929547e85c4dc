/*
 * Reads a file whole in 64 KiB chunks, strips a leading UTF-8 byte-order mark, and writes a file
 * whole through ReplaceWholeFile, dropping its error text.
 */
#include "platform/TextFile.h"

#include <cstdio>

#include "platform/WholeFile.h"

namespace lumaxo {

bool ReadTextFile(const std::string& path, std::string& text) {
  text.clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  // A read error ends the loop just as end of file does; ferror tells them apart, and partial text
  // is cleared.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) text.clear();
  return !failed;
}

void StripUtf8ByteOrderMark(std::string& text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::string error;
  return ReplaceWholeFile(path, text.data(), text.size(), &error);
}

}  // namespace lumaxo
