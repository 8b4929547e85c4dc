// The setup program's own daily log: "setuplogs/" + "yyyymmdd" + "_setup.txt" in
// the program folder, lines in the service's format (platform/Log.h), written at
// the level that the setup dialog's "LOG Level:" list shows. Not in "logs/": the
// setup program runs as root, and "logs/" belongs to the service account, which
// could put a link or a pipe at the setup log's name there.
#ifndef LUMAXO_SETUP_SETUPLOG_H_
#define LUMAXO_SETUP_SETUPLOG_H_

#include <ctime>
#include <string>

namespace lumaxo {

// `logs_folder` (ending with "/") + the date of `local` as "yyyymmdd" + "_setup.txt".
std::string SetupLogFileName(const std::string& logs_folder, const std::tm& local);

// The setup log's folder in the program folder.
inline constexpr char kSetupLogFolder[] = "setuplogs/";

// Sends the process log to today's setup log in `program_folder` +
// kSetupLogFolder, which is made (mode 0750) when missing; the log is opened
// without following a link. Call again to follow a change of day. GUI thread
// only.
void UseTodaysSetupLog(const std::string& program_folder);

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_SETUPLOG_H_
