// The console's pages without a socket: a request in, a reply out. Routing,
// the Host names it answers to, the token, a failing page, the reprint's
// guards (origin, form token, read-only) and the settings a reload hands,
// each on a history in a temporary folder and sources the test controls.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "config/PrintingRule.h"
#include "imaging/FilmRecord.h"
#include "output/JobHistory.h"
#include "service/WebConsole.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using test_support::LogCapture;
using test_support::TempFolder;

constexpr char kToken[] = "0123456789abcdef0123";

std::shared_ptr<const PrintConfiguration> Config(const std::string& pacs_aet) {
  auto config = std::make_shared<PrintConfiguration>();
  config->PacsAET = pacs_aet;
  return config;
}

std::shared_ptr<const PrintingRuleList> Rules(const std::vector<std::string>& rules) {
  auto list = std::make_shared<PrintingRuleList>();
  for (const std::string& name : rules) {
    PrintingRule rule;
    rule.AETitle = name;
    rule.Printer = name == "PACS" ? "PACS" : "JPEG";
    list->push_back(rule);
  }
  return list;
}

WebRequest Request(const std::string& method, const std::string& path,
                   const std::string& query = "", const std::string& peer = "127.0.0.1") {
  WebRequest request;
  request.method = method;
  request.path = path;
  request.query = query;
  request.peer = peer;
  request.headers["host"] = "127.0.0.1:8080";
  return request;
}

std::string HeaderOf(const WebReply& reply, const std::string& name) {
  for (const auto& [header, value] : reply.headers) {
    if (header == name) return value;
  }
  return "";
}

// A service folder with a history of one CUPS film (kept to print again,
// from a peer whose AE title is markup) and pages over it.
class WebConsolePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = folder_path_.Path().string() + "/";
    std::filesystem::create_directories(folder_ + "logs");
    history_ = JobHistory::OpenForService(JobHistoryPath(folder_), 30, 7);
    FilmSettings settings;
    settings.calling_ae_title = "<b>CT";
    settings.called_ae_title = "FILM";
    settings.rule.AETitle = "FILM";
    settings.rule.Printer = "Q1";
    settings.copies = 1;
    FilmRecord record;
    record.settings = &settings;
    record.where = "CUPS queue \"Q1\" job 3";
    record.queue = "Q1";
    record.cups_job_id = 3;
    const std::string document = "%PDF-1.4 kept";
    record.document = &document;
    film_ = history_->RecordFilm(record, "127.0.0.1").Id();
    ASSERT_GT(film_, 0);
    sources_.counters = [] { return ServiceCounters{}; };
    sources_.send_again = [this](const JobRow& row, const std::string& kept,
                                 const PrintConfiguration& config) {
      const std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(std::to_string(row.id) + " " + config.PacsAET + " " +
                      (kept.empty() ? "" : test_support::ReadFile(kept)));
      return KeptFilmSent{true, 42, "CUPS queue \"" + row.queue + "\" job 42"};
    };
  }

  std::unique_ptr<WebConsolePages> Pages(const std::string& bind = "127.0.0.1") {
    WebConsoleSettings settings;
    settings.port = 8080;
    settings.bind = bind;
    settings.token = bind == "127.0.0.1" ? "" : kToken;
    return Pages(settings);
  }
  std::unique_ptr<WebConsolePages> Pages(const WebConsoleSettings& settings) {
    return std::make_unique<WebConsolePages>(
        folder_, settings, WebConsoleView{Rules({"JPEG", "PACS"}), Config("ARCHIVE"), history_},
        sources_);
  }

  // The POST a browser makes from the film's page (a session of its own, the
  // form token in the page), as `origin` and `host` would send it.
  WebRequest ReprintFromThePage(const WebConsolePages& pages, const std::string& origin,
                                const std::string& host) {
    const WebReply page = pages.Answer(Request("GET", "/job/" + std::to_string(film_)));
    const std::string cookie = HeaderOf(page, "Set-Cookie");
    const std::string field = "name=\"csrf\" value=\"";
    const size_t at = page.body.find(field);
    EXPECT_NE(at, std::string::npos) << page.body;
    WebRequest request = Request("POST", "/job/" + std::to_string(film_) + "/reprint");
    request.headers["cookie"] = cookie.substr(0, cookie.find(';'));
    request.headers["origin"] = origin;
    request.headers["host"] = host;
    if (at != std::string::npos) {
      request.body = "csrf=" + page.body.substr(at + field.size(), 64);
    }
    return request;
  }

  TempFolder folder_path_;
  std::string folder_;
  std::shared_ptr<JobHistory> history_;
  int64_t film_ = 0;
  WebConsoleSources sources_;
  std::mutex mutex_;
  std::vector<std::string> sent_;  // what send_again was asked to send
};

