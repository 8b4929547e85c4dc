// The local web console (off unless WebPort is set): the job history with
// thumbnails, a job's detail, the service's state and /metrics in the
// Prometheus text format, served by CivetWeb from the service's own process.
//
// Safe by default: it binds WebBind (127.0.0.1 unless set). A console bound to
// any other address needs WebToken, a file readable by the service account
// only that holds the token; without it the console does not start (one ERROR
// line). With a token every request must carry it, from any address, loopback
// included (a same-host proxy makes every request local): header
// "Authorization: Bearer <token>", or the cookie the login form (POST /login)
// leaves; never in a URL, where proxies and browsers' histories keep it.
// Only requests whose Host is a name the console is reached by (loopback
// names, WebBind, WebHostNames) are answered, so a page whose DNS name was
// rebound to this machine gets nothing. The reprint's POST must come from an
// allowed Origin and carry the session's form token; WebReprint=0 refuses it.
// Every text a peer sent is escaped; paths the console does not serve get
// 404, a page that fails a 500 and one ERROR line; requests are bounded in
// size, threads, time and per client.
//
// The console owns no state of the service: the service hands it the
// settings in force, the history and what it may ask (counters, a C-ECHO,
// the road a kept film takes again) when it starts it, and a reload hands it
// the new settings.
#ifndef LUMAXO_SERVICE_WEBCONSOLE_H_
#define LUMAXO_SERVICE_WEBCONSOLE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/PrintConfiguration.h"
#include "config/PrintingRule.h"
#include "output/JobHistory.h"
#include "output/ServiceMetrics.h"
#include "service/PeerEchoMonitor.h"

struct mg_context;
struct mg_connection;

namespace lumaxo {

// The counters /metrics and the state page show.
struct ServiceCounters {
  ServiceMetricsSnapshot metrics;
  uint64_t bytes_received = 0;  // from DICOM peers
  size_t memory_held = 0;       // what peers make the service hold
  size_t memory_budget = 0;
};

// What sending a kept film again gave.
struct KeptFilmSent {
  bool sent = false;
  int job = 0;          // the CUPS job, 0 when none
  std::string outcome;  // where the film went, in the words of the history's rows
};

// What the console asks of the service it runs in.
struct WebConsoleSources {
  std::function<int()> open_associations;  // null or negative: not known
  std::function<int()> dicom_port;         // the port the service listens on
  // One C-ECHO of a destination under the settings in force, for the state
  // page; called on the console's echo thread. Null: no destinations shown.
  std::function<bool(const PrintConfiguration& config, const EchoTarget& target,
                     std::string* answer)>
      echo;
  // The counters as they are now. Required.
  std::function<ServiceCounters()> counters;
  // Sends the film kept for `row` (the file `kept`) again where its rule's
  // output goes under `config`. Required for reprints; blocks until sent.
  std::function<KeptFilmSent(const JobRow& row, const std::string& kept,
                             const PrintConfiguration& config)>
      send_again;
};

// The settings and history the console shows and works on, handed at its
// start and again by each reload. `config` is never null.
struct WebConsoleView {
  std::shared_ptr<const PrintingRuleList> rules;
  std::shared_ptr<const PrintConfiguration> config;
  // The history the service records in, where a reprint's row goes; null
  // when none is recorded (the pages still read the file).
  std::shared_ptr<JobHistory> history;
};

// One request as the pages see it: no connection behind it.
struct WebRequest {
  std::string method;                          // "GET", "HEAD", "POST", ...
  std::string path;                            // without the query
  std::string query;                           // after "?", not decoded; empty when none
  std::string peer;                            // the peer's address
  std::map<std::string, std::string> headers;  // by lower-case name; the first of repeated ones
  std::string body;                            // a POST's form, at most kMaxWebBody bytes
  // The browser's session (its cookie, or one made for this reply); set by
  // WebConsolePages::Answer, which the pages' form tokens are made from.
  std::string session;
  bool new_session = false;  // `session` was made for this reply

