#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "config/ServiceState.h"
#include "platform/Log.h"
#include "service/TVelkora_PrintServer.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;

class FakeListener : public ServiceListener {
 public:
  explicit FakeListener(std::vector<std::string>* events) : events_(events) {}
  void TerminateAndWake(const std::string& port) override {
    // The rules are still published while the listener is being stopped.
    events_->push_back("stop " + port + (GetServiceState().Rules ? " rules" : " none"));
  }

 private:
  std::vector<std::string>* events_;
};

class TVelkora_PrintServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.Path();
    std::ofstream(folder_ / "printers.txt") << "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\nJPEG|JPEG\r\n";
    std::ofstream(folder_ / "lumaxo.ini")
        << "[Lumaxo]\nport=4711\nLogLevel=2\n[PAPER]\nDEFAULT=3\n";
  }
  void TearDown() override { SetLogLevel(0); }
  ServerThreadStarter FakeStarter() {
    return [this](const std::string& port) {
      events_.push_back("start " + port + (GetServiceState().Rules ? " rules" : " none"));
      return std::make_shared<FakeListener>(&events_);
    };
  }
  test_support::TempFolder temp_{"lumaxo_svc_"};
  fs::path folder_;
  std::vector<std::string> events_;
};

TEST_F(TVelkora_PrintServerTest, PublishesStateStartsListenerAndKeepsRulesForReaders) {
  TVelkora_PrintServer service((folder_ / "lumaxod").string(), FakeStarter());
  bool started = true;
  service.ServiceStart(nullptr, started);
  ASSERT_TRUE(started);
  const ServiceState state = GetServiceState();
  EXPECT_EQ(state.ServiceFolder, folder_.string() + "/");
  EXPECT_EQ(state.LogsFolder, folder_.string() + "/logs/");
  ASSERT_TRUE(state.Rules && state.Configuration && state.PaperTable);
  EXPECT_EQ(state.Rules->size(), 2u);
  EXPECT_EQ(state.Configuration->Port, "4711");
  EXPECT_EQ(state.PaperTable->DefaultPaper, 3);
  EXPECT_EQ(LogLevel(), 2);
  EXPECT_EQ(LogFile().rfind(folder_.string() + "/logs/", 0), 0u);

  // An association thread holding the rules across a stop.
  const std::shared_ptr<const PrintingRuleList> held = state.Rules;
  bool stopped = true;
  service.ServiceStop(nullptr, stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(events_, (std::vector<std::string>{"start 4711 rules", "stop 4711 rules"}));
  EXPECT_EQ(GetServiceState().Rules, nullptr);
  EXPECT_EQ(held->at(1).AETitle, "JPEG");
  EXPECT_EQ(LogFile(), "");
}

TEST_F(TVelkora_PrintServerTest, FailedStartStartsNothing) {
  std::ofstream(folder_ / "printers.txt", std::ios::trunc).flush();
  TVelkora_PrintServer service((folder_ / "lumaxod").string(), FakeStarter());
  bool started = true;
  service.ServiceStart(nullptr, started);
  EXPECT_FALSE(started);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(GetServiceState().Rules, nullptr);
  EXPECT_EQ(LogLevel(), 0);  // the configuration is not read
  CloseLog();
}

}  // namespace
}  // namespace lumaxo
