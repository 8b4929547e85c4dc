#include "setup/SetupLog.h"

#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "platform/WholeFile.h"

namespace lumaxo {

std::string SetupLogFileName(const std::string& logs_folder, const std::tm& local) {
  return DayFileName(logs_folder, local, "_setup.txt");
}

void UseTodaysSetupLog(const std::string& program_folder) {
  std::string ignored;  // a folder that cannot be made leaves the log unopened
  CreateFolders(program_folder + kSetupLogFolder, &ignored);
  SetLogFile(SetupLogFileName(program_folder + kSetupLogFolder, LocalNow()));
}

}  // namespace lumaxo