  // The header `name` (lower case); empty when it was not sent.
  std::string Header(const std::string& name) const;
};

// A page's answer; every reply also carries the console's fixed headers
// (no caching, no framing, the content security policy).
struct WebReply {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Location, Set-Cookie, Allow
};

// How old a destination's C-ECHO answer may be before the state page asks again.
inline constexpr std::chrono::seconds kEchoFreshFor{30};
// How long one such C-ECHO may wait for the connection and each answer.
inline constexpr uint32_t kStateEchoTimeoutSeconds = 3;
// The largest request body the console reads (its forms are a few dozen bytes).
inline constexpr size_t kMaxWebBody = 4096;

// What a console runs with: its port (0: no console), the address it binds,
// the token every request must carry ("": none, loopback only), the host
// names it answers to besides loopback and `bind` (lower case, "name" or
// "name:port") and whether it prints films again.
struct WebConsoleSettings {
  int port = 0;
  std::string bind;
  std::string token;
  std::vector<std::string> host_names;
  bool reprint = true;
  bool operator==(const WebConsoleSettings& other) const = default;
};

// The console settings `config` asks for, the token read from its file;
// false with `*error` set when the console must not start (a bind others can
// reach without a usable token, or a WebToken that cannot be used).
bool WebConsoleSettingsOf(const PrintConfiguration& config, const std::string& service_folder,
                          WebConsoleSettings* settings, std::string* error);

// The console's pages: a request in, a reply out. Routes a request to its
// page after the Host and token checks; a page that fails is a 500 with one
// ERROR line. Thread-safe: CivetWeb's threads answer while a reload hands a view.
class WebConsolePages {
 public:
  // Pages of the history in `service_folder` (ending with "/"); `settings`
  // give the token asked of other machines.
  WebConsolePages(std::string service_folder, const WebConsoleSettings& settings,
                  WebConsoleView view, WebConsoleSources sources);
  // Waits for the echo under way, if any.
  ~WebConsolePages();
  WebConsolePages(const WebConsolePages&) = delete;
  WebConsolePages& operator=(const WebConsolePages&) = delete;

  // The reply to `request`. Never throws.
  WebReply Answer(const WebRequest& request) const;
  // From now on the pages show and work on `view` (a reload's settings).
  void Hand(WebConsoleView view);

 private:
  // A page: what a request to its path gets; `id` is the number in the path, if any.
  using Page = WebReply (WebConsolePages::*)(const WebRequest& request, int64_t id) const;
  struct Route {
    const char* method;   // "GET" answers HEAD too
    const char* pattern;  // "#" stands for an id as the console writes it
    Page page;
  };
  static const Route kRoutes[];

  // The Host and token checks: true with `*reply` the refusal; false when
  // the request may go on.
  bool Refused(const WebRequest& request, WebReply* reply) const;
  // True when `host` ("name" or "name:port", as a Host header or an Origin
  // gives it) is one the console is reached by.
  bool AllowedHost(const std::string& host) const;
  // The form token of `session`: what a form that changes something carries.
  std::string FormToken(const std::string& session) const;
  WebReply Dispatch(const WebRequest& request) const;
  std::shared_ptr<const WebConsoleView> View() const;

  WebReply Jobs(const WebRequest& request, int64_t id) const;
  WebReply Job(const WebRequest& request, int64_t id) const;
  WebReply Thumbnail(const WebRequest& request, int64_t id) const;
  WebReply Preview(const WebRequest& request, int64_t id) const;
  WebReply State(const WebRequest& request, int64_t id) const;
  WebReply Metrics(const WebRequest& request, int64_t id) const;
  // POST /login: the token from the login form, left as a cookie.
  WebReply Login(const WebRequest& request, int64_t id) const;
  // POST /job/<id>/reprint: sends the film's kept document again and records
  // it as a row of its own; redirects to that row.
  WebReply Reprint(const WebRequest& request, int64_t id) const;