TEST_F(WebConsolePagesTest, EachPathReachesItsPageOrIsRefused) {
  const auto pages = Pages();
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string type;
    std::string part;  // in the body
  };
  const std::string job = "/job/" + std::to_string(film_);
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "<tr class=\"job\" data-id=\"1\">"},
      {"GET", "/jobs", 200, "text/html; charset=utf-8", "<table id=\"jobs\">"},
      {"HEAD", "/", 200, "text/html; charset=utf-8", "<table id=\"jobs\">"},
      {"GET", job, 200, "text/html; charset=utf-8", "id=\"reprint\">Print again on Q1</button>"},
      {"GET", "/state", 200, "text/html; charset=utf-8", "<td>PACS</td><td>PACS ARCHIVE</td>"},
      {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8",
       "lumaxo_associations_total{result=\"accepted\"} 0"},
      // Numbers only as the console writes them.
      {"GET", "/job/01", 404, "text/plain", "not found"},
      {"GET", "/job/0", 404, "text/plain", "not found"},
      {"GET", "/job/-1", 404, "text/plain", "not found"},
      {"GET", "/job/99", 404, "text/plain", "not found"},
      {"GET", "/job/1x", 404, "text/plain", "not found"},
      {"GET", "/job/99999999999999999999", 404, "text/plain", "not found"},
      {"GET", "/thumb/1.jpg.x", 404, "text/plain", "not found"},
      {"GET", "/thumb/1.jpg", 404, "text/plain", "not found"},  // a CUPS film with no picture
      {"GET", "/preview/.jpg", 404, "text/plain", "not found"},
      {"GET", "/logs/history.db", 404, "text/plain", "not found"},
      {"GET", job + "/reprint", 404, "text/plain", "not found"},
      {"PUT", "/state", 405, "text/plain", "only GET"},
      {"POST", "/state", 405, "text/plain", "only GET"},
  };
  for (const Case& test : cases) {
    const WebReply reply = pages->Answer(Request(test.method, test.path));
    EXPECT_EQ(reply.status, test.status) << test.method << " " << test.path;
    EXPECT_EQ(reply.content_type, test.type) << test.method << " " << test.path;
    EXPECT_NE(reply.body.find(test.part), std::string::npos)
        << test.method << " " << test.path << "\n"
        << reply.body;
    EXPECT_EQ(HeaderOf(reply, "Allow"), test.status == 405 ? "GET, HEAD, POST" : "")
        << test.method << " " << test.path;
  }
}

TEST_F(WebConsolePagesTest, WhatAPeerOrTheQuerySentIsTextInElementsAndAttributes) {
  const auto pages = Pages();
  const std::string list = pages->Answer(Request("GET", "/", "ae=%22%3E%3Cscript%3E")).body;
  EXPECT_NE(list.find("name=\"ae\" size=\"16\" value=\"&quot;&gt;&lt;script&gt;\""),
            std::string::npos)
      << list;
  const std::string detail = pages->Answer(Request("GET", "/job/" + std::to_string(film_))).body;
  EXPECT_NE(detail.find("<dt>Calling AE title</dt><dd>&lt;b&gt;CT</dd>"), std::string::npos)
      << detail;
  for (const std::string& page : {list, detail}) {
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>CT"), std::string::npos) << page;
  }
}

