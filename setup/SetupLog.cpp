#include "setup/SetupLog.h"

#include <cstdio>

#include "platform/LocalTime.h"
#include "platform/Log.h"

namespace lumaxo {

std::string SetupLogFileName(const std::string& logs_folder, const std::tm& local) {
  char date[32];
  std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return logs_folder + date + "_setup.txt";
}

void UseTodaysSetupLog(const std::string& program_folder) {
  SetLogFile(SetupLogFileName(program_folder + "logs/", LocalNow()));
}

}  // namespace lumaxo
