// The printer's real state in N-GET Printer: the mapping of CUPS queue states
// to Printer Status and Printer Status Info, the look-up's time-out, and the
// real lumaxod answering for a queue that is disabled, rejecting and back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/PrintConfiguration.h"
#include "net/CommandSet.h"
#include "net/IdCounter.h"
#include "scp/PrinterStatus.h"
#include "tests/platform/CupsTestSupport.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using Answer = PrinterQueueState::Answer;

// Builds a queue state as if the scheduler had answered (kOk), so each table case varies only the
// queue state number, the accepting flag and the reason keywords.
PrinterQueueState Queue(int state, bool accepting, std::vector<std::string> reasons) {
  PrinterQueueState queue;
  queue.answer = Answer::kOk;
  queue.state = state;
  queue.accepting = accepting;
  queue.reasons = std::move(reasons);
  return queue;
}

TEST(PrinterStatusTest, QueueStatesMapToDefinedTerms) {
  struct Case {
    PrinterQueueState queue;
    const char* status;
    const char* info;
  };
  // Left default-constructed; the table expects it to map to FAILURE / PRINTER DOWN, while a
  // scheduler answer of kNoSuchQueue maps to CHECK PRINTER.
  PrinterQueueState unreachable;
  PrinterQueueState unknown;
  unknown.answer = Answer::kNoSuchQueue;
  // Read across the rows: a "-report" suffix leaves NORMAL, a "-warning" suffix gives WARNING, and
  // "-error" or a bare known keyword gives FAILURE. A keyword with no term of its own falls back
  // to CHECK PRINTER. A queue that is not accepting gives CHECK PRINTER. State 5 with "paused", or
  // state 5 with any reason, gives PRINTER OFFLINE ahead of the reasons.
  const Case cases[] = {
      {Queue(3, true, {}), "NORMAL", "NORMAL"},
      {Queue(4, true, {"connecting-to-device"}), "NORMAL", "NORMAL"},
      {Queue(4, true, {"media-low-report"}), "NORMAL", "NORMAL"},
      {Queue(5, true, {"paused"}), "FAILURE", "PRINTER OFFLINE"},
      {Queue(3, false, {}), "FAILURE", "CHECK PRINTER"},
      {Queue(4, true, {"media-empty-error"}), "FAILURE", "SUPPLY EMPTY"},
      {Queue(4, true, {"media-empty"}), "FAILURE", "SUPPLY EMPTY"},
      {Queue(4, true, {"media-jam-error"}), "FAILURE", "FILM JAM"},
      {Queue(3, true, {"media-low-warning"}), "WARNING", "SUPPLY LOW"},
      {Queue(3, true, {"toner-low-warning"}), "WARNING", "CHECK PRINTER"},
      {Queue(3, true, {"marker-supply-low-warning"}), "WARNING", "CHECK PRINTER"},
      {Queue(4, true, {"door-open-error"}), "FAILURE", "COVER OPEN"},
      {Queue(4, true, {"cover-open"}), "FAILURE", "COVER OPEN"},
      {Queue(4, true, {"offline-report"}), "NORMAL", "NORMAL"},
      {Queue(4, true, {"offline-error"}), "FAILURE", "PRINTER OFFLINE"},
      // A failure reason given only as a warning stays a warning.
      {Queue(3, true, {"media-empty-warning"}), "WARNING", "SUPPLY EMPTY"},
      {Queue(3, true, {"some-new-thing-error"}), "FAILURE", "CHECK PRINTER"},
      {Queue(3, true, {"cups-something-warning"}), "WARNING", "CHECK PRINTER"},
      // The worst reason wins, the first of equals.
      {Queue(4, true, {"media-low-warning", "media-jam-error", "door-open-error"}), "FAILURE",
       "FILM JAM"},
      {Queue(5, false, {"media-low-warning"}), "FAILURE", "PRINTER OFFLINE"},
      {unreachable, "FAILURE", "PRINTER DOWN"},
      {unknown, "FAILURE", "CHECK PRINTER"},
  };
  // The reasons are joined and the state streamed so that a failing expectation names its case,
  // since the table rows carry no labels.
  for (const Case& c : cases) {
    std::string reasons;
    for (const auto& r : c.queue.reasons) reasons += r + " ";
    const PrinterStatus status = StatusOfQueue(c.queue);
    EXPECT_EQ(status.status, c.status) << reasons << c.queue.state;
    EXPECT_EQ(status.info, c.info) << reasons << c.queue.state;
  }
  // EventType numbers the three Printer Status terms NORMAL, WARNING and FAILURE as 1, 2 and 3;
  // the info text does not change it.
  EXPECT_EQ((PrinterStatus{"NORMAL", "NORMAL"}.EventType()), 1);
  EXPECT_EQ((PrinterStatus{"WARNING", "SUPPLY LOW"}.EventType()), 2);
  EXPECT_EQ((PrinterStatus{"FAILURE", "FILM JAM"}.EventType()), 3);
}

