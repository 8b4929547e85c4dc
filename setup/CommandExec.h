// Running a command as its own process, the way the setup program reloads or
// restarts the print service.
#ifndef LUMAXO_SETUP_COMMANDEXEC_H_
#define LUMAXO_SETUP_COMMANDEXEC_H_

#include <chrono>
#include <string>
#include <vector>

namespace lumaxo {

inline constexpr std::chrono::milliseconds kCommandExecLimit{10000};

// The command as one line for the log: the arguments joined by blanks, an
// argument holding a blank (or empty) between double quotes.
std::string CommandLineText(const std::vector<std::string>& argv);

// Logs "INFO, Processing command: " + the command line, then runs argv[0]
// (searched in PATH) with argv[1..] as a process of its own, without a shell,
// standard input from /dev/null, and waits at most `limit` for it to end.
// Returns false after logging "ERROR, CommandExec: " + the error number when
// it cannot be started (at once) or has not ended within `limit` (ETIMEDOUT);
// such a process is left running and reaped in the background when it ends,
// never left as a zombie. A non-zero exit status is logged as a WARNING and
// still counts as run (true). Blocks the calling thread; thread-safe.
bool CommandExec(const std::vector<std::string>& argv,
                 std::chrono::milliseconds limit = kCommandExecLimit);

// CommandExec, telling how the command ended: its exit code (128 + the signal
// for one ended by a signal), or -1 when it could not be started or has not
// ended within `limit`.
int CommandExitCode(const std::vector<std::string>& argv,
                    std::chrono::milliseconds limit = kCommandExecLimit);

}  // namespace lumaxo

#endif  // LUMAXO_SETUP_COMMANDEXEC_H_
