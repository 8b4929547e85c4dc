// The local web console (off unless WebPort is set): the job history with
// thumbnails, a job's detail, the service's state and /metrics in the
// Prometheus text format, served by CivetWeb from the service's own process.
//
// Safe by default: it binds WebBind (127.0.0.1 unless set). A console bound to
// any other address needs WebToken, a file readable by the service account
// only that holds the token; without it the console does not start (one ERROR
// line). Requests from other than loopback must then carry the token (header
// "Authorization: Bearer <token>", or "?token=<token>" once, which leaves a
// cookie). Every text a peer sent is escaped; paths the console does not
// serve get 404; requests are bounded in size, threads and time.
#ifndef LUMAXO_SERVICE_WEBCONSOLE_H_
#define LUMAXO_SERVICE_WEBCONSOLE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/PrintConfiguration.h"
#include "output/JobHistory.h"
#include "output/ServiceMetrics.h"
#include "service/PeerEchoMonitor.h"

struct mg_context;
struct mg_connection;

namespace lumaxo {

// What the console shows of the running service that only higher layers know.
struct WebConsoleSources {
  std::function<int()> open_associations;  // null or negative: not known
  std::function<int()> dicom_port;         // the port the service listens on
  // Echoes a destination for the state page; null: the service's own C-ECHO
  // (net/EchoSCU.h) with a short time-out.
  PeerEchoMonitor::EchoCall echo;
};

// How old a destination's C-ECHO answer may be before the state page asks again.
inline constexpr std::chrono::seconds kEchoFreshFor{30};
// How long one such C-ECHO may wait for the connection and each answer.
inline constexpr uint32_t kStateEchoTimeoutSeconds = 3;

// What a console runs with: its port (0: no console), the address it binds
// and the token asked of other machines ("" on loopback).
struct WebConsoleSettings {
  int port = 0;
  std::string bind;
  std::string token;
  bool operator==(const WebConsoleSettings& other) const = default;
};

// The console settings `config` asks for, the token read from its file;
// false with `*error` set when the console must not start (a bind others can
// reach without a usable token).
bool WebConsoleSettingsOf(const PrintConfiguration& config, const std::string& service_folder,
                          WebConsoleSettings* settings, std::string* error);

class WebConsole {
 public:
  // Starts the console that `config` asks for, reading the history of
  // `service_folder` (ending with "/"). Null when WebPort is 0, or, with one
  // ERROR line saying why, when it must not or cannot start.
  static std::unique_ptr<WebConsole> Start(const PrintConfiguration& config,
                                           const std::string& service_folder,
                                           WebConsoleSources sources);
  // Starts a console with `settings` (port not 0) as Start does, but writes
  // no ERROR line: null with `*error` set when it cannot listen.
  static std::unique_ptr<WebConsole> Open(const WebConsoleSettings& settings,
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

 private:
  WebConsole(std::string service_folder, WebConsoleSettings settings, WebConsoleSources sources);
  static int Handle(mg_connection* connection, void* self);
  int Serve(mg_connection* connection);
  // POST /job/<id>/reprint: submits the film's kept document to its queue
  // again and records it as a row of its own; redirects to that row.
  int Reprint(mg_connection* connection, int64_t id);

  const std::string service_folder_;
  const WebConsoleSettings settings_;
  const bool loopback_;
  const WebConsoleSources sources_;
  // The state page's C-ECHO answers; stopped after the requests.
  std::unique_ptr<PeerEchoMonitor> echoes_;
  mg_context* context_ = nullptr;
  int port_ = 0;
};

// Text made safe inside HTML elements and quoted attributes.
std::string HtmlEscape(const std::string& text);

// True for an address of this machine only: 127.0.0.0/8, ::1, "localhost".
bool IsLoopbackAddress(const std::string& address);

// Reads the token file at `path`: false with `*error` set when it cannot be
// read, is empty, or may be read by others than its owner and group-less
// service account (mode beyond 0600).
bool ReadTokenFile(const std::string& path, std::string* token, std::string* error);

// The Prometheus text exposition of `metrics`, the bytes received, the
// associations open (skipped when negative) and the queue states of `rules`.
std::string MetricsText(const ServiceMetricsSnapshot& metrics, uint64_t bytes_received,
                        int open_associations, const std::string& queue_states);

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_WEBCONSOLE_H_