  const std::string service_folder_;
  const WebConsoleSettings settings_;
  // Random for each console: form tokens of an older one are worth nothing.
  const std::string form_secret_;
  const WebConsoleSources sources_;
  mutable std::mutex mutex_;
  std::shared_ptr<const WebConsoleView> view_;  // guarded by mutex_
  // The state page's C-ECHO answers; null without sources_.echo.
  std::unique_ptr<PeerEchoMonitor> echoes_;
};

class WebConsole {
 public:
  // Starts the console that `view.config` asks for, reading the history of
  // `service_folder` (ending with "/"). Null when WebPort is 0, or, with one
  // ERROR line saying why, when it must not or cannot start.
  static std::unique_ptr<WebConsole> Start(WebConsoleView view, const std::string& service_folder,
                                           WebConsoleSources sources);
  // Starts a console with `settings` (port not 0) as Start does, but writes
  // no ERROR line: null with `*error` set when it cannot listen.
  static std::unique_ptr<WebConsole> Open(const WebConsoleSettings& settings, WebConsoleView view,
                                          const std::string& service_folder,
                                          WebConsoleSources sources, std::string* error);
  // Stops the console; waits for requests in progress.
  ~WebConsole();
  WebConsole(const WebConsole&) = delete;
  WebConsole& operator=(const WebConsole&) = delete;

  // The port it listens on.
  int Port() const { return port_; }
  // The settings it was started with.
  const WebConsoleSettings& Settings() const { return settings_; }
  // Shows and works on `view` from now on (a reload that keeps the console).
  void Hand(WebConsoleView view) { pages_.Hand(std::move(view)); }

 private:
  WebConsole(std::string service_folder, WebConsoleSettings settings, WebConsoleView view,
             WebConsoleSources sources);
  // CivetWeb's request: made into a WebRequest, answered, written.
  static int Handle(mg_connection* connection, void* self);
  // Counts a request of `peer` in; false when it has kMaxRequestsPerClient
  // under way already. Leave() counts it out.
  bool Enter(const std::string& peer);
  void Leave(const std::string& peer);

  const WebConsoleSettings settings_;
  WebConsolePages pages_;
  std::mutex clients_mutex_;
  std::map<std::string, int> clients_;  // requests under way by address; guarded
  mg_context* context_ = nullptr;
  int port_ = 0;
};

// The service's own C-ECHO of `target` under `config` (its calling AE title;
// DICOM TLS to the PACS as `config` says), with a short time-out: true when
// it answered with status 0, `*answer` in words.
bool EchoDestination(const PrintConfiguration& config, const EchoTarget& target,
                     std::string* answer);

// Sends the film kept for `row` (the file `kept`) again where its rule's
// output goes under `config`: a CUPS queue, the PACS or the film printer.
// Blocks until it is sent or refused; the result says which.
KeptFilmSent SendKeptFilmAgain(const JobRow& row, const std::string& kept,
                               const PrintConfiguration& config);

// Text made safe inside HTML elements and quoted attributes.
std::string HtmlEscape(const std::string& text);

// Requests one address may have under way at once: a browser opens six, so a
// slow or hostile client cannot take every one of the console's threads.
inline constexpr int kMaxRequestsPerClient = 8;

// True for an address of this machine only: 127.0.0.0/8, ::1, "localhost".
bool IsLoopbackAddress(const std::string& address);

// Reads the token file at `path`: false with `*error` set when it cannot be
// read, is empty, or may be read by others than its owner and group-less
// service account (mode beyond 0600).
bool ReadTokenFile(const std::string& path, std::string* token, std::string* error);

// The Prometheus text exposition of `counters`, the associations open
// (skipped when negative) and `queue_states` (lines of the same format).
std::string MetricsText(const ServiceCounters& counters, int open_associations,
                        const std::string& queue_states);

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_WEBCONSOLE_H_
