// The state page's C-ECHO answers: a page never waits for an echo, however
// slow the peer; many pages make one echo per destination until the answer
// is old; the destinations are those the rules send films to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "service/PeerEchoMonitor.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using namespace std::chrono_literals;

// An echo that blocks until released, as a peer that accepts and says nothing.
class HeldEcho {
 public:
  // The callback counts each call before it blocks, so Calls() also counts echoes that are still
  // held. It captures this, so the HeldEcho must outlive any monitor running it; in the first test
  // the monitor's scope closes inside echo's.
  PeerEchoMonitor::EchoCall Call() {
    return [this](const EchoTarget& target, std::string* answer) {
      ++calls_;
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate form also returns at once when Release ran before this wait, and it ignores
      // spurious wakeups.
      released_.wait(lock, [this] { return open_; });
      *answer = target.role == "PACS" ? "status 0" : "no association";
      // Only the "PACS" role succeeds; the other destination fails with "no association", so one
      // run checks both outcomes.
      return target.role == "PACS";
    };
  }
  // open_ is set under the mutex before notify_all, so a waiter cannot miss the release between
  // testing the predicate and sleeping.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  int Calls() const { return calls_; }

 private:
  // The counter is atomic because the echo threads increment it while the test thread reads it.
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

// The roles "PACS" and "film printer" are also the roles EchoTargetsOf yields in the last test.
const std::vector<EchoTarget> kTargets = {{"PACS", "PACS", "127.0.0.1", "104", false},
                                          {"film printer", "FILMPRN", "127.0.0.1", "105", false}};

TEST(PeerEchoMonitorTest, PagesGetTheLastAnswerAtOnceAndManyPagesMakeOneEcho) {
  HeldEcho echo;
  {
    // With an age of 30s, the answers stay fresh for the whole test, so no second round of echoes
    // is due.
    PeerEchoMonitor monitor(echo.Call(), 30s);
    // The peer answers nothing yet: every page is answered, each says "checking".
    for (int page = 0; page < 50; ++page) {
      const std::vector<EchoAnswer> answers = monitor.Answers(kTargets);
      ASSERT_EQ(answers.size(), 2u);
      for (const EchoAnswer& answer : answers) {
        EXPECT_FALSE(answer.checked);
        EXPECT_TRUE(answer.checking);
      }
    }
    echo.Release();
    std::vector<EchoAnswer> answers;
    // WaitFor polls until the lambda is true or 10s pass; answers is captured by reference, so the
    // checks below see the last poll's result.
    ASSERT_TRUE(test_support::WaitFor(
        [&] {
          answers = monitor.Answers(kTargets);
          return answers[0].checked && answers[1].checked;
        },
        10s));
    EXPECT_TRUE(answers[0].answered);
    EXPECT_EQ(answers[0].answer, "status 0");
    EXPECT_FALSE(answers[1].answered);
    EXPECT_EQ(answers[1].answer, "no association");
    EXPECT_FALSE(answers[0].checking);
    EXPECT_GT(answers[0].at, 0);
    // The 100 pages of this test, 50 made while the echo was held and 50 after, make exactly two
    // echoes: one per destination.
    for (int page = 0; page < 50; ++page) monitor.Answers(kTargets);
    EXPECT_EQ(echo.Calls(), 2);
  }
}

TEST(PeerEchoMonitorTest, AnOldAnswerOrAChangedDestinationIsAskedAgain) {
  std::atomic<int> calls{0};
  // An age of 0s makes every answer old as soon as it exists.
  PeerEchoMonitor monitor(
      [&](const EchoTarget&, std::string*) {
        ++calls;
        return true;
      },
      0s);
  const std::vector<EchoTarget> one = {kTargets[0]};
  ASSERT_TRUE(test_support::WaitFor([&] { return monitor.Answers(one)[0].checked; }, 10s));
  // Answers are never fresh: each page after an echo ended asks once more.
  ASSERT_TRUE(test_support::WaitFor(
      [&] {
        monitor.Answers(one);
        // Reaching 3 needs two echoes after the first one; each is started by a page that comes
        // after the previous echo ended.
        return calls >= 3;
      },
      10s, 1ms));

  // An age of an hour keeps the first answer fresh, so only a changed destination can make this
  // monitor ask again.
  PeerEchoMonitor fresh(
      [&](const EchoTarget&, std::string*) {
        ++calls;
        return true;
      },
      3600s);
  ASSERT_TRUE(test_support::WaitFor([&] { return fresh.Answers(one)[0].checked; }, 10s));
  EchoTarget moved = kTargets[0];
  moved.port = "11112";
  // The moved target comes back at once, unchecked and with its own port, so the port is part of
  // what tells destinations apart.
  const EchoAnswer answer = fresh.Answers({moved})[0];
  EXPECT_FALSE(answer.checked) << "a new port is a new destination";
  EXPECT_EQ(answer.target.port, "11112");
}

// PacsAET and DicomPrintAET are set, and the cases show that the destinations follow the rules'
// printers. PACS comes before the film printer even when the film printer's rule is first, two
// PACS rules give one destination, and an [OUTPUTS] entry naming a rule adds its destination.
TEST(PeerEchoMonitorTest, TheDestinationsAreThoseTheRulesSendTo) {
  PrintConfiguration config;
  config.PacsAET = "ARCHIVE";
  config.DicomPrintAET = "FILMPRN";
  struct Case {
    const char* name;
    std::vector<std::string> printers;
    std::vector<std::string> roles;
    std::map<std::string, std::vector<std::string>> outputs;  // [OUTPUTS]
  };
  const Case cases[] = {
      {"files and a queue only", {"JPEG", "PDF", "DICOM", "Office"}, {}, {}},
      {"a PACS rule", {"PACS", "JPEG"}, {"PACS"}, {}},
      {"both, the film printer's rule first",
       {"DICOMPRINT", "PACS", "PACS"},
       {"PACS", "film printer"},
       {}},
      {"a PACS as a further output", {"JPEG"}, {"PACS"}, {{"R0", {"PACS"}}}},
  };
  for (const Case& test : cases) {
    // One config serves every case, so Outputs is replaced each time to keep one case's outputs
    // from reaching the next.
    config.Outputs = test.outputs;
    PrintingRuleList rules;
    for (const std::string& printer : test.printers) {
      PrintingRule rule;
      // Rules are titled R0, R1, and so on, in order, so an Outputs key such as "R0" names the
      // first rule.
      rule.AETitle = "R" + std::to_string(rules.size());
      rule.Printer = printer;
      rules.push_back(rule);
    }
    std::vector<std::string> roles;
    for (const EchoTarget& target : EchoTargetsOf(rules, config)) roles.push_back(target.role);
    EXPECT_EQ(roles, test.roles) << test.name;
  }
}

}  // namespace
}  // namespace lumaxo
