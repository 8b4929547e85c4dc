// The web console of the real lumaxod, looked at by a real browser (headless
// Chromium: the DOM it builds, screenshots at two widths) and its /metrics
// read by the Prometheus client's own parser; what peers sent stays text; the
// console refuses to start where others could reach it without a token.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dicom/DcmObj.h"
#include "service/WebConsole.h"
#include "tests/platform/CupsTestSupport.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/PeerServers.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace testing_scu;
using test_support::CommandResult;
using test_support::LumaxodProcess;
using test_support::LumaxodSetup;
using test_support::RunCommand;

// Fixed path of the browser; a test that needs it skips when it is not installed there.
constexpr char kChromium[] = "/usr/bin/chromium";

// Returns -1 when the association is refused; otherwise it prints one film (session, film box, one
// image, print action) and returns the status of the N-ACTION.
int PrintOneFilm(int port, const std::string& called, const std::string& calling) {
  MiniPrintScu scu;
  if (!scu.Open(port, called, kGreyMeta, calling)) return -1;
  DcmObj session_data;
  // DICOM tag (2000,0010) is Number of Copies; one copy is asked for.
  AddText(session_data, 0x2000, 0x0010, "1");
  const Response session = scu.Request(command::kNCreateRQ, kFilmSession, "", &session_data);
  DcmObj box_data;
  // Tag (2010,0010) is Image Display Format: STANDARD\1,1 gives one image box on the film.
  AddText(box_data, 0x2010, 0x0010, "STANDARD\\1,1");
  const Response box = scu.Request(command::kNCreateRQ, kFilmBox, "", &box_data);
  // A diagonal ramp: the thumbnail must show a picture, not a blank page.
  std::vector<uint8_t> pixels(256 * 256);
  // Each byte is row plus column, truncated to 8 bits, so the ramp wraps: the pixel at row 1,
  // column 255 is 256, which is stored as 0.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i / 256 + i % 256);
  DcmObj image;
  BuildGreyImageSet(image, 256, 256, 8, pixels);
  // The test addresses the film's only image box as the film box's UID followed by 101.
  scu.Request(command::kNSetRQ, kGreyImageBox, box.affected_uid + "101", &image);
  const int status = scu.Request(command::kNActionRQ, kFilmBox, box.affected_uid).status;
  scu.Request(command::kNDeleteRQ, kFilmSession, session.affected_uid);
  scu.Release();
  return status;
}