TEST(PrinterStatusTest, FileOutputsAreNormalAndASilentPacsFails) {
  PrintConfiguration config;
  // A default configuration is enough: the PDF, JPEG and DICOM outputs write files, and here they
  // report NORMAL without any look-up.
  EXPECT_EQ(CurrentPrinterStatus("PDF", config).status, "NORMAL");
  EXPECT_EQ(CurrentPrinterStatus("JPEG", config).status, "NORMAL");
  EXPECT_EQ(CurrentPrinterStatus("DICOM", config).status, "NORMAL");
  // Nothing listens on this port: the C-ECHO fails at once.
  config.PacsIP = "127.0.0.1";
  // A port that FreeLoopbackPort returns has no listener, so the connection is refused rather than
  // left waiting.
  config.PacsPort = std::to_string(test_support::FreeLoopbackPort());
  const PrinterStatus pacs = CurrentPrinterStatus("PACS", config);
  EXPECT_EQ(pacs.status, "FAILURE");
  EXPECT_EQ(pacs.info, "PACS NO ANSWER");
}

// A listener that accepts and never answers stands for a hung scheduler.
TEST(PrinterStatusTest, ASchedulerThatDoesNotAnswerIsAFailureWithinTheTimeOut) {
  // The socket binds to port 0 on loopback and getsockname then reads the port the kernel chose.
  // accept is never called, so the client's connect completes from the backlog but no reply ever
  // comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  // The previous CUPS_SERVER is kept so that it can be put back; other tests in this process would
  // otherwise reach the dead listener.
  const std::string saved = test_support::EnvOr("CUPS_SERVER");
  setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);
  // libcups reads CUPS_SERVER once per thread: ask on a fresh one.
  PrinterQueueState state;
  const auto start = std::chrono::steady_clock::now();
  // The join makes `took` cover the whole look-up, including its time-out argument.
  std::thread([&] { state = QueryPrinterQueueState("film", 1000); }).join();
  const auto took = std::chrono::steady_clock::now() - start;
  // The environment is restored before the checks, so a failing ASSERT-free check still leaves it
  // as it was.
  if (saved.empty()) {
    unsetenv("CUPS_SERVER");
  } else {
    setenv("CUPS_SERVER", saved.c_str(), 1);
  }
  ::close(listener);
  EXPECT_EQ(state.answer, Answer::kNoScheduler);
  // A bound, not a measurement: without the time-out libcups waits minutes.
  EXPECT_LT(took, std::chrono::seconds(20));
}

