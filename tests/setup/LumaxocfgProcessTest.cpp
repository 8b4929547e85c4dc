// The built lumaxocfg as a process: it finds its files beside its executable,
// not in the working directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts `program` with `args` in `working_dir` (QT_QPA_PLATFORM and
// XDG_RUNTIME_DIR as this test program has them). The process id, or -1.
pid_t Spawn(const fs::path& program, const std::vector<std::string>& args,
            const fs::path& working_dir) {
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const fs::path saved = fs::current_path();
  fs::current_path(working_dir);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ);
  fs::current_path(saved);
  return spawned == 0 ? pid : -1;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LumaxocfgProcessTest, CreatesItsFoldersBesideTheExecutable) {
  test_support::TempFolder program_folder;
  test_support::TempFolder working_dir;
  const fs::path program = program_folder.Path() / "lumaxocfg";
  fs::copy_file(fs::path(LUMAXO_BIN_DIR) / "lumaxocfg", program);
  test_support::WriteFile(program_folder.Path() / "printers.txt",
                          "CT1|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
  const pid_t pid = Spawn(program, {}, working_dir.Path());
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(test_support::WaitFor(
      [&] {
        return fs::is_directory(program_folder.Path() / "filmbox") &&
               fs::is_directory(program_folder.Path() / "logs");
      },
      30s));
  // Ended by its process id: closing it would restart the service.
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitExit(pid), 128 + SIGKILL);
  EXPECT_TRUE(fs::is_empty(working_dir.Path()));
}

TEST(LumaxocfgProcessTest, HelpSaysWhatItDoes) {
  const test_support::CommandResult result = test_support::RunCommand(
      "'" + (fs::path(LUMAXO_BIN_DIR) / "lumaxocfg").string() + "' --help");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.output.find("usage: lumaxocfg"), std::string::npos) << result.output;
}

// Answered on a server without a display, where the window code would abort.
TEST(LumaxocfgProcessTest, VersionAnswersWithoutADisplay) {
  const test_support::CommandResult result = test_support::RunCommand(
      "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '" +
      (fs::path(LUMAXO_BIN_DIR) / "lumaxocfg").string() + "' --version 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "lumaxocfg 1.0.0\n");
}

}  // namespace
}  // namespace lumaxo
