// The setup program's own daily log: "logs/" + "yyyymmdd" + "_setup.txt" in the
// program folder, lines in the service's format (platform/Log.h), written at the
// level that the setup dialog's "LOG Level:" list shows.
#ifndef LUMAXO_SETUP_SETUPLOG_H_
#define LUMAXO_SETUP_SETUPLOG_H_

#include <ctime>
#include <string>

namespace lumaxo {

// `logs_folder` (ending with "/") + the date of `local` as "yyyymmdd" + "_setup.txt".
std::string SetupLogFileName(const std::string& logs_folder, const std::tm& local);

// Sends the process log to today's setup log in `program_folder` + "logs/".
// Call again to follow a change of day. GUI thread only.
void UseTodaysSetupLog(const std::string& program_folder);

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_SETUPLOG_H_
