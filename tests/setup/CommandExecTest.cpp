// Commands run as processes of their own, with a time limit and no zombies.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "setup/CommandExec.h"
#include "setup/SetupLog.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;

// How many processes have this process as their parent, and how many of those
// are zombies (ended but not reaped).
void CountChildren(int* children, int* zombies) {
  *children = 0;
  *zombies = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* entry = readdir(proc)) {
    const std::string stat =
        test_support::ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent != getpid()) continue;
    ++*children;
    if (state == 'Z') ++*zombies;
  }
  closedir(proc);
}

TEST(CommandExecTest, RunsWithoutShellAndLogsTheCommand) {
  LogCapture log;
  EXPECT_TRUE(CommandExec({"true"}));
  // A non-zero exit still ran; the log says how it ended.
  EXPECT_TRUE(CommandExec({"sh", "-c", "exit 3"}));
  // No shell: a ";" is an argument, not a second command.
  EXPECT_TRUE(CommandExec({"test", "a;b", "=", "a;b"}));
  EXPECT_TRUE(log.Has(", INFO, Processing command: true\n")) << log.Text();
  EXPECT_TRUE(log.Has(", INFO, Processing command: sh -c \"exit 3\"\n")) << log.Text();
  EXPECT_TRUE(log.Has(", WARNING, CommandExec: sh -c \"exit 3\" ended with exit code 3\n"))
      << log.Text();
  EXPECT_EQ(log.CountOf("ERROR"), 0u) << log.Text();
}

// The reload on close needs to know how a command ended, not only that it ran.
TEST(CommandExecTest, ExitCodeTellsHowTheCommandEnded) {
  LogCapture log;
  EXPECT_EQ(CommandExitCode({"true"}), 0);
  EXPECT_EQ(CommandExitCode({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(CommandExitCode({"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
  EXPECT_EQ(CommandExitCode({"/nonexistent/lumaxo-no-such-program"}), -1);
}

TEST(CommandExecTest, MissingProgramFailsAtOnce) {
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CommandExec({"/nonexistent/lumaxo-no-such-program", "stop"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(log.Has(", INFO, Processing command: /nonexistent/lumaxo-no-such-program stop\n"))
      << log.Text();
  EXPECT_TRUE(log.Has(", ERROR, CommandExec: 2\n")) << log.Text();  // ENOENT
}

TEST(CommandExecTest, CommandBeyondTheLimitFailsAndIsReapedWhenItEnds) {
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CommandExec({"sleep", "2"}, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);            // did not wait for the end
  EXPECT_TRUE(log.Has(", ERROR, CommandExec: 110\n")) << log.Text();  // ETIMEDOUT
  int children = 0;
  int zombies = 0;
  CountChildren(&children, &zombies);
  EXPECT_EQ(children, 1);  // left running
  // Once it has ended nothing of it stays behind.
  EXPECT_TRUE(test_support::WaitFor(
      [&] {
        CountChildren(&children, &zombies);
        return children == 0;
      },
      30s))
      << zombies << " zombie(s)";
}

TEST(SetupLogTest, TheSetupProgramLogsIntoItsOwnDailyFile) {
  std::tm day{};
  day.tm_year = 2026 - 1900;
  day.tm_mon = 0;
  day.tm_mday = 7;
  EXPECT_EQ(SetupLogFileName("/opt/lumaxo/logs/", day), "/opt/lumaxo/logs/20260107_setup.txt");

  test_support::TempFolder folder;
  const std::string program = folder.Path().string() + "/";
  std::filesystem::create_directories(program + "logs");
  UseTodaysSetupLog(program);
  const std::string path = LogFile();
  EXPECT_TRUE(CommandExec({"true"}));
  CloseLog();
  // Not in logs/, which belongs to the service account.
  EXPECT_EQ(path, SetupLogFileName(program + "setuplogs/", LocalNow()));
  EXPECT_EQ(
      std::filesystem::status(program + "setuplogs").permissions() & std::filesystem::perms::all,
      std::filesystem::perms(0750));
  const std::string text = test_support::ReadFile(path);
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d, INFO, Processing command: true\n)")))
      << text;
}

// The setup program runs as root: a link at its log's name is not written
// through.
TEST(SetupLogTest, ALinkAtTheSetupLogsNameIsNotFollowed) {
  test_support::TempFolder folder;
  const std::string program = folder.Path().string() + "/";
  std::filesystem::create_directories(program + "setuplogs");
  test_support::WriteFile(folder.Path() / "target.txt", "untouched\n");
  std::filesystem::create_symlink(folder.Path() / "target.txt",
                                  SetupLogFileName(program + "setuplogs/", LocalNow()));
  UseTodaysSetupLog(program);
  CommandExec({"true"});
  CloseLog();
  EXPECT_EQ(test_support::ReadFile(folder.Path() / "target.txt"), "untouched\n");
}

}  // namespace
}  // namespace lumaxo
