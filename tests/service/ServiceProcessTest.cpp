// Starts the real lumaxod, copied into a temporary folder, from another working
// directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/SystemdUnit.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::LumaxodProcess;

std::vector<std::string> Messages(const std::string& log) {
  // Lines are "hh:nn:ss, message".
  std::vector<std::string> messages;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) messages.push_back(line.size() >= 10 ? line.substr(10) : line);
  return messages;
}

bool Accepts(int port) { return test_support::LoopbackPortAccepts(port); }

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.Path();
    fs::create_directories(root_ / "cwd");
    service_ = std::make_unique<LumaxodProcess>(root_ / "svc");
    // A working directory that would satisfy a service looking in the wrong place.
    Put("cwd/printers.txt", "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
  }
  void TearDown() override {
    service_.reset();  // kills a service still running
  }
  void Put(const std::string& relative, const std::string& text) {
    test_support::WriteFile(root_ / relative, text);
  }
  void Start(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(service_->Start(args, root_ / "cwd"));
  }
  // The exit status, or -1 when the process did not end within `limit`.
  int WaitExit(std::chrono::milliseconds limit = 10s) { return service_->WaitExit(limit); }
  // The log of the service (empty text when there is none yet).
  std::string Log() { return service_->Log(); }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return service_->WaitForLog(text, 0, limit, 10ms);
  }

  test_support::TempFolder temp_{"lumaxod_test_"};
  fs::path root_;
  std::unique_ptr<LumaxodProcess> service_;
};

const char kStarting[] = "INFO, **** DudivOrudud V1.0.0 is starting ****";
const char kFinishing[] = "INFO, **** DudivOrudud V1.0.0 is finishing ****";

TEST_F(ServiceProcessTest, WithoutRulesItDoesNotStart) {
  struct Case {
    const char* rules;  // nullptr: no printers.txt
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {nullptr,
       {kStarting, "ERROR, Printing rules file does not exists",
        "ERROR, There are no printing rules"}},
      {"", {kStarting, "ERROR, There are no printing rules"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ / "svc" / "logs");
    fs::remove(root_ / "svc" / "printers.txt");
    if (c.rules != nullptr) Put("svc/printers.txt", c.rules);
    Start();
    EXPECT_NE(WaitExit(), 0);
    EXPECT_TRUE(fs::is_directory(root_ / "svc" / "logs"));
    EXPECT_TRUE(fs::is_directory(root_ / "svc" / "messages"));
    EXPECT_FALSE(fs::exists(root_ / "cwd" / "logs"));
    EXPECT_EQ(Messages(Log()), c.messages);
  }
}

TEST_F(ServiceProcessTest, StopSignalEndsListenerWritesFinishingLineAndEnds) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    test_support::LumaxodSetup setup;
    setup.rules = "PDF|PDF|0|FALSE|9|10|10|0|0|0|0";  // one line, no line end
    setup.working_dir = root_ / "cwd";
    const auto service = LumaxodProcess::StartWith(setup);
    ASSERT_TRUE(service->Ready()) << "the service listens on the configured port\n"
                                  << service->Log();
    ::kill(service->Pid(), signal_number);
    EXPECT_EQ(service->WaitExit(10s), 0) << signal_number;
    EXPECT_FALSE(Accepts(service->Port())) << "the port is closed after the stop";
    const std::string log = service->Log();
    const std::vector<std::string> messages = Messages(log);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), kStarting);
    EXPECT_EQ(messages.back(), kFinishing);
    EXPECT_NE(log.find("INFO, TVelkora_PrintServer::ServiceStop, Start\n"), std::string::npos);
  }
}

// The day log's free-space floor from lumaxo.ini: no file system has the free
// space asked for here, so logging is suspended once the settings are read,
// the journal (standard error) hears it, and the stop counts the lines dropped.
TEST_F(ServiceProcessTest, LogBoundsFromTheSettingsSuspendTheDayLog) {
  test_support::LumaxodSetup setup;
  setup.rules = "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n";
  setup.ini = "[LUMAXO]\nLogLevel=1\nLogMinFreeMB=2000000000\n";
  const auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log() << service->Stderr();
  EXPECT_EQ(service->Stop(SIGTERM), 0);
  const std::string log = service->Log();
  EXPECT_NE(log.find(kStarting), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING, Log: logging suspended, less than 2000000000 MB free"),
            std::string::npos)
      << log;
  // The readiness probe's association lines, at level 1, went nowhere.
  EXPECT_EQ(log.find("Associated with"), std::string::npos) << log;
  const std::string console = service->Stderr();
  EXPECT_NE(console.find("WARNING, Log: logging suspended"), std::string::npos) << console;
  EXPECT_NE(console.find(" log lines were dropped by the bounds of the day log"), std::string::npos)
      << console;
  EXPECT_NE(console.find("is finishing"), std::string::npos) << console;
}

TEST_F(ServiceProcessTest, InstallWithoutSystemdFails) {
  if (SystemdPresent()) GTEST_SKIP() << "would change this machine's services";
  for (const char* option : {"--install", "--uninstall"}) {
    Start({option});
    EXPECT_EQ(WaitExit(), 1) << option;
  }
  Start({"--no-such-option"});
  EXPECT_EQ(WaitExit(), 2);
  EXPECT_FALSE(fs::exists(root_ / "svc" / "logs"));
}

}  // namespace
}  // namespace lumaxo