TEST_F(WebConsolePagesTest, AFailingPageIsA500WithOneLogLineAndTheOthersGoOn) {
  LogCapture log;
  sources_.counters = []() -> ServiceCounters { throw std::runtime_error("counters gone"); };
  const auto pages = Pages();
  const WebReply reply = pages->Answer(Request("GET", "/metrics"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.content_type, "text/plain");
  EXPECT_EQ(reply.body.find("counters gone"), std::string::npos) << "the reason is for the log";
  EXPECT_EQ(log.CountOf("ERROR, WebConsole, "), 1u) << log.Text();
  EXPECT_TRUE(log.Has("ERROR, WebConsole, GET /metrics failed: counters gone")) << log.Text();
  EXPECT_EQ(pages->Answer(Request("GET", "/")).status, 200);
}

// With a token, every request carries it, this machine's too (behind a
// same-host proxy every request is local), and never in a URL.
TEST_F(WebConsolePagesTest, WithATokenEveryRequestNeedsIt) {
  WebConsoleSettings on_loopback;
  on_loopback.port = 8080;
  on_loopback.bind = "127.0.0.1";
  on_loopback.token = kToken;
  for (const auto& pages : {Pages("0.0.0.0"), Pages(on_loopback)}) {
    struct Case {
      const char* name;
      std::string peer;
      std::string header;  // "name: value" or ""
      std::string query;
      int status;
    };
    const Case cases[] = {
        {"this machine, no token", "127.0.0.1", "", "", 401},
        {"another machine, no token", "10.0.0.5", "", "", 401},
        {"the token as bearer", "10.0.0.5", std::string("authorization: Bearer ") + kToken, "",
         200},
        {"the token as bearer, this machine", "127.0.0.1",
         std::string("authorization: Bearer ") + kToken, "", 200},
        {"another token", "10.0.0.5", "authorization: Bearer 0123456789abcdef0124", "", 401},
        {"a shorter token", "10.0.0.5", "authorization: Bearer 0123456789", "", 401},
        {"the token's cookie", "127.0.0.1", std::string("cookie: a=b; lumaxo_console=") + kToken,
         "", 200},
        {"the token in the query", "127.0.0.1", "", std::string("token=") + kToken, 401},
    };
    for (const Case& test : cases) {
      for (const char* path : {"/state", "/metrics"}) {
        WebRequest request = Request("GET", path, test.query, test.peer);
        if (!test.header.empty()) {
          const size_t colon = test.header.find(": ");
          request.headers[test.header.substr(0, colon)] = test.header.substr(colon + 2);
        }
        const WebReply reply = pages->Answer(request);
        EXPECT_EQ(reply.status, test.status) << test.name << " " << path;
        if (reply.status == 401) {
          EXPECT_NE(reply.body.find("<form method=\"post\" action=\"/login\">"), std::string::npos)
              << reply.body;
        }
        for (const auto& [header, value] : reply.headers) {
          EXPECT_EQ(value.find(kToken), std::string::npos) << test.name << ": " << header;
        }
      }
    }

    // The login form's POST leaves the token as a cookie; a wrong one is refused.
    WebRequest login = Request("POST", "/login");
    login.body = "token=0123456789abcdef0124";
    EXPECT_EQ(pages->Answer(login).status, 401);
    login.body = std::string("token=") + kToken;
    const WebReply signed_in = pages->Answer(login);
    EXPECT_EQ(signed_in.status, 303);
    EXPECT_EQ(HeaderOf(signed_in, "Location"), "/");
    EXPECT_EQ(HeaderOf(signed_in, "Set-Cookie"),
              std::string("lumaxo_console=") + kToken + "; HttpOnly; SameSite=Strict; Path=/");
  }
}

// A page whose DNS name was rebound to this machine sends its own Host: no
// page, the token's form and the login included, answers it.
TEST_F(WebConsolePagesTest, OnlyTheNamesTheConsoleIsReachedByAreAnswered) {
  WebConsoleSettings settings;
  settings.port = 8080;
  settings.bind = "10.1.2.3";
  settings.token = kToken;
  settings.host_names = {"console.example", "proxy.example:8443"};
  const auto pages = Pages(settings);
  const std::string job = "/job/" + std::to_string(film_);
  const std::pair<std::string, std::string> routes[] = {
      {"GET", "/"},       {"GET", "/jobs"},         {"HEAD", "/"},
      {"GET", job},       {"GET", "/thumb/1.jpg"},  {"GET", "/preview/1.jpg"},
      {"GET", "/state"},  {"GET", "/metrics"},      {"POST", job + "/reprint"},
      {"POST", "/login"}, {"GET", "/nothing/here"}, {"PUT", "/state"},
  };
  struct Case {
    std::string host;
    bool answered;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true},
      {"localhost:8080", true},
      {"LocalHost:8080", true},
      {"[::1]:8080", true},
      {"10.1.2.3:8080", true},    // the address bound
      {"console.example", true},  // listed without a port: any
      {"console.example:443", true},
      {"proxy.example:8443", true},  // listed with its port
      {"evil.example:8080", false},  // a rebound name
      {"evil.example", false},
      {"proxy.example:8080", false},
      {"proxy.example", false},
      {"localhost", false},  // the console is not on port 80
      {"127.0.0.1:8081", false},
      {"10.1.2.3:8081", false},
      {"127.0.0.1.evil.example:8080", false},
      {"localhost:8080@evil.example", false},
      {"localhost:8080:8080", false},
      {"[::1]x:8080", false},
      {"console.example.", false},
      {"", false},  // none sent
  };
  for (const Case& test : cases) {
    for (const auto& [method, path] : routes) {
      WebRequest request = Request(method, path);
      request.headers["authorization"] = std::string("Bearer ") + kToken;
      if (test.host.empty()) {
        request.headers.erase("host");
      } else {
        request.headers["host"] = test.host;
      }
      const WebReply reply = pages->Answer(request);
      if (test.answered) {
        EXPECT_NE(reply.status, 400) << test.host << " " << method << " " << path;
      } else {
        EXPECT_EQ(reply.status, 400) << test.host << " " << method << " " << path;
        EXPECT_EQ(reply.body, "this console is not reached by that host name\n");
        EXPECT_TRUE(reply.headers.empty()) << test.host << " " << method << " " << path;
      }
    }
  }
}