// N-GET Printer with an Attribute Identifier List of `tags` (none: no list).
struct PrinterAnswer {
  // -1 marks that no response was read at all, which is different from any DIMSE status.
  int status = -1;
  std::string printer_status;
  std::string info;
  bool has_name = false;
};
// Hand-built so that the Attribute Identifier List can be sent or left out. Each tag half is
// written little-endian, so {0x2110, 0x0010} becomes the bytes 10 21 10 00.
PrinterAnswer GetPrinter(testing_scu::MiniPrintScu& scu, const std::vector<uint16_t>& tags = {}) {
  using namespace command;
  const std::string printer_class = "1.2.840.10008.5.1.1.16";
  const std::string printer_instance = "1.2.840.10008.5.1.1.17";
  std::vector<uint8_t> list;
  for (uint16_t half : tags) {
    list.push_back(half & 0xFF);
    list.push_back(half >> 8);
  }
  DcmObj rq;
  // The group length counts every command element after (0000,0000): the two UIDs and the three US
  // elements. A list adds its 8-byte element header plus 4 bytes per tag.
  uint32_t length = UILength(printer_class) + 3 * kUSLength + UILength(printer_instance);
  if (!list.empty()) length += 8 + static_cast<uint32_t>(list.size());
  AddUL(rq, 0x0000, length);
  AddUI(rq, 0x0003, printer_class);
  AddUS(rq, 0x0100, kNGetRQ);
  AddUS(rq, 0x0110, static_cast<uint16_t>(NextOddId()));
  AddUS(rq, 0x0800, kNoDataSet);
  AddUI(rq, 0x1001, printer_instance);
  if (!list.empty()) {
    rq.AddTag(DcmTag(0x0000, 0x1005, "AT", static_cast<int32_t>(list.size()), list.data()));
  }
  PrinterAnswer answer;
  PDU_Service& pdu = scu.Pdu();
  DcmObj rsp;
  // Any write or read failure returns the default answer, with status -1.
  if (pdu.Write(rq, 1) != 1 || !pdu.Read(rsp)) return answer;
  answer.status = rsp.GetUS(0x0000, 0x0900);
  // A data set follows only when the response's Data Set Type says so. If that data set fails to
  // read, a fresh answer replaces the status already parsed.
  if (rsp.GetUS(0x0000, 0x0800) != kNoDataSet) {
    DcmObj data;
    if (!pdu.Read(data)) return PrinterAnswer{};
    // (2110,0010), (2110,0020) and (2110,0030) are Printer Status, Printer Status Info and Printer
    // Name. The name is only checked for presence.
    answer.printer_status = data.GetString(0x2110, 0x0010);
    answer.info = data.GetString(0x2110, 0x0020);
    answer.has_name = data.HasTag(0x2110, 0x0030);
  }
  return answer;
}

