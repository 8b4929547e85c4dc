// Print Job instances and N-EVENT-REPORTs from the real lumaxod: dcmjs-dimse
// proposes Print Job and follows its film to DONE or FAILURE; this project's
// requestor hears the printer change state while its association is open; an
// SCU that never answers an event or aborts does not hold the service.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "net/CommandSet.h"
#include "net/IdCounter.h"
#include "tests/platform/CupsTestSupport.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using test_support::LumaxodProcess;
using test_support::RunPeerCommand;

constexpr char kPrinterClass[] = "1.2.840.10008.5.1.1.16";
constexpr char kPrinterInstance[] = "1.2.840.10008.5.1.1.17";

// A queue of this process's own on the test device, removed with the object:
// disabling the shared one would fail other tests' films.
struct OwnQueue {
  std::string name = "lumaxo-events-" + std::to_string(getpid());
  OwnQueue() {
    const std::string uri = cups_test::RunCommand("lpstat -v film | sed 's/.*: //'");
    cups_test::RunCommand("lpadmin -p " + name + " -E -v " + uri.substr(0, uri.find('\n')) +
                          " -P " + test_support::EnvOr("LUMAXO_TEST_CUPS_ROOT") +
                          "/etc/ppd/film.ppd 2>&1");
  }
  ~OwnQueue() { cups_test::RunCommand("lpadmin -x " + name + " 2>&1"); }
};

class PrintJobEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMAXO_REQUIRE_CUPS();
    queue_ = std::make_unique<OwnQueue>();
    service_ = LumaxodProcess::StartWith(
        "QUEUE|" + test_support::EnvOr("LUMAXO_TEST_QUEUE", "film") +
            "|0|FALSE|9|10|10|0|0|0|0\r\n"
            "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
            "BROKEN|" +
            test_support::EnvOr("LUMAXO_TEST_QUEUE_BROKEN", "film-broken") +
            "|0|FALSE|9|10|10|0|0|0|0\r\n"
            "OWN|" +
            queue_->name + "|0|FALSE|9|10|10|0|0|0|0\r\n",
        "[LUMAXO]\nAETIndex=0\nLogLevel=1\nPrinterStatusFromQueue=1\nPrintJobReports=1\n");
    ASSERT_TRUE(service_->Ready()) << service_->Log();
  }

  void TearDown() override {
    if (service_) service_->Stop(SIGTERM);
  }

  std::string Node(const std::string& scenario, const std::string& called_ae) {
    const test_support::CommandResult install = test_support::InstallNodePeers();
    EXPECT_EQ(install.exit_code, 0) << install.output;
    std::string output;
    for (const std::string& line :
         Lines(RunPeerCommand("node " + (test_support::NodePeersDir() / "print-scu.js").string() +
                              " 127.0.0.1 " + std::to_string(service_->Port()) + " " + called_ae +
                              " " + scenario)
                   .output)) {
      // Only the script's own lines, not dcmjs-dimse's log.
      if (line.find(" -- ") == std::string::npos) output += line + "\n";
    }
    return output;
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  // The event types dcmjs reported for Print Job instance `uid`, in order.
  static std::string EventTypes(const std::string& output, const std::string& uid) {
    std::string types;
    const std::regex event("EVENT 1\\.2\\.840\\.10008\\.5\\.1\\.1\\.14 (\\S+) type=(\\d)");
    for (const std::string& line : Lines(output)) {
      std::smatch m;
      if (std::regex_search(line, m, event) && m[1] == uid) types += m[2].str();
    }
    return types;
  }

  static std::string PrintJobUid(const std::string& output) {
    std::smatch m;
    return std::regex_search(output, m, std::regex("PRINTJOB (\\S+)")) ? m[1].str() : "";
  }

  std::unique_ptr<OwnQueue> queue_;
  std::unique_ptr<LumaxodProcess> service_;
};

