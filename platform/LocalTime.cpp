#include "platform/LocalTime.h"

#include <cstdio>

namespace lumaxo {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string DicomDate(const std::tm& local) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", (local.tm_year + 1900) % 10000,
                (local.tm_mon + 1) % 100, local.tm_mday % 100);
  return text;
}

std::string DicomTime(const std::tm& local) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", local.tm_hour % 100, local.tm_min % 100,
                local.tm_sec % 100);
  return text;
}

std::string LocalDateTimeText(std::time_t at) {
  std::tm local{};
  localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string DayFileName(const std::string& folder, const std::tm& local,
                        const std::string& suffix) {
  return folder + DicomDate(local) + suffix;
}

}  // namespace lumaxo
