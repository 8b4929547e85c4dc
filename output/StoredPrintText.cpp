/*
 * Masks control characters in peer text for log lines, and formats the current local date and time
 * as digit strings.
 */
#include "output/StoredPrintText.h"

#include <cstdio>
#include <ctime>

namespace lumaxo {

std::string PrintableForLog(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
  }
  return out;
}

DateAndTime LocalDateAndTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Each buffer of 48 holds any three int fields, so snprintf never truncates.
  char date[48], time[48];
  std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return {date, time};
}

}  // namespace lumaxo
