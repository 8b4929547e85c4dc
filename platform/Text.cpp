/*
 * Two byte-level passes over a text: one trims bytes up to 32 from both ends, one turns control
 * bytes into dots and keeps bytes above 127.
 */
#include "platform/Text.h"

namespace lumaxo {

std::string TrimControl(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  // All blanks leave begin equal to end, so the result is empty; " AB\r" gives "AB".
  return std::string(text.substr(begin, end - begin));
}

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
  }
  return out;
}

}  // namespace lumaxo