TEST_F(PrintJobEndToEndTest, DcmjsFollowsItsFilmsToDoneOrFailure) {
  struct Case {
    const char* called_ae;
    const char* events;  // 1 pending, 2 printing, 3 done, 4 failure
    const char* execution;
  };
  const Case cases[] = {
      {"QUEUE", "123", "execution=DONE/NORMAL"},
      {"PDF", "3", "execution=DONE/NORMAL"},
      // Its filter fails every job: the scheduler aborts it.
      {"BROKEN", "14", "execution=FAILURE/CHECK PRINTER"},
  };
  for (const Case& c : cases) {
    const std::string output = Node("printjob", c.called_ae);
    const std::string uid = PrintJobUid(output);
    ASSERT_FALSE(uid.empty()) << c.called_ae << "\n" << output;
    EXPECT_NE(output.find("RSP N-ACTION film box status=0x0000"), std::string::npos) << output;
    EXPECT_EQ(EventTypes(output, uid), c.events) << c.called_ae << "\n" << output;
    EXPECT_NE(output.find("uid=" + uid + " " + c.execution), std::string::npos)
        << c.called_ae << "\n"
        << output;
    EXPECT_NE(output.find("DONE"), std::string::npos) << output;
  }
  EXPECT_NE(service_->Log().find("answered"), std::string::npos);
}

TEST_F(PrintJobEndToEndTest, AnSilentOrAbortingScuDoesNotHoldTheService) {
  // The event stays unanswered; the N-DELETE sent after it is still answered.
  const std::string silent = Node("silent", "QUEUE");
  EXPECT_NE(silent.find("EVENT 1.2.840.10008.5.1.1.14"), std::string::npos) << silent;
  EXPECT_NE(silent.find("status=0x0000 uid=1.2.826.0.1.3680043.2.4471.80."), std::string::npos)
      << silent;
  EXPECT_NE(silent.find("DONE"), std::string::npos) << silent;
  const std::string aborted = Node("abort", "QUEUE");
  EXPECT_NE(aborted.find("EVENT 1.2.840.10008.5.1.1.14"), std::string::npos) << aborted;
  // The service goes on serving.
  EXPECT_TRUE(testing_scu::WaitForAssociation(service_->Port(), "PDF", std::chrono::seconds(10)));
  const std::string after = Node("printjob", "PDF");
  EXPECT_FALSE(PrintJobUid(after).empty()) << after;
}

// Reads the next command set; answers it when it is an N-EVENT-REPORT and
// returns its event type and Printer Status Info (0 when it was none).
struct Event {
  uint16_t type = 0;
  std::string info;
};
Event ReadPrinterEvent(testing_scu::MiniPrintScu& scu) {
  using namespace command;
  PDU_Service& pdu = scu.Pdu();
  DcmObj rq;
  Event event;
  if (!pdu.Read(rq) || rq.GetUS(0x0000, 0x0100) != kNEventReportRQ) return event;
  event.type = rq.GetUS(0x0000, 0x1002);
  if (rq.GetUS(0x0000, 0x0800) != kNoDataSet) {
    DcmObj info;
    if (!pdu.Read(info)) return Event{};
    event.info = info.GetString(0x2110, 0x0020);
    while (!event.info.empty() && event.info.back() == ' ') event.info.pop_back();
  }
  DcmObj rsp;
  AddUL(rsp, 0x0000, UILength(kPrinterClass) + UILength(kPrinterInstance) + 5 * kUSLength);
  AddUI(rsp, 0x0002, kPrinterClass);
  AddUS(rsp, 0x0100, kNEventReportRSP);
  AddUS(rsp, 0x0120, rq.GetUS(0x0000, 0x0110));
  AddUS(rsp, 0x0800, kNoDataSet);
  AddUS(rsp, 0x0900, 0);
  AddUI(rsp, 0x1000, kPrinterInstance);
  AddUS(rsp, 0x1002, event.type);
  if (pdu.Write(rsp, 1) != 1) return Event{};
  return event;
}

TEST_F(PrintJobEndToEndTest, ThePrinterAnnouncesItsStateChangesDuringTheAssociation) {
  testing_scu::MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(service_->Port(), "OWN"));
  const testing_scu::Response get = scu.Request(command::kNGetRQ, kPrinterClass, kPrinterInstance);
  EXPECT_EQ(get.status, 0);
  cups_test::RunCommand("cupsdisable " + queue_->name);
  const Event failure = ReadPrinterEvent(scu);
  EXPECT_EQ(failure.type, 3);
  EXPECT_EQ(failure.info, "PRINTER OFFLINE");
  cups_test::RunCommand("cupsenable " + queue_->name);
  const Event normal = ReadPrinterEvent(scu);
  EXPECT_EQ(normal.type, 1);
  EXPECT_TRUE(normal.info.empty());
  // Requests go on between events.
  EXPECT_EQ(scu.Request(command::kNGetRQ, kPrinterClass, kPrinterInstance).status, 0);
  scu.Release();
  EXPECT_TRUE(service_->WaitForLog("N-EVENT-REPORT", 0));
}