// CS values are padded with a trailing space to an even length. For example, "FAILURE" (7
// characters) arrives as "FAILURE " and comparisons need it stripped.
std::string Trim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(PrinterStatusEndToEndTest, NGetFollowsTheQueueAndHonoursTheAttributeList) {
  LUMAXO_REQUIRE_CUPS();
  // A queue of its own: disabling the shared one would fail other tests' films.
  const std::string queue = "lumaxo-status-" + std::to_string(getpid());
  // lpstat prints "device for film: <uri>" and sed keeps the URI. Only its first line is used, and
  // -E enables the new queue and makes it accept jobs.
  const std::string uri = cups_test::RunCommand("lpstat -v film | sed 's/.*: //'");
  ASSERT_FALSE(uri.empty());
  cups_test::RunCommand("lpadmin -p " + queue + " -E -v " + uri.substr(0, uri.find('\n')) + " -P " +
                        test_support::EnvOr("LUMAXO_TEST_CUPS_ROOT") + "/etc/ppd/film.ppd 2>&1");
  // The destructor deletes the queue even when an ASSERT below returns early.
  struct RemoveQueue {
    std::string name;
    ~RemoveQueue() { cups_test::RunCommand("lpadmin -x " + name + " 2>&1"); }
  } remove{queue};

  // The three rules cover the test's own queue, a file output that never asks CUPS, and a queue
  // name CUPS does not know.
  auto service = test_support::LumaxodProcess::StartWith(
      "QUEUE|" + queue +
          "|0|FALSE|9|10|10|0|0|0|0\r\n"
          "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
          "GONE|no-such-queue|0|FALSE|9|10|10|0|0|0|0\r\n",
      "[LUMAXO]\nAETIndex=0\nLogLevel=1\nPrinterStatusFromQueue=1\n");
  ASSERT_TRUE(service->Ready()) << service->Log();

  // Each question opens a new association, so every N-GET is answered after the preceding cups
  // command has run.
  auto ask = [&](const std::string& ae, const std::vector<uint16_t>& tags = {}) {
    testing_scu::MiniPrintScu scu;
    EXPECT_TRUE(scu.Open(service->Port(), ae));
    PrinterAnswer answer = GetPrinter(scu, tags);
    scu.Release();
    answer.printer_status = Trim(answer.printer_status);
    answer.info = Trim(answer.info);
    return answer;
  };
  auto expect = [&](const std::string& ae, const char* status, const char* info) {
    const PrinterAnswer answer = ask(ae);
    EXPECT_EQ(answer.status, 0) << ae;
    EXPECT_EQ(answer.printer_status, status) << ae;
    EXPECT_EQ(answer.info, info) << ae;
    EXPECT_TRUE(answer.has_name) << ae;
  };

  expect("QUEUE", "NORMAL", "NORMAL");
  expect("PDF", "NORMAL", "NORMAL");
  expect("GONE", "FAILURE", "CHECK PRINTER");
  // Disabling stops the queue and is expected as PRINTER OFFLINE. Rejecting keeps the queue
  // running but refusing jobs, which matches the not-accepting row of the table.
  cups_test::RunCommand("cupsdisable " + queue);
  expect("QUEUE", "FAILURE", "PRINTER OFFLINE");
  cups_test::RunCommand("cupsenable " + queue);
  expect("QUEUE", "NORMAL", "NORMAL");
  cups_test::RunCommand("cupsreject " + queue);
  expect("QUEUE", "FAILURE", "CHECK PRINTER");
  cups_test::RunCommand("cupsaccept " + queue);
  expect("QUEUE", "NORMAL", "NORMAL");

  // Only what is asked for comes back; an attribute the printer has not gives
  // the attribute list warning with the rest.
  PrinterAnswer only_status = ask("QUEUE", {0x2110, 0x0010});
  EXPECT_EQ(only_status.status, 0);
  EXPECT_EQ(only_status.printer_status, "NORMAL");
  EXPECT_TRUE(only_status.info.empty());
  EXPECT_FALSE(only_status.has_name);
  // Asking for info plus (2110,0099) returns the info, leaves out the unasked status, and sets
  // 0x0107.
  PrinterAnswer with_unknown = ask("QUEUE", {0x2110, 0x0020, 0x2110, 0x0099});
  EXPECT_EQ(with_unknown.status, 0x0107);
  EXPECT_EQ(with_unknown.info, "NORMAL");
  EXPECT_TRUE(with_unknown.printer_status.empty());

  // What DCMTK's print SCU logs of the answer for a queue that does not exist.
  test_support::CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.67";
  const auto image = service->Folder() / "ct.dcm";
  ASSERT_TRUE(test_support::WriteCtImage(image, ct));
  const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
      service->Folder() / "dcmtk", "GONE", service->Port(),
      "Supports12Bit = false\nDisplayFormat = 1,1\nFilmSizeID = 14INX17IN\n", image.string());
  ASSERT_FALSE(prepared.job.empty()) << prepared.prepared.output;
  // With -d, dcmprscu dumps the N-GET Printer attributes it received, so the log holds the SCP's
  // answer as DCMTK decoded it.
  const std::string log = test_support::RunPeerCommand("dcmprscu -d -c " + prepared.config +
                                                       " --printer LUMAXO " + prepared.job)
                              .output;
  EXPECT_NE(log.find("(2110,0010) CS [FAILURE]"), std::string::npos) << log;
  EXPECT_NE(log.find("(2110,0020) CS [CHECK PRINTER]"), std::string::npos) << log;
  service->Stop(SIGTERM);
}

TEST(PrinterStatusEndToEndTest, AStoppedSchedulerIsAFailure) {
  test_support::LumaxodSetup setup;
  setup.rules = "QUEUE|film|0|FALSE|9|10|10|0|0|0|0\r\n";
  setup.ini = "[LUMAXO]\nAETIndex=0\nLogLevel=1\nPrinterStatusFromQueue=1\n";
  // Nothing listens there: the scheduler is down.
  setup.environment = {
      {"CUPS_SERVER", "127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort())}};
  auto service = test_support::LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();
  testing_scu::MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(service->Port(), "QUEUE"));
  const PrinterAnswer answer = GetPrinter(scu);
  scu.Release();
  // The N-GET itself succeeds; the failed look-up shows only in the Printer Status attributes.
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(Trim(answer.printer_status), "FAILURE");
  EXPECT_EQ(Trim(answer.info), "PRINTER DOWN");
  service->Stop(SIGTERM);
}

}  // namespace
}  // namespace lumaxo
