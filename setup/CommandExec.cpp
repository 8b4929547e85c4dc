#include "setup/CommandExec.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/Log.h"

extern char** environ;

namespace lumaxo {
namespace {

// Waits for `pid` until `limit` has passed. True with *status when it ended;
// false with *error when it has not ended in time or cannot be waited for.
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit, int* status, int* error) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      *error = errno;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *error = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string CommandLineText(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    if (arg.empty() || arg.find(' ') != std::string::npos)
      line += '"' + arg + '"';
    else
      line += arg;
  }
  return line;
}

bool CommandExec(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  return CommandExitCode(argv, limit) >= 0;
}

int CommandExitCode(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  const std::string command = CommandLineText(argv);
  WriteLog("INFO, Processing command: " + command);
  if (argv.empty()) {
    WriteLog("ERROR, CommandExec: " + std::to_string(ENOENT));
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The command must not wait for an answer on our terminal (a password prompt
  // would only run into the time limit) and starts with default signals.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    WriteLog("ERROR, CommandExec: " + std::to_string(spawned));
    return -1;
  }

  int status = 0;
  int error = 0;
  if (!WaitForExit(pid, limit, &status, &error)) {
    WriteLog("ERROR, CommandExec: " + std::to_string(error));
    if (error == ETIMEDOUT) {
      // Left running, as a slow service stop may still finish; reaped when it ends.
      std::thread([pid] {
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
    return -1;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code != 0) {
    WriteLog("WARNING, CommandExec: " + command + " ended with exit code " + std::to_string(code));
  }
  return code;
}

}  // namespace lumaxo