// With default settings (only the time-out made short): a film for a stopped
// queue, or one that refuses jobs, is one WARNING per episode naming the queue
// and the command that opens it; a job a dead device never takes is an ERROR
// after PrintJobTimeout with the queue's own reason.
TEST(QueueTroubleEndToEndTest, AClosedQueueIsWarnedAboutOncePerEpisode) {
  LUMAXO_REQUIRE_CUPS();
  OwnQueue queue;
  const std::string down = test_support::EnvOr("LUMAXO_TEST_QUEUE_DOWN", "film-down");
  auto service = LumaxodProcess::StartWith("OWN|" + queue.name +
                                               "|0|FALSE|9|10|10|0|0|0|0\r\n"
                                               "DOWN|" +
                                               down + "|0|FALSE|9|10|10|0|0|0|0\r\n",
                                           "[LUMAXO]\nPrintJobTimeout=3\n");
  ASSERT_TRUE(service->Ready()) << service->Log();
  auto print = [&](const std::string& called) {
    testing_scu::MiniPrintScu scu;
    if (!scu.Open(service->Port(), called)) return -1;
    std::vector<uint8_t> pixels(16 * 16, 0x40);
    DcmObj image;
    testing_scu::BuildGreyImageSet(image, 16, 16, 8, pixels);
    const std::vector<int> statuses = testing_scu::RunPrintSession(scu, image);
    scu.Release();
    return statuses.size() > 3 ? statuses[3] : -1;  // the N-ACTION
  };
  auto count = [&](const std::string& text) {
    const std::string log = service->Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  const std::string stopped = "WARNING, CUPS queue \"" + queue.name + "\" is stopped";
  const std::string refusing = "WARNING, CUPS queue \"" + queue.name + "\" does not accept jobs";

  cups_test::RunCommand("cupsdisable -r 'paper jam' " + queue.name);
  EXPECT_EQ(print("OWN"), 0) << "a stopped queue still takes the job";
  EXPECT_EQ(print("OWN"), 0);
  EXPECT_EQ(count(stopped), 1u) << service->Log();
  EXPECT_TRUE(service->WaitForLog(stopped +
                                  " (paused, \"paper jam\"): its films wait in the queue "
                                  "until \"cupsenable " +
                                  queue.name + "\""))
      << service->Log();
  cups_test::RunCommand("cancel -a " + queue.name + "; cupsenable " + queue.name);
  EXPECT_EQ(print("OWN"), 0);
  cups_test::RunCommand("cupsreject " + queue.name);
  EXPECT_EQ(print("OWN"), 0x0213);
  EXPECT_EQ(print("OWN"), 0x0213);
  EXPECT_EQ(count(refusing), 1u) << service->Log();
  EXPECT_TRUE(service->WaitForLog("its films are refused until \"cupsaccept " + queue.name + "\""));
  cups_test::RunCommand("cupsaccept " + queue.name);
  EXPECT_EQ(print("OWN"), 0);
  cups_test::RunCommand("cupsdisable " + queue.name);
  EXPECT_EQ(print("OWN"), 0);
  EXPECT_EQ(count(stopped), 2u) << "a new episode\n" << service->Log();
  cups_test::RunCommand("cancel -a " + queue.name + "; cupsenable " + queue.name);

  // A device that never answers: an ERROR once PrintJobTimeout has passed.
  EXPECT_EQ(print("DOWN"), 0);
  EXPECT_TRUE(service->WaitForLog(" on " + down + " not finished after 3 s, state=", 0,
                                  std::chrono::seconds(30)))
      << service->Log();
  const std::string log = service->Log();
  const size_t line = log.find(" on " + down + " not finished after 3 s");
  ASSERT_NE(line, std::string::npos);
  const std::string text = log.substr(line, log.find('\n', line) - line);
  EXPECT_NE(text.find("printer says: "), std::string::npos) << text;
  EXPECT_GT(text.size(), text.find("printer says: ") + 14) << text;
  cups_test::RunCommand("cancel -a " + down + " 2>/dev/null");
}

}  // namespace
}  // namespace lumaxo