// Samples of the service's /metrics as the Prometheus client parses them.
std::map<std::string, double> Metrics(int web_port) {
  // The helper script prints one sample per line as the name with its labels, a space, then the
  // value.
  const CommandResult parsed =
      RunCommand(std::string(LUMAXO_SOURCE_DIR) + "/tests/service/parse_metrics.py " +
                 "http://127.0.0.1:" + std::to_string(web_port) + "/metrics");
  EXPECT_EQ(parsed.exit_code, 0) << parsed.output;
  std::map<std::string, double> samples;
  std::istringstream in(parsed.output);
  for (std::string line; std::getline(in, line);) {
    // Splits at the last space, so any spaces inside the labels stay part of the map key.
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// Each service gets its own browser profile folder; stderr is discarded and only stdout, such as
// the dumped DOM, is returned.
std::string Chromium(const std::string& arguments, const fs::path& profile) {
  return RunCommand(std::string(kChromium) +
                    " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                    "--disable-background-networking --disable-component-update --disable-sync "
                    "--user-data-dir=" +
                    profile.string() + " " + arguments + " 2>/dev/null")
      .output;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search restarts one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(WebConsoleEndToEndTest, ABrowserSeesTheJobsAndMetricsCountTheFilms) {
  if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
  const int web_port = test_support::FreeLoopbackPort();
  LumaxodSetup setup;
  setup.rules =
      "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
      "JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";
  // JPEG admits only the three calling titles listed, so INTRUDER is refused; DEFAULT = * lets
  // "<script>1" reach PDF. That title is markup, so the pages below can show whether peer text
  // stays text.
  setup.ini = "[LUMAXO]\nAETIndex=0\nLogLevel=0\nWebPort=" + std::to_string(web_port) +
              "\n[ACCESS]\nJPEG = CT01, LUMAXOTEST, <script>1\nDEFAULT = *\n";
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();
  ASSERT_TRUE(service->WaitForLog("INFO, WebConsole, serving http://127.0.0.1:")) << service->Log();
  const std::string base = "http://127.0.0.1:" + std::to_string(web_port);

  const std::map<std::string, double> before = Metrics(web_port);
  const int films = 3;
  for (int i = 0; i < films; ++i) ASSERT_EQ(PrintOneFilm(service->Port(), "JPEG", "CT01"), 0);
  ASSERT_EQ(PrintOneFilm(service->Port(), "PDF", "<script>1"), 0);
  // INTRUDER is not among JPEG's callers, so the association is refused and PrintOneFilm returns
  // -1.
  ASSERT_EQ(PrintOneFilm(service->Port(), "JPEG", "INTRUDER"), -1);
  const std::map<std::string, double> after = Metrics(web_port);
  // A sample missing from either read counts as 0, so a counter that first appears after the
  // prints still gives its full rise.
  auto rise = [&](const std::string& sample) {
    const auto was = before.find(sample);
    const auto now = after.find(sample);
    return (now == after.end() ? 0 : now->second) - (was == before.end() ? 0 : was->second);
  };
  EXPECT_EQ(rise("lumaxo_films_total{outcome=printed,rule=JPEG}"), films);
  EXPECT_EQ(rise("lumaxo_films_total{outcome=printed,rule=PDF}"), 1);
  // Four accepted associations: three JPEG films and the one PDF film; the refused one is counted
  // apart.
  EXPECT_EQ(rise("lumaxo_associations_total{result=accepted}"), films + 1);
  EXPECT_EQ(rise("lumaxo_associations_total{result=refused}"), 1);
  EXPECT_EQ(rise("lumaxo_print_seconds_count{}"), films + 1);
  // Each film carries 256 × 256 pixels of 8 bits, that is 65536 bytes, so four films must raise
  // the received bytes above 262144.
  EXPECT_GT(rise("lumaxo_received_bytes_total{}"), (films + 1) * 65536.0);
  // The gauge of open associations only has to exist; its value is not checked.
  EXPECT_EQ(after.count("lumaxo_associations_open{}"), 1u);

  // The DOM the browser builds: one row per job, the peer's text as text.
  const fs::path profile = service->Folder() / "chromium";
  const std::string dom = Chromium("--dump-dom " + base + "/", profile);
  // Five job rows: the four printed films and the refused association. Only the four printed films
  // have a thumbnail.
  EXPECT_EQ(CountOf(dom, "<tr class=\"job\""), 5u) << dom;
  EXPECT_EQ(CountOf(dom, "<img src=\"/thumb/"), 4u) << dom;
  EXPECT_NE(dom.find("&lt;script&gt;1"), std::string::npos) << dom;
  // No script element in the whole DOM proves that the calling title reached the page only in its
  // escaped form.
  EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
  // The URL is quoted because the shell would otherwise treat the ? as a pattern.
  const std::string failed = Chromium("--dump-dom '" + base + "/?outcome=failed'", profile);
  EXPECT_EQ(CountOf(failed, "<tr class=\"job\""), 1u) << failed;
  EXPECT_NE(failed.find("INTRUDER"), std::string::npos) << failed;
  // Job 1 is the first film printed, the first one called from CT01.
  const std::string detail = Chromium("--dump-dom " + base + "/job/1", profile);
  EXPECT_NE(detail.find("<dt>Calling AE title</dt><dd>CT01</dd>"), std::string::npos) << detail;
  EXPECT_NE(detail.find("class=\"preview\""), std::string::npos) << detail;

  // The thumbnails and previews are JPEGs; paths the console does not serve are 404.
  struct Case {
    std::string path;
    std::string code;
  };
  // --path-as-is makes curl send the ../ segments unchanged, so the console itself must refuse
  // them; the history database under logs and names with text after .jpg must also give 404.
  const Case cases[] = {
      {"/thumb/1.jpg", "200 image/jpeg"},     {"/job/99", "404 text/plain"},
      {"/etc/passwd", "404 text/plain"},      {"/../../etc/passwd", "404 text/plain"},
      {"/logs/history.db", "404 text/plain"}, {"/state", "200 text/html; charset=utf-8"},
      {"/thumb/1.jpg.x", "404 text/plain"},   {"/preview/1.jpg", "200 image/jpeg"},
      {"/preview/1.jpg.x", "404 text/plain"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(RunCommand("curl -s --path-as-is -o /dev/null -w '%{http_code} %{content_type}' '" +
                         base + test.path + "'")
                  .output,
              test.code)
        << test.path;
  }

  // Screenshots at two widths, for a person to look at (LUMAXO_SCREENSHOTS
  // names a folder to keep them in).
  const fs::path shots = test_support::EnvOr("LUMAXO_SCREENSHOTS", service->Folder().string());
  for (const char* width : {"1280", "800"}) {
    for (const auto& [name, path] : {std::pair{"jobs", "/"}, std::pair{"job", "/job/1"}}) {
      const fs::path png = shots / (std::string(name) + "-" + width + ".png");
      Chromium("--hide-scrollbars --window-size=" + std::string(width) +
                   ",900 --screenshot=" + png.string() + " " + base + path,
               profile);
      // A PNG of more than 10000 bytes is taken to show a rendered page; a missing file counts as
      // size 0 and fails.
      EXPECT_GT(fs::exists(png) ? fs::file_size(png) : 0, 10000u) << png;
    }
  }
  service->Stop(SIGTERM);
}

TEST(WebConsoleEndToEndTest, OtherAddressesNeedAToken) {
  struct Case {
    const char* name;
    std::string token_mode;  // "": no WebToken
    bool starts;
    std::string error;
  };
  const Case cases[] = {
      {"no token", "", false, "a console others can reach needs WebToken (WebToken names no"},
      {"token readable by others", "644", false, "may be read by others (mode 644)"},
      {"token of the service only", "600", true, ""},
  };
  for (const Case& test : cases) {
    test_support::TempFolder folder;
    LumaxodProcess service(folder.Path() / "service");
    const int port = test_support::FreeLoopbackPort();
    const int web_port = test_support::FreeLoopbackPort();
    service.Put("printers.txt", "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
    service.Put("lumaxo.ini",
                "[LUMAXO]\nPort=" + std::to_string(port) +
                    "\nAETIndex=0\nWebBind=0.0.0.0\nWebPort=" + std::to_string(web_port) + "\n" +
                    (test.token_mode.empty() ? "" : "WebToken=console.token\n"));
    // The token file is written in every case, so the "no token" case fails because the key is
    // missing, not because the file is.
    service.Put("console.token", "0123456789abcdef0123\n");
    ::chmod((service.Folder() / "console.token").c_str(),
            static_cast<mode_t>(
                std::stoi(test.token_mode.empty() ? "600" : test.token_mode, nullptr, 8)));
    ASSERT_TRUE(service.Start());
    // The DICOM service runs either way.
    EXPECT_TRUE(test_support::WaitFor(
        [&] { return test_support::AssociationAccepted(port, "PDF"); }, std::chrono::seconds(15)))
        << test.name << service.Log();
    const std::string log = service.Log();
    if (test.starts) {
      EXPECT_TRUE(test_support::WaitFor([&] { return test_support::LoopbackPortAccepts(web_port); },
                                        std::chrono::seconds(5)))
          << test.name << log;
      // From this machine too the token is asked for (a same-host proxy
      // makes every request local).
      const std::string url = " http://127.0.0.1:" + std::to_string(web_port);
      // Both pages answer 401 without the bearer token and 200 with it, even from loopback.
      for (const char* path : {"/state", "/metrics"}) {
        EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}'" + url + path).output, "401")
            << test.name << path;
        EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer "
                             "0123456789abcdef0123'" +
                             url + path)
                      .output,
                  "200")
            << test.name << path;
      }
    } else {
      EXPECT_FALSE(test_support::LoopbackPortAccepts(web_port)) << test.name;
      // The refusal is logged exactly once.
      EXPECT_EQ(CountOf(log, "ERROR, WebConsole, not started: WebBind=0.0.0.0"), 1u)
          << test.name << log;
      EXPECT_NE(log.find(test.error), std::string::npos) << test.name << log;
    }
    service.Stop(SIGTERM);
  }
}

// A peer that takes connections and never says a word: a PACS hung half way.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back;
    // port_ stays 0 when any of the three calls fails, and the test asserts it is above 0.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentPeer() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The state page shows whether the PACS (DCMTK's storescp) and the film
// printer (a peer that never answers) answer a C-ECHO, without waiting for
// them, and however often it is loaded the PACS gets one echo.
TEST(WebConsoleEndToEndTest, StateShowsTheDestinationsCEchoAnswers) {
  test_support::TempFolder folder;
  const int pacs_port = test_support::FreeLoopbackPort();
  test_support::PeerProcess storescp;
  ASSERT_TRUE(storescp.Start({"storescp", "-v", "-aet", "ARCHIVE", std::to_string(pacs_port)},
                             folder.Path() / "storescp.log"));
  ASSERT_TRUE(test_support::WaitFor([&] { return test_support::LoopbackPortAccepts(pacs_port); },
                                    std::chrono::seconds(10)));
  SilentPeer silent;
  ASSERT_GT(silent.Port(), 0);
  const int web_port = test_support::FreeLoopbackPort();
  LumaxodSetup setup;
  setup.rules =
      "PACS|PACS|0|FALSE|9|10|10|0|0|0|0\r\n"
      "FILM|DICOMPRINT|0|FALSE|9|10|10|0|0|0|0\r\n";
  // The film printer's AE title contains markup, to show that the state page escapes it.
  setup.ini = "[LUMAXO]\nAETIndex=0\nWebPort=" + std::to_string(web_port) +
              "\n[PACS]\nAET=ARCHIVE\nIP=127.0.0.1\nPORT=" + std::to_string(pacs_port) +
              "\n[DICOMPRINT]\nAET=<b>FILM\nIP=127.0.0.1\nPORT=" + std::to_string(silent.Port()) +
              "\n";
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();
  // --max-time 20 bounds each load, so a page that waited on the silent peer would fail instead of
  // hanging the test.
  const std::string state =
      "curl -s --max-time 20 http://127.0.0.1:" + std::to_string(web_port) + "/state";
  // The first page is answered before any echo ended.
  const std::string first = RunCommand(state).output;
  // The first load shows both rows as not checked yet: the page is answered without waiting for
  // either echo.
  EXPECT_EQ(CountOf(first, "<tr class=\"echo\">"), 2u) << first;
  EXPECT_EQ(CountOf(first, "not checked yet"), 2u) << first;
  EXPECT_NE(first.find("&lt;b&gt;FILM"), std::string::npos) << first;
  EXPECT_EQ(first.find("<b>FILM"), std::string::npos) << first;

  std::string page;
  int pages = 1;
  // Reloads every 100 ms, for up to 30 s, until the PACS has answered and the silent printer has
  // failed; pages counts every load, to be shown if the echo count is wrong.
  ASSERT_TRUE(test_support::WaitFor(
      [&] {
        page = RunCommand(state).output;
        ++pages;
        return page.find("answered (status 0)") != std::string::npos &&
               page.find("no answer: ") != std::string::npos;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100)))
      << page << service->Log();
  EXPECT_NE(page.find("<td>PACS</td><td>ARCHIVE</td><td>127.0.0.1:" + std::to_string(pacs_port) +
                      "</td><td><span class=\"ok\">answered (status 0)</span>"),
            std::string::npos)
      << page;
  EXPECT_NE(
      page.find("<td>film printer</td><td>&lt;b&gt;FILM</td><td>127.0.0.1:" +
                std::to_string(silent.Port()) + "</td><td><span class=\"failed\">no answer: "),
      std::string::npos)
      << page;
  // Loaded again and again within the half minute: no new echo.
  for (int i = 0; i < 10; ++i, ++pages) RunCommand(state);
  // storescp is stopped before its log is read, so that the log is complete.
  storescp.Stop();
  const std::string peer_log = test_support::ReadFile(folder.Path() / "storescp.log");
  // A single echo request over all the loads shows that a result is reused and not asked for again
  // on each load.
  EXPECT_EQ(CountOf(peer_log, "Received Echo Request"), 1u) << pages << " pages\n" << peer_log;
  service->Stop(SIGTERM);
}

// A reload puts the history's and the console's keys in force: a new port
// moves the console, a bind others can reach without a token is one ERROR
// line and the console runs on, HistoryDays=0 stops recording and a value
// again starts it, WebPort=0 stops the console.
TEST(WebConsoleEndToEndTest, AReloadAppliesTheConsoleAndHistoryKeys) {
  const int first_port = test_support::FreeLoopbackPort();
  LumaxodSetup setup;
  setup.rules = "JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";
  setup.ini = "[LUMAXO]\nAETIndex=0\nWebPort=" + std::to_string(first_port) + "\n";
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();
  ASSERT_EQ(PrintOneFilm(service->Port(), "JPEG", "CT01"), 0);
  service->Put("console.token", "0123456789abcdef0123\n");
  ::chmod((service->Folder() / "console.token").c_str(), 0600);
  // Remembers the log's length, rewrites lumaxo.ini keeping the DICOM port, sends SIGHUP and waits
  // for the reload's line written after that point; it returns only the log written since, so each
  // step is checked on its own lines.
  auto reload = [&](const std::string& keys) {
    const size_t from = service->Log().size();
    EXPECT_TRUE(service->Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(service->Port()) +
                                               "\nAETIndex=0\n" + keys));
    EXPECT_EQ(::kill(service->Pid(), SIGHUP), 0);
    EXPECT_TRUE(service->WaitForLog("printing rules in force", from)) << service->Log();
    return service->Log().substr(from);
  };
  auto status = [](int port) {
    return RunCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                      std::to_string(port) + "/state")
        .output;
  };
  // The film rows once `wanted` are there, or after a few seconds: the
  // service writes them on its own thread, after the answers.
  auto rows = [&](size_t wanted) {
    size_t count = 0;
    for (int i = 0; i < 100; ++i) {
      count =
          CountOf(RunCommand((service->Folder() / "lumaxod").string() + " --history --json").output,
                  "\"kind\":\"film\"");
      if (count >= wanted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return count;
  };
  ASSERT_EQ(status(first_port), "200");

  const int port = test_support::FreeLoopbackPort();
  const std::string web = "WebPort=" + std::to_string(port) + "\n";
  std::string log = reload(web + "HistoryDays=0\n");
  EXPECT_NE(log.find("INFO, WebConsole, serving http://127.0.0.1:" + std::to_string(port) + "/"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO, JobHistory, HistoryDays=0: films are no longer recorded"),
            std::string::npos)
      << log;
  EXPECT_EQ(status(port), "200");
  // curl reports 000 when no connection could be made: the old port is closed.
  EXPECT_EQ(status(first_port), "000");
  ASSERT_EQ(PrintOneFilm(service->Port(), "JPEG", "CT01"), 0);
  // The film printed under HistoryDays=0 adds no row, so only the row of the film printed before
  // the reload remains.
  EXPECT_EQ(rows(1), 1u);

  // The bind without a token is refused, but the same reload's HistoryDays=30 still takes effect,
  // so the next film adds the second row.
  log = reload(web + "WebBind=0.0.0.0\nHistoryDays=30\n");
  EXPECT_EQ(CountOf(log, "ERROR"), 1u) << log;
  EXPECT_NE(log.find("ERROR, WebConsole, not restarted: WebBind=0.0.0.0 is not a loopback "
                     "address, and a console others can reach needs WebToken ("),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("; the console on port " + std::to_string(port) + " runs on as it was"),
            std::string::npos)
      << log;
  EXPECT_EQ(status(port), "200");
  ASSERT_EQ(PrintOneFilm(service->Port(), "JPEG", "CT01"), 0);
  EXPECT_EQ(rows(2), 2u);

  // The same port on another address, with its token: the old console goes first.
  log = reload(web + "WebBind=0.0.0.0\nWebToken=console.token\n");
  EXPECT_NE(log.find("INFO, WebConsole, serving http://0.0.0.0:" + std::to_string(port) +
                     "/ (requests from other machines need the token)"),
            std::string::npos)
      << log;
  EXPECT_EQ(CountOf(log, "ERROR"), 0u) << log;
  // The moved console now asks for the token even from loopback, so a request without it gets 401.
  EXPECT_EQ(status(port), "401");

  log = reload("WebPort=0\n");
  EXPECT_NE(log.find("INFO, WebConsole, stopped: WebPort is 0"), std::string::npos) << log;
  EXPECT_EQ(status(port), "000");
  service->Stop(SIGTERM);
}

// The documents the test printer kept so far, by file name.
std::set<std::string> KeptFiles() {
  std::set<std::string> files;
  // The spool folder is named by LUMAXO_TEST_SPOOL; each kept document has an environment file
  // named after it with .env appended.
  for (const auto& entry : fs::directory_iterator(test_support::EnvOr("LUMAXO_TEST_SPOOL"))) {
    const std::string name = entry.path().string();
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".pdf.env") == 0) {
      // Dropping the 4 characters ".env" gives the document's own path: "/spool/a.pdf.env" becomes
      // "/spool/a.pdf".
      files.insert(name.substr(0, name.size() - 4));
    }
  }
  return files;
}

// Waits for a document kept after `before` whose job title ends with `suffix`.
std::string WaitForKeptFile(const std::set<std::string>& before, const std::string& suffix) {
  std::string found;
  test_support::WaitFor(
      [&] {
        for (const std::string& file : KeptFiles()) {
          const std::string env = test_support::ReadFile(file + ".env");
          const size_t at = env.find("\nIPP_JOB_NAME=");
          const std::string title =
              at == std::string::npos ? "" : env.substr(at + 14, env.find('\n', at + 1) - at - 14);
          // Only a document that is new since `before` and whose title ends with the suffix
          // counts.
          if (before.count(file) == 0 && title.size() >= suffix.size() &&
              title.compare(title.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found = file;
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(200));
  // Empty when no such document appeared within 20 s.
  return found;
}

TEST(WebConsoleEndToEndTest, ReprintSendsTheKeptFilmToItsQueueAgain) {
  LUMAXO_REQUIRE_CUPS();
  const int web_port = test_support::FreeLoopbackPort();
  LumaxodSetup setup;
  setup.rules = "FILM|" + cups_test::Queue() + "|0|FALSE|9|10|10|0|0|0|0\r\n";
  setup.ini = "[LUMAXO]\nAETIndex=0\nWebPort=" + std::to_string(web_port) + "\n";
  setup.environment = {{"CUPS_SERVER", test_support::EnvOr("CUPS_SERVER")}};
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();
  const std::set<std::string> before = KeptFiles();
  ASSERT_EQ(PrintOneFilm(service->Port(), "FILM", "CT01"), 0);
  // The first print's job title ends with _CT01, the calling AE title.
  const std::string printed = WaitForKeptFile(before, "_CT01");
  ASSERT_FALSE(printed.empty());
  const std::string base = "http://127.0.0.1:" + std::to_string(web_port);
  const fs::path kept = service->Folder() / "logs/printed/1.pdf";
  ASSERT_TRUE(fs::exists(kept)) << service->Log();
  // The browser's session: the cookie the film's page leaves, the form token in its form.
  const std::string jar = (service->Folder() / "cookies").string();
  // -c saves the session cookie that the film's page sets into the jar, for the posts below to
  // send back with -b.
  const std::string detail = RunCommand("curl -s -c " + jar + " " + base + "/job/1").output;
  EXPECT_NE(detail.find("id=\"reprint\""), std::string::npos) << detail;
  const std::string field = "name=\"csrf\" value=\"";
  const size_t at = detail.find(field);
  ASSERT_NE(at, std::string::npos) << detail;
  // The form token is taken as the 64 characters after value=".
  const std::string form = "-d csrf=" + detail.substr(at + field.size(), 64) + " ";

  // A form posted from another site's page, without the session's form
  // token, or by a page of a name rebound to this machine is refused; the
  // console's own is taken.
  const std::string post = "curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -b " + jar +
                           " -X POST " + base + "/job/1/reprint ";
  const std::string rebound = "evil.example:" + std::to_string(web_port);
  // A foreign Origin is refused even with the form token, and the console's own Origin without the
  // token is refused too, both with 403; a Host rebound to this port gives 400. Only the console's
  // own origin with the token gets a 303 to the new job, /job/2.
  EXPECT_EQ(RunCommand(post + form + "-H 'Origin: http://evil.example'").output, "403 ");
  EXPECT_EQ(RunCommand(post + "-H 'Origin: " + base + "'").output, "403 ");
  EXPECT_EQ(
      RunCommand(post + form + "-H 'Host: " + rebound + "' -H 'Origin: http://" + rebound + "'")
          .output,
      "400 ");
  EXPECT_EQ(RunCommand(post + form + "-H 'Origin: " + base + "'").output, "303 " + base + "/job/2");
  const CommandResult rows =
      RunCommand((service->Folder() / "lumaxod").string() + " --history --json");
  std::istringstream lines(rows.output);
  std::string reprint, original;
  // The history lists the newest job first, so the reprint comes before the original.
  std::getline(lines, reprint);
  std::getline(lines, original);
  EXPECT_NE(reprint.find("\"kind\":\"reprint\""), std::string::npos) << rows.output;
  EXPECT_NE(reprint.find("reprint of 1"), std::string::npos) << reprint;
  auto job_of = [](const std::string& row) {
    const size_t at = row.find("\"cups_job\":");
    // 11 is the length of "\"cups_job\":"; a row without that key gives 0, which the asserts below
    // reject.
    return at == std::string::npos ? 0 : std::stoi(row.substr(at + 11));
  };
  const int first = job_of(original);
  const int again = job_of(reprint);
  ASSERT_GT(first, 0) << original;
  // The reprint must be a new CUPS job, with a higher number than the first.
  ASSERT_GT(again, first) << reprint;
  // The test printer got the same document twice.
  const std::string printed_again = WaitForKeptFile(before, "Lumaxo_reprint_1");
  ASSERT_FALSE(printed_again.empty());
  const std::string first_pdf = test_support::ReadFile(printed);
  const std::string again_pdf = test_support::ReadFile(printed_again);
  EXPECT_GT(first_pdf.size(), 1000u);
  // The printer's filter gives each file an ID of its own in the trailer.
  auto body = [](const std::string& pdf) { return pdf.substr(0, pdf.rfind("trailer")); };
  EXPECT_TRUE(body(first_pdf) == body(again_pdf))
      << first_pdf.size() << " vs " << again_pdf.size() << " bytes";
  service->Stop(SIGTERM);
}

TEST(WebConsoleTest, EscapesAndAddresses) {
  // The control byte ESC is replaced by ? rather than passed on.
  EXPECT_EQ(HtmlEscape("<script>\"a\" & 'b'\x1b"),
            "&lt;script&gt;&quot;a&quot; &amp; &#39;b&#39;?");
  for (const char* loopback : {"127.0.0.1", "127.1.2.3", "::1", "localhost", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackAddress(loopback)) << loopback;
  }
  for (const char* other : {"0.0.0.0", "::", "10.0.0.1", "192.168.1.127", "1127.0.0.1"}) {
    EXPECT_FALSE(IsLoopbackAddress(other)) << other;
  }
}

// The console's keys as lumaxo.ini gives them: the host names trimmed and in
// lower case, read-only, and a token asked for on loopback too, which must
// then be usable.
TEST(WebConsoleTest, TheConsoleKeysAsTheFileGivesThem) {
  test_support::TempFolder folder;
  const std::string service_folder = folder.Path().string() + "/";
  test_support::WriteFile(folder.Path() / "console.token", "0123456789abcdef0123\n");
  ::chmod((folder.Path() / "console.token").c_str(), 0600);
  struct Case {
    std::string keys;
    bool usable;
    std::vector<std::string> host_names;
    bool reprint;
    std::string token;  // or the start of the error
  };
  // Host names are trimmed and lower-cased, empty items are dropped, and a port after the name is
  // kept; a token file that cannot be read makes the settings unusable, and then `token` holds the
  // start of the expected error.
  const Case cases[] = {
      {"", true, {}, true, ""},
      {"WebHostNames= Console.Example , proxy.example:8443,,\nWebReprint=0\n",
       true,
       {"console.example", "proxy.example:8443"},
       false,
       ""},
      {"WebToken=console.token\n", true, {}, true, "0123456789abcdef0123"},
      {"WebToken=missing.token\n", false, {}, true, "WebToken cannot be used (the token file "},
  };
  for (const Case& test : cases) {
    const fs::path ini = folder.Path() / "lumaxo.ini";
    // Each case writes the whole file again, so no keys carry over from the case before.
    test_support::WriteFile(ini, "[LUMAXO]\nWebPort=8080\n" + test.keys);
    PrintConfiguration config;
    ReadConfiguration(config, ini.string());
    WebConsoleSettings settings;
    std::string error;
    ASSERT_EQ(WebConsoleSettingsOf(config, service_folder, &settings, &error), test.usable)
        << test.keys << error;
    if (!test.usable) {
      EXPECT_EQ(error.rfind(test.token, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(settings.host_names, test.host_names) << test.keys;
    EXPECT_EQ(settings.reprint, test.reprint) << test.keys;
    EXPECT_EQ(settings.token, test.token) << test.keys;
  }
}

// A client that trickles its requests on many connections (a slow network
// or an attack) does not keep the console from others: each request has its
// deadline, and the console has more threads than one client may use.
TEST(WebConsoleTest, ASlowClientDoesNotHoldTheConsole) {
  test_support::TempFolder folder;
  const std::string service_folder = folder.Path().string() + "/";
  WebConsoleSettings settings;
  settings.port = test_support::FreeLoopbackPort();
  settings.bind = "127.0.0.1";
  WebConsoleSources sources;
  // Only the counters source is given, which /metrics needs; the view gets a default
  // PrintConfiguration and null for its other two parts.
  sources.counters = [] { return ServiceCounters{}; };
  std::string error;
  const auto console = WebConsole::Open(
      settings, WebConsoleView{nullptr, std::make_shared<PrintConfiguration>(), nullptr},
      service_folder, sources, &error);
  ASSERT_NE(console, nullptr) << error;
  const std::string url = "http://127.0.0.1:" + std::to_string(console->Port()) + "/metrics";

  // 64 connections (twice the threads), each sending a byte of its
  // request line every half second and never ending it, opened again when closed.
  std::atomic<bool> stop{false};
  // Keeps up to 64 unfinished requests open; a failed connect ends this round's topping up, and a
  // socket whose byte cannot be sent is closed and opened again next round.
  std::thread slow([&] {
    std::vector<int> sockets;
    while (!stop) {
      while (sockets.size() < 64) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(console->Port()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          ::close(fd);
          break;
        }
        ::send(fd, "GET /metrics HTTP/1.1\r\n", 23, MSG_NOSIGNAL);
        sockets.push_back(fd);
      }
      for (auto it = sockets.begin(); it != sockets.end();) {
        // MSG_DONTWAIT keeps a full send buffer from blocking this loop, and MSG_NOSIGNAL turns a
        // closed connection into an error instead of SIGPIPE.
        if (::send(*it, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
          ::close(*it);
          it = sockets.erase(it);
        } else {
          ++it;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (const int fd : sockets) ::close(fd);
  });
  // Gives the slow connections 2 s to take up the console's threads before the timed requests
  // start.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double slowest = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string code =
        RunCommand("curl -s -m 30 -o /dev/null -w '%{http_code}' " + url).output;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    slowest = std::max(slowest, seconds);
    EXPECT_EQ(code, "200") << "after " << seconds << " s";
  }
  stop = true;
  slow.join();
  // Every one of the five requests must get 200, and the slowest must take less than 8 s.
  EXPECT_LT(slowest, 8.0);
  std::cout << "slowest GET beside the slow client: " << slowest << " s\n";
}

}  // namespace
}  // namespace lumaxo
