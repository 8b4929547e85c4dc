/*
 * These tests drive the service's start, stop and reload against a fake listener. FakeStarter
 * stands in for the real listener thread; it and FakeListener append each start, stop, limits
 * change and TLS change to events_, so each test compares the exact order of listener actions.
 * SetUp writes two rules and an ini with port 4711 and LogLevel 2 into a temporary folder, and the
 * tests read the state the service publishes through GetServiceState after each call. busy_port_
 * and busy_address_ pick which listeners fail to listen.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "config/ServiceState.h"
#include "platform/Log.h"
#include "service/TVelkora_PrintServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;

// The listener writes into the fixture's events_ and handed_ through raw pointers, so the fixture
// must outlive it.
class FakeListener : public ServiceListener {
 public:
  FakeListener(std::vector<std::string>* events, AssociationSettings* handed, bool listens)
      : events_(events), handed_(handed), listens_(listens) {}
  // Each stop is recorded as "stop <port> rules" or "stop <port> none", according to the global
  // state at the moment of the call.
  void TerminateAndWake(const std::string& port) override {
    // The rules are still published while the listener is being stopped.
    events_->push_back("stop " + port + (GetServiceState().Rules ? " rules" : " none"));
  }
  // On failure the reason is a bind error's text, which PortThatCannotBeOpenedFailsTheStart
  // expects to find in the log.
  bool WaitListening(std::string& reason) override {
    if (!listens_) reason = "Address already in use";
    return listens_;
  }
  void ApplyLimits(const ListenerLimits& limits) override {
    // The budget is shifted from bytes to MiB: with MaxAssociations=3 and MemoryBudgetMB=5 the
    // event is "limits 3 5".
    events_->push_back("limits " + std::to_string(limits.max_associations) + " " +
                       std::to_string(limits.memory_budget_bytes >> 20));
  }
  void SetAssociationSettings(const AssociationSettings& settings) override { *handed_ = settings; }
  void SetTls(std::shared_ptr<const TlsContext> tls) override {
    events_->push_back(tls ? "new tls context" : "no tls context");
  }

 private:
  std::vector<std::string>* events_;
  AssociationSettings* handed_;
  bool listens_;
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
  // Each start is recorded as "start <port>", then " on <addresses>" only when addresses are
  // given, then rules or none, then " tls" when a context is passed. The new listener listens
  // unless its port is busy_port_ or its address text contains busy_address_.
  ServerThreadStarter FakeStarter() {
    return [this](const ListenerEndpoints& endpoints, const ListenerLimits& limits,
                  const AssociationSettings& settings, std::shared_ptr<const TlsContext> tls) {
      const std::string port = endpoints.port;
      events_.push_back("start " + port +
                        (endpoints.addresses.empty() ? "" : " on " + endpoints.AddressText()) +
                        (settings.state.Rules ? " rules" : " none") + (tls ? " tls" : ""));
      start_limits_ = limits;
      handed_ = settings;
      return std::make_shared<FakeListener>(
          &events_, &handed_,
          port != busy_port_ && endpoints.AddressText().find(busy_address_) == std::string::npos);
    };
  }
  test_support::TempFolder temp_{"lumaxo_svc_"};
  fs::path folder_;
  std::vector<std::string> events_;
  ListenerLimits start_limits_;             // what the last started listener was given
  AssociationSettings handed_;              // what the associations were last handed
  // "none" is a port that no test's settings use, so by default every listener opens.
  std::string busy_port_ = "none";          // the port the fake listener cannot open
  std::string busy_address_ = "192.0.2.1";  // an address it cannot listen on
};

TEST_F(TVelkora_PrintServerTest, PublishesStateStartsListenerAndKeepsRulesForReaders) {
  // The program path lies in folder_, and the service takes that folder, with a trailing slash, as
  // its service folder; its logs go under logs/.
  TVelkora_PrintServer service((folder_ / "lumaxod").string(), FakeStarter());
  bool started = true;
  // started is preset to true, so a false afterwards can only come from the call; the failure
  // tests rely on this.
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
  // "stop 4711 rules" shows the listener is stopped while the rules are still published; only
  // afterwards is the state cleared.
  EXPECT_EQ(events_, (std::vector<std::string>{"start 4711 rules", "stop 4711 rules"}));
  EXPECT_EQ(GetServiceState().Rules, nullptr);
  EXPECT_EQ(held->at(1).AETitle, "JPEG");
  EXPECT_EQ(LogFile(), "");
}

TEST_F(TVelkora_PrintServerTest, FailedStartStartsNothing) {
  // Truncating printers.txt leaves no rules, so the start fails before any listener is asked for
  // and before lumaxo.ini is read.
  std::ofstream(folder_ / "printers.txt", std::ios::trunc).flush();
  TVelkora_PrintServer service((folder_ / "lumaxod").string(), FakeStarter());
  bool started = true;
  service.ServiceStart(nullptr, started);
  EXPECT_FALSE(started);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(GetServiceState().Rules, nullptr);
  EXPECT_EQ(LogLevel(), 0);  // the configuration is not read
  // The failed start leaves a log file set, as the next test shows by reading it, and no
  // ServiceStop follows here to close it.
  CloseLog();
}

TEST_F(TVelkora_PrintServerTest, PortThatCannotBeOpenedFailsTheStart) {
  // Busy is the configured port itself, so the only listener the start asks for fails to listen.
  busy_port_ = "4711";
  TVelkora_PrintServer service((folder_ / "lumaxod").string(), FakeStarter());
  bool started = true;
  service.ServiceStart(nullptr, started);
  EXPECT_FALSE(started);
  EXPECT_EQ(GetServiceState().Rules, nullptr);
  EXPECT_NE(test_support::ReadFile(LogFile()).find(
                "ERROR, TVelkora_PrintServer::ServiceStart, cannot listen on port 4711: "
                "Address already in use"),
            std::string::npos);
  CloseLog();
}

TEST_F(TVelkora_PrintServerTest, ReloadPutsNewSettingsInForceOrKeepsTheRunningOnes) {
  TVelkora_PrintServer service((folder_ / "lumaxod").string(), FakeStarter());
  bool started = true;
  service.ServiceStart(nullptr, started);
  ASSERT_TRUE(started);
  const std::shared_ptr<const PrintingRuleList> before = GetServiceState().Rules;

  struct Step {
    const char* rules;
    const char* ini;
    bool accepted;
    size_t rule_count;  // in force afterwards
    std::vector<std::string> events;
  };
  // events_ is never cleared in this loop, so each step lists all events so far. Step 1 keeps port
  // 4711 and only applies limits. Step 2 has empty rules, step 3 an out-of-range port, and neither
  // starts anything. Step 4 tries the busy port 4712 and keeps 4711. Step 5 starts 4713 before it
  // stops 4711.
  const Step steps[] = {
      // Same port: no new listener, but its limits are the new ones.
      {"A|PDF\r\n",
       "[LUMAXO]\nPort=4711\nLogLevel=1\nMaxAssociations=3\nMemoryBudgetMB=5\n",
       true,
       1,
       {"start 4711 rules", "limits 3 5"}},
      // Broken files are refused; the running settings and limits stay.
      {"",
       "[LUMAXO]\nPort=4711\nMaxAssociations=9\n",
       false,
       1,
       {"start 4711 rules", "limits 3 5"}},
      {"A|PDF\r\nB|PDF\r\n",
       "[LUMAXO]\nPort=70000\n",
       false,
       1,
       {"start 4711 rules", "limits 3 5"}},
      {"A|PDF\r\nB|PDF\r\n",
       "[LUMAXO]\nPort=4712\n",
       false,
       1,
       {"start 4711 rules", "limits 3 5", "start 4712 rules"}},
      // A new port: listen there first (with the new limits), then end the old listener.
      {"A|PDF\r\nB|PDF\r\nC|PDF\r\n",
       "[LUMAXO]\nPort=4713\nMaxAssociations=7\n",
       true,
       3,
       {"start 4711 rules", "limits 3 5", "start 4712 rules", "start 4713 rules",
        "stop 4711 rules"}},
  };
  // busy_port_ is set after the start, so 4711 opened; only the step moving to 4712 fails.
  busy_port_ = "4712";
  for (const Step& step : steps) {
    test_support::WriteFile(folder_ / "printers.txt", step.rules);
    test_support::WriteFile(folder_ / "lumaxo.ini", step.ini);
    EXPECT_EQ(service.ServiceReload(), step.accepted) << step.rules << step.ini;
    ASSERT_TRUE(GetServiceState().Rules);
    EXPECT_EQ(GetServiceState().Rules->size(), step.rule_count) << step.ini;
    // The associations that follow are handed what is in force.
    ASSERT_TRUE(handed_.state.Rules);
    EXPECT_EQ(handed_.state.Rules->size(), step.rule_count) << step.ini;
    EXPECT_EQ(events_, step.events) << step.ini;
  }
  // {7, 0} is MaxAssociations=7 with no memory budget, because the ini of step 5 sets none.
  EXPECT_EQ(start_limits_, (ListenerLimits{7, 0})) << "the new port's listener has the new limits";
  EXPECT_EQ(LogLevel(), 0) << "the last accepted settings have no LogLevel";
  EXPECT_EQ(before->size(), 2u) << "a holder of the old rules keeps them";
  // The job history goes with the settings: on by default, off with HistoryDays=0.
  EXPECT_NE(handed_.history, nullptr);
  // The port stays 4713, so this reload changes no listener and only the history setting is
  // tested.
  test_support::WriteFile(folder_ / "lumaxo.ini", "[LUMAXO]\nPort=4713\nHistoryDays=0\n");
  ASSERT_TRUE(service.ServiceReload());
  EXPECT_EQ(handed_.history, nullptr);
  EXPECT_TRUE(handed_.node_refused) << "refusals reach the audit trail";
  bool stopped = true;
  service.ServiceStop(nullptr, stopped);
  EXPECT_EQ(events_.back(), "stop 4713 rules");
}

// Other bind addresses on the same port: a name is refused before any listener
// changes; the old listener frees the port first, and comes back when the new
// addresses cannot be listened on.
TEST_F(TVelkora_PrintServerTest, ReloadMovesTheListenerToNewBindAddressesOrBack) {
  TVelkora_PrintServer service((folder_ / "lumaxod").string(), FakeStarter());
  bool started = true;
  service.ServiceStart(nullptr, started);
  ASSERT_TRUE(started);
  struct Step {
    const char* bind;
    bool accepted;
    std::vector<std::string> events_added;
  };
  // A name such as localhost is refused with no events. A move to addresses on the same port stops
  // the old listener before starting the new one. Repeating the same addresses only applies
  // limits. When one address is busy, the old addresses are listened on again and the reload is
  // refused. An empty BindAddress returns to a start with no address part.
  const Step steps[] = {
      {"localhost", false, {}},
      {"127.0.0.1", true, {"stop 4711 rules", "start 4711 on 127.0.0.1 rules"}},
      {"127.0.0.1", true, {"limits 0 0"}},
      {"::1, 192.0.2.1",
       false,
       {"stop 4711 rules", "start 4711 on ::1, 192.0.2.1 rules", "start 4711 on 127.0.0.1 rules"}},
      {"", true, {"stop 4711 rules", "start 4711 rules"}},
  };
  for (const Step& step : steps) {
    const size_t before = events_.size();
    test_support::WriteFile(folder_ / "lumaxo.ini",
                            std::string("[LUMAXO]\nPort=4711\nBindAddress=") + step.bind + "\n");
    EXPECT_EQ(service.ServiceReload(), step.accepted) << step.bind;
    // The cast to long makes the offset a signed value for iterator arithmetic, and the comparison
    // covers only the events of this step.
    EXPECT_EQ(std::vector<std::string>(events_.begin() + static_cast<long>(before), events_.end()),
              step.events_added)
        << step.bind;
  }
  EXPECT_TRUE(test_support::ReadFile(LogFile()).find(
                  "ERROR, TVelkora_PrintServer::ServiceReload, BindAddress=localhost in ") !=
              std::string::npos);
  bool stopped = true;
  service.ServiceStop(nullptr, stopped);
}

// DICOM TLS: a second listener with a TLS context; a reload makes a new
// context from the files for the running TLS listener, or moves it to a new
// port, or ends it; files that make no context refuse the start and reload.
TEST_F(TVelkora_PrintServerTest, TlsListenerStartsReloadsAndStops) {
  test_support::TestCertificates certificates;
  ASSERT_TRUE(certificates.Ok()) << certificates.Error();
  // The ini keeps the plain port 4711 and varies the TLS port and the key file; every other TLS
  // file is the same in each step.
  auto ini = [&](const std::string& tls_port, const std::string& key) {
    return "[LUMAXO]\nPort=4711\nTlsPort=" + tls_port +
           "\nTlsCertificate=" + certificates.Path("server.pem") +
           "\nTlsPrivateKey=" + certificates.Path(key) +
           "\nTlsCACertificates=" + certificates.Path("ca.pem") + "\n";
  };
  // client.key does not match server.pem, and the start is refused with no events: the TLS context
  // is made before any listener starts.
  test_support::WriteFile(folder_ / "lumaxo.ini", ini("4762", "client.key"));
  {
    TVelkora_PrintServer refused((folder_ / "lumaxod").string(), FakeStarter());
    bool started = true;
    refused.ServiceStart(nullptr, started);
    EXPECT_FALSE(started) << "a key that is not the certificate's";
    EXPECT_TRUE(events_.empty());
    CloseLog();
  }
  // When the TLS port is busy, the plain listener that already started is stopped again, so a
  // failed start leaves nothing listening.
  busy_port_ = "4762";
  test_support::WriteFile(folder_ / "lumaxo.ini", ini("4762", "server.key"));
  {
    TVelkora_PrintServer refused((folder_ / "lumaxod").string(), FakeStarter());
    bool started = true;
    refused.ServiceStart(nullptr, started);
    EXPECT_FALSE(started) << "a TLS port that cannot be opened";
    EXPECT_EQ(events_, (std::vector<std::string>{"start 4711 rules", "start 4762 rules tls",
                                                 "stop 4711 rules"}));
    CloseLog();
  }
  busy_port_ = "none";
  events_.clear();
  TVelkora_PrintServer service((folder_ / "lumaxod").string(), FakeStarter());
  bool started = true;
  service.ServiceStart(nullptr, started);
  ASSERT_TRUE(started);
  EXPECT_EQ(events_, (std::vector<std::string>{"start 4711 rules", "start 4762 rules tls"}));

  struct Step {
    std::string ini;
    bool accepted;
    std::vector<std::string> events;  // since the step before
  };
  // On the same TLS port, both listeners get the new limits and the TLS listener gets a new
  // context. A mismatched key changes nothing. A new TLS port starts there before the old TLS
  // listener ends. Dropping TlsPort ends the TLS listener.
  const Step steps[] = {
      {ini("4762", "server.key"), true, {"limits 0 0", "limits 0 0", "new tls context"}},
      {ini("4762", "client.key"), false, {}},
      {ini("4763", "server.key"), true, {"start 4763 rules tls", "limits 0 0", "stop 4762 rules"}},
      {"[LUMAXO]\nPort=4711\n", true, {"limits 0 0", "stop 4763 rules"}},
  };
  for (const Step& step : steps) {
    events_.clear();
    test_support::WriteFile(folder_ / "lumaxo.ini", step.ini);
    EXPECT_EQ(service.ServiceReload(), step.accepted) << step.ini;
    EXPECT_EQ(events_, step.events) << step.ini;
  }
  events_.clear();
  bool stopped = true;
  service.ServiceStop(nullptr, stopped);
  // Only the plain listener is left to stop, because the last reload already ended the TLS one.
  EXPECT_EQ(events_, (std::vector<std::string>{"stop 4711 rules"}));
}

}  // namespace
}  // namespace lumaxo
