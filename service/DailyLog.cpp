#include "service/DailyLog.h"

#include <cstdio>

namespace lumaxo {

std::string DailyLogFileName(const std::string& logs_folder, const std::tm& local) {
  char date[32];
  std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return logs_folder + date + "_printserver.txt";
}

}  // namespace lumaxo
