#include "setup/SetupLog.h"

#include "platform/LocalTime.h"
#include "platform/Log.h"

namespace lumaxo {

std::string SetupLogFileName(const std::string& logs_folder, const std::tm& local) {
  return DayFileName(logs_folder, local, "_setup.txt");
}

void UseTodaysSetupLog(const std::string& program_folder) {
  SetLogFile(SetupLogFileName(program_folder + "logs/", LocalNow()));
}

}  // namespace lumaxo