TEST_F(WebConsolePagesTest, AReprintComesFromTheConsolesOwnPageAndIsRecordedAsARow) {
  LogCapture log;
  const auto pages = Pages();
  const std::string path = "/job/" + std::to_string(film_) + "/reprint";
  struct Case {
    const char* name;
    std::string origin;
    std::string host;
    int status;
  };
  // Each with the form token of the page it came from, unless said.
  const Case refused[] = {
      {"no origin", "", "127.0.0.1:8080", 403},
      {"another site", "http://evil.example", "127.0.0.1:8080", 403},
      {"another site on this machine", "http://localhost:3000", "127.0.0.1:8080", 403},
      {"an opaque origin", "null", "127.0.0.1:8080", 403},
      {"not a web origin", "file://127.0.0.1:8080", "127.0.0.1:8080", 403},
      {"no host", "http://127.0.0.1:8080", "", 400},
      // DNS rebinding: the pair a page of a rebound name sends.
      {"a rebound name", "http://evil.example:8080", "evil.example:8080", 400},
  };
  for (const Case& test : refused) {
    WebRequest request = ReprintFromThePage(*pages, test.origin, test.host);
    if (test.origin.empty()) request.headers.erase("origin");
    if (test.host.empty()) request.headers.erase("host");
    EXPECT_EQ(pages->Answer(request).status, test.status) << test.name;
  }
  // The console's own origin without the session's form token.
  const WebRequest from_page =
      ReprintFromThePage(*pages, "http://127.0.0.1:8080", "127.0.0.1:8080");
  const WebRequest other_page =
      ReprintFromThePage(*pages, "http://127.0.0.1:8080", "127.0.0.1:8080");
  struct Forged {
    const char* name;
    std::string cookie;
    std::string body;
  };
  const Forged forged[] = {
      {"no form token", from_page.Header("cookie"), ""},
      {"an empty form token", from_page.Header("cookie"), "csrf="},
      {"no session", "", from_page.body},
      {"another session's form token", other_page.Header("cookie"), from_page.body},
      {"a made-up session", "lumaxo_session=00000000000000000000000000000000", from_page.body},
      {"the form token cut short", from_page.Header("cookie"),
       from_page.body.substr(0, from_page.body.size() - 1)},
  };
  for (const Forged& test : forged) {
    WebRequest request = from_page;
    request.headers["cookie"] = test.cookie;
    request.body = test.body;
    EXPECT_EQ(pages->Answer(request).status, 403) << test.name;
  }
  EXPECT_TRUE(sent_.empty());

  const WebRequest own = from_page;
  const WebReply reply = pages->Answer(own);
  ASSERT_EQ(reply.status, 303) << reply.body;
  ASSERT_EQ(sent_, std::vector<std::string>{std::to_string(film_) + " ARCHIVE %PDF-1.4 kept"});
  const std::string location = HeaderOf(reply, "Location");
  ASSERT_EQ(location.rfind("/job/", 0), 0u) << location;
  JobRow row;
  ASSERT_TRUE(history_->Row(std::stoll(location.substr(5)), &row)) << location;
  EXPECT_EQ(row.kind, JobKind::kReprint);
  EXPECT_EQ(row.cups_job, 42);
  EXPECT_EQ(row.outcome, "CUPS queue \"Q1\" job 42, reprint of " + std::to_string(film_));
  EXPECT_TRUE(log.Has("INFO, WebConsole, film " + std::to_string(film_) +
                      " printed again: CUPS queue \"Q1\" job 42, reprint of " +
                      std::to_string(film_)))
      << log.Text();

  // A row with no kept film, or none at all, is not sent.
  for (const std::string& other : {location + "/reprint", std::string("/job/99/reprint")}) {
    WebRequest request = own;
    request.path = other;
    EXPECT_EQ(pages->Answer(request).status, 404) << other;
  }
  EXPECT_EQ(sent_.size(), 1u);
}

