/*
 * Reads the local clock through localtime_r and turns it into text; the DICOM date and time, the
 * readable timestamp and the day's file name are all fixed patterns passed to FormatLocalTime.
 */
#include "platform/LocalTime.h"

#include <cstring>

namespace lumaxo {

namespace {

// `value` in its last `digits` decimal digits, zero-padded.
void AppendDigits(std::string& text, int value, int digits) {
  if (value < 0) value = 0;
  // Four places suffice for the two or four digits asked here; only the last digits are kept, so
  // 2026 with 2 digits gives "26".
  char reversed[4];
  for (int i = 0; i < digits; ++i) {
    reversed[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  for (int i = digits - 1; i >= 0; --i) text += reversed[i];
}

}  // namespace

std::tm LocalNow() { return LocalTimeAt(std::time(nullptr)); }

std::tm LocalTimeAt(std::time_t at) {
  std::tm local{};
  // localtime_r fills this local struct rather than a shared static one.
  localtime_r(&at, &local);
  return local;
}

std::string FormatLocalTime(const std::tm& local, const char* pattern) {
  std::string text;
  const size_t length = std::strlen(pattern);
  text.reserve(length);
  for (size_t i = 0; i < length;) {
    const char c = pattern[i];
    const bool pair = i + 1 < length && pattern[i + 1] == c;
    // "yyyy" is tried before pairs, so it gives "2026" rather than "2626" from two "yy" pairs.
    if (c == 'y' && pair && std::strncmp(pattern + i, "yyyy", 4) == 0) {
      AppendDigits(text, local.tm_year + 1900, 4);
      i += 4;
      continue;
    }
    int value = -1;
    // Only a doubled letter picks a field; a single letter or unknown pair leaves -1 and is copied
    // as one character.
    switch (pair ? c : '\0') {
      case 'y':
        value = local.tm_year + 1900;
        break;
      case 'm':
        value = local.tm_mon + 1;
        break;
      case 'd':
        value = local.tm_mday;
        break;
      case 'h':
        value = local.tm_hour;
        break;
      case 'n':
        value = local.tm_min;
        break;
      case 's':
        value = local.tm_sec;
        break;
    }
    if (value < 0) {
      text += c;
      ++i;
    } else {
      AppendDigits(text, value, 2);
      i += 2;
    }
  }
  return text;
}

std::string DicomDate(const std::tm& local) { return FormatLocalTime(local, "yyyymmdd"); }

std::string DicomTime(const std::tm& local) { return FormatLocalTime(local, "hhnnss"); }

std::string LocalDateTimeText(std::time_t at) {
  return FormatLocalTime(LocalTimeAt(at), "yyyy-mm-dd hh:nn:ss");
}

std::string DayFileName(const std::string& folder, const std::tm& local,
                        const std::string& suffix) {
  return folder + DicomDate(local) + suffix;
}

}  // namespace lumaxo
