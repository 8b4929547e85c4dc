// Running another program without a shell.
#ifndef LUMAXO_PLATFORM_RUNPROGRAM_H_
#define LUMAXO_PLATFORM_RUNPROGRAM_H_

#include <string>
#include <vector>

namespace lumaxo {

// Runs argv[0] (searched in PATH) with the arguments argv[1..], no shell
// involved, and waits for it. Returns its exit status (0 to 255), or -1 when it
// could not be started or ended by a signal. Thread-safe.
int RunProgram(const std::vector<std::string>& argv);

// The absolute path of the system program `name` (systemctl, useradd): the
// first of /usr/sbin, /usr/bin, /sbin and /bin that holds it as an executable,
// else /usr/bin/<name>. A program run as root is never looked up in PATH, which
// whoever starts it sets. Thread-safe.
std::string SystemProgram(const std::string& name);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_RUNPROGRAM_H_