// A reload hands the console the new settings: the pages show them, the
// reprint and the C-ECHO use them.
TEST_F(WebConsolePagesTest, TheViewAReloadHandsIsWhatPagesShowAndUse) {
  std::mutex mutex;
  std::vector<std::string> echoed;  // the PACS AE title of the settings each echo had
  sources_.echo = [&](const PrintConfiguration& config, const EchoTarget& target,
                      std::string* answer) {
    const std::lock_guard<std::mutex> lock(mutex);
    echoed.push_back(config.PacsAET + " " + target.aet);
    *answer = "status 0";
    return true;
  };
  const auto pages = Pages();
  pages->Hand(WebConsoleView{Rules({"PACS", "NEWRULE"}), Config("NEWPACS"), history_});
  const std::string state = pages->Answer(Request("GET", "/state")).body;
  EXPECT_NE(state.find("<td>NEWRULE</td><td>JPEG</td><td>file output</td>"), std::string::npos)
      << state;
  EXPECT_NE(state.find("PACS NEWPACS"), std::string::npos) << state;
  EXPECT_EQ(state.find("ARCHIVE"), std::string::npos) << state;
  EXPECT_TRUE(test_support::WaitFor(
      [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return !echoed.empty();
      },
      std::chrono::seconds(5)));
  {
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(echoed.front(), "NEWPACS NEWPACS");
  }

  const WebRequest reprint = ReprintFromThePage(*pages, "http://localhost:8080", "localhost:8080");
  EXPECT_EQ(pages->Answer(reprint).status, 303);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_NE(sent_[0].find(" NEWPACS "), std::string::npos) << sent_[0];
}

// WebReprint=0: the film's page offers no button and the POST is refused,
// also with the form token of an earlier page.
TEST_F(WebConsolePagesTest, AReadOnlyConsolePrintsNothingAgain) {
  const WebRequest earlier =
      ReprintFromThePage(*Pages(), "http://127.0.0.1:8080", "127.0.0.1:8080");
  WebConsoleSettings settings;
  settings.port = 8080;
  settings.bind = "127.0.0.1";
  settings.reprint = false;
  const auto pages = Pages(settings);
  const std::string page = pages->Answer(Request("GET", "/job/" + std::to_string(film_))).body;
  EXPECT_EQ(page.find("<form method=\"post\""), std::string::npos) << page;
  EXPECT_NE(page.find("id=\"read-only\""), std::string::npos) << page;
  const WebReply refused = pages->Answer(earlier);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "this console is read-only (WebReprint=0)\n");
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace lumaxo
