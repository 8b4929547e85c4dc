#include "service/WebConsole.h"

#include <civetweb.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/OutputKind.h"
#include "config/ServiceState.h"
#include "config/VersionText.h"
#include "dicom/DicomStatus.h"
#include "net/EchoSCU.h"
#include "net/Socket.h"
#include "output/FilmDelivery.h"
#include "output/Outputs.h"
#include "output/PacsOutput.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "platform/MemoryBudget.h"
#include "platform/PrinterDevice.h"
#include "platform/PrinterQueueState.h"

namespace lumaxo {
namespace {

constexpr char kTokenCookie[] = "lumaxo_console";
constexpr int kPageRows = 100;

// Messages CivetWeb gives while starting (why a port cannot be opened).
thread_local std::string* g_start_message = nullptr;
int KeepStartMessage(const mg_connection* /*connection*/, const char* message) {
  if (g_start_message != nullptr && message != nullptr) *g_start_message = message;
  return 1;  // CivetWeb writes nothing of its own
}

std::string StatusText(int status) {
  if (status < 0) return "";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(status));
  return hex;
}

// The query string's value of `name`, URL-decoded; empty when absent.
std::string QueryValue(const mg_request_info* request, const char* name) {
  if (request->query_string == nullptr) return "";
  char value[256];
  const int length = mg_get_var(request->query_string, std::strlen(request->query_string), name,
                                value, sizeof value);
  return length > 0 ? std::string(value, static_cast<size_t>(length)) : "";
}

std::string LabelValue(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool SameToken(const std::string& given, const std::string& token) {
  // Compared in full whatever differs first: the time says nothing of the token.
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
  }
  return difference == 0;
}

void SendText(mg_connection* connection, int status, const char* type, const std::string& body,
              const std::string& extra_headers = "") {
  const char* reason = status == 200   ? "OK"
                       : status == 302 ? "Found"
                       : status == 303 ? "See Other"
                       : status == 403 ? "Forbidden"
                       : status == 401 ? "Unauthorized"
                       : status == 405 ? "Method Not Allowed"
                                       : "Not Found";
  mg_printf(connection,
            "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; img-src 'self'; style-src "
            "'unsafe-inline'\r\nX-Frame-Options: DENY\r\n%sConnection: close\r\n\r\n",
            status, reason, type, body.size(), extra_headers.c_str());
  mg_write(connection, body.data(), body.size());
}

std::string PageHead(const std::string& title, int refresh_seconds) {
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  if (refresh_seconds > 0) {
    head += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refresh_seconds) + "\">";
  }
  head += "<title>" + HtmlEscape(title) +
          " - Lumaxo</title><style>"
          "body{font-family:sans-serif;margin:0;color:#222;background:#f6f6f4}"
          "header{background:#24323f;color:#fff;padding:8px 16px;display:flex;gap:24px;"
          "align-items:baseline;flex-wrap:wrap}"
          "header a{color:#dde;text-decoration:none}header b{font-size:1.2em}"
          "main{padding:12px 16px}table{border-collapse:collapse;width:100%;background:#fff}"
          "th,td{border-bottom:1px solid #ddd;padding:4px 6px;text-align:left;"
          "vertical-align:middle;font-size:14px}td.where{overflow-wrap:anywhere}"
          "th{background:#e8ebee;white-space:nowrap}td.ae{white-space:nowrap}td.thumb{width:72px}"
          "td.thumb img{max-width:64px;"
          "max-height:80px;border:1px solid #bbb;background:#fff}"
          ".failed{color:#a40000;font-weight:bold}.ok{color:#176b00}"
          "form{margin:0 0 12px;display:flex;gap:8px;flex-wrap:wrap;align-items:end}"
          "label{font-size:13px;display:flex;flex-direction:column}"
          ".preview{max-width:100%;width:512px;border:1px solid #999;background:#fff}"
          "dl{display:grid;grid-template-columns:max-content auto;gap:4px 16px}"
          "dt{font-weight:bold}dd{margin:0;overflow-wrap:anywhere}"
          "@media (max-width:900px){.wide{display:none}}"
          "</style></head><body><header><b>Lumaxo</b><a href=\"/\">Jobs</a>"
          "<a href=\"/state\">State</a><a href=\"/metrics\">Metrics</a></header><main>";
  return head;
}

constexpr char kPageTail[] = "</main></body></html>\n";

std::string StatusCell(const JobRow& row) {
  if (row.kind == "association") return "<span class=\"failed\">refused / ended</span>";
  const std::string status = HtmlEscape(StatusText(row.status));
  return row.Failed() ? "<span class=\"failed\">" + status + "</span>"
                      : "<span class=\"ok\">" + status + "</span>";
}

// CivetWeb's threads have small stacks (100 KB in Debian's build), less than
// the CUPS library takes: its calls run on a thread of ordinary size.
template <typename Call>
void OnOwnStack(Call call) {
  std::thread(std::move(call)).join();
}

// The service's own C-ECHO of a destination, from the calling AE title its
// films are sent with; the PACS over DICOM TLS when its settings say so.
bool EchoDestination(const EchoTarget& target, std::string* answer) {
  std::shared_ptr<const TlsContext> tls;
  if (target.tls) {
    const ServiceState state = GetServiceState();
    const PacsOutput output = PacsOutput::From(ConfigurationOf(state));
    const PacsDestination& pacs = output.Destination();
    if (!pacs.tls_error.empty() || !pacs.tls) {
      *answer = "no DICOM TLS context (" + pacs.tls_error + ")";
      return false;
    }
    tls = pacs.tls;
  }
  return EchoSCU(kPacsCallingAE, target.aet, target.host, target.port, kStateEchoTimeoutSeconds,
                 answer, tls);
}

// What a job's page offers to print the film again: a button when the film
// was kept (`kept`, its path) for an output that takes it again, where the
// file is for an output that made one, and otherwise why there is nothing.
std::string ReprintSection(const JobRow& row, const std::string& kept) {
  if (row.kind != "film") return "";
  const ServiceState state = GetServiceState();
  const std::shared_ptr<const DeliveringOutput> output =
      ServiceOutputs::From(ConfigurationOf(state), state.ServiceFolder)->Delivering(row.output);
  const std::string label = output->AgainLabel(row.queue);
  if (!label.empty() && !kept.empty()) {
    return "<form method=\"post\" action=\"/job/" + std::to_string(row.id) +
           "/reprint\"><button type=\"submit\" id=\"reprint\">" + HtmlEscape(label) +
           "</button></form>";
  }
  if (!label.empty()) {
    return "<p id=\"not-kept\">This film was not kept to print again (films are kept for "
           "KeepPrintedFilmsDays days; a film printer's film sent in its original layout is "
           "not kept).</p>";
  }
  // A file output's film is its file: writing it again would make the same file.
  const std::string prefix = output->FilmFilePrefix();
  if (prefix.empty() || row.outcome.rfind(prefix, 0) != 0 || row.status != 0) return "";
  const std::string path = row.outcome.substr(prefix.size());
  std::error_code ec;
  const bool there = std::filesystem::exists(path, ec);
  return "<p id=\"film-file\">The film is the file <code>" + HtmlEscape(path) + "</code>" +
         output->FilmFileCompanions() + (there ? "" : ": no longer there") + ".</p>";
}

// The state page's table of the destinations' C-ECHO answers.
std::string EchoTable(const std::vector<EchoAnswer>& answers) {
  std::string table =
      "<h2>DICOM destinations</h2><table id=\"echoes\"><thead><tr><th>Destination</th>"
      "<th>AE title</th><th>Address</th><th>C-ECHO</th><th>Checked</th></tr></thead><tbody>";
  for (const EchoAnswer& answer : answers) {
    const EchoTarget& target = answer.target;
    std::string result;
    if (!answer.checked) {
      result = "<span>not checked yet</span>";
    } else if (answer.answered) {
      result = "<span class=\"ok\">answered (" + HtmlEscape(answer.answer) + ")</span>";
    } else {
      result = "<span class=\"failed\">no answer: " + HtmlEscape(answer.answer) + "</span>";
    }
    if (answer.checking) result += " <i>(checking now)</i>";
    table +=
        "<tr class=\"echo\"><td>" + HtmlEscape(target.role) + "</td><td>" + HtmlEscape(target.aet) +
        "</td><td>" + HtmlEscape(target.host) + ":" + HtmlEscape(target.port) +
        (target.tls ? " (TLS)" : "") + "</td><td>" + result + "</td><td>" +
        (answer.checked ? HtmlEscape(LocalDateTimeText(answer.at)) : std::string()) + "</td></tr>";
  }
  return table + "</tbody></table>";
}

}  // namespace

std::string HtmlEscape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        // Control characters have no business on a page.
        escaped += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return escaped;
}

bool IsLoopbackAddress(const std::string& address) {
  return address == "localhost" || address == "::1" || address == "[::1]" ||
         address.rfind("127.", 0) == 0 || address.rfind("::ffff:127.", 0) == 0;
}

bool ReadTokenFile(const std::string& path, std::string* token, std::string* error) {
  struct stat info {};
  if (path.empty()) {
    *error = "WebToken names no token file";
    return false;
  }
  if (::stat(path.c_str(), &info) != 0) {
    *error = "the token file " + path + " cannot be read: " + std::strerror(errno);
    return false;
  }
  if ((info.st_mode & 077) != 0) {
    *error = "the token file " + path + " may be read by others (mode " +
             std::to_string((info.st_mode >> 6) & 7) + std::to_string((info.st_mode >> 3) & 7) +
             std::to_string(info.st_mode & 7) + "); chmod 600 it";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file) {
    *error = "the token file " + path + " cannot be read";
    return false;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.size() < 16) {
    *error = "the token in " + path + " is shorter than 16 characters";
    return false;
  }
  *token = text;
  return true;
}

std::string MetricsText(const ServiceMetricsSnapshot& metrics, uint64_t bytes_received,
                        int open_associations, const std::string& queue_states) {
  std::string text =
      "# HELP lumaxo_films_total Films printed or recorded, by rule and outcome.\n"
      "# TYPE lumaxo_films_total counter\n";
  for (const auto& [key, count] : metrics.films) {
    text += "lumaxo_films_total{rule=\"" + LabelValue(key.first) + "\",outcome=\"" + key.second +
            "\"} " + std::to_string(count) + "\n";
  }
  text +=
      "# HELP lumaxo_associations_total Associations accepted and refused.\n"
      "# TYPE lumaxo_associations_total counter\n"
      "lumaxo_associations_total{result=\"accepted\"} " +
      std::to_string(metrics.associations_accepted) +
      "\n"
      "lumaxo_associations_total{result=\"refused\"} " +
      std::to_string(metrics.associations_refused) +
      "\n"
      "# HELP lumaxo_received_bytes_total Bytes received from DICOM peers.\n"
      "# TYPE lumaxo_received_bytes_total counter\n"
      "lumaxo_received_bytes_total " +
      std::to_string(bytes_received) +
      "\n"
      "# HELP lumaxo_print_seconds Time from a film's print request to its delivery.\n"
      "# TYPE lumaxo_print_seconds histogram\n";
  for (size_t i = 0; i < metrics.kLatencyBounds.size(); ++i) {
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", metrics.kLatencyBounds[i]);
    text += std::string("lumaxo_print_seconds_bucket{le=\"") + bound + "\"} " +
            std::to_string(metrics.latency_buckets[i]) + "\n";
  }
  char sum[32];
  std::snprintf(sum, sizeof sum, "%.6f", metrics.latency_sum);
  text += "lumaxo_print_seconds_bucket{le=\"+Inf\"} " + std::to_string(metrics.latency_count) +
          "\nlumaxo_print_seconds_sum " + sum + "\nlumaxo_print_seconds_count " +
          std::to_string(metrics.latency_count) + "\n";
  if (open_associations >= 0) {
    text +=
        "# HELP lumaxo_associations_open Associations being served now.\n"
        "# TYPE lumaxo_associations_open gauge\n"
        "lumaxo_associations_open " +
        std::to_string(open_associations) + "\n";
  }
  text +=
      "# HELP lumaxo_memory_bytes What peers make the service hold, and its budget.\n"
      "# TYPE lumaxo_memory_bytes gauge\n"
      "lumaxo_memory_bytes{kind=\"held\"} " +
      std::to_string(MemoryBudget::Held()) + "\nlumaxo_memory_bytes{kind=\"budget\"} " +
      std::to_string(MemoryBudget::Limit()) + "\n";
  text += queue_states;
  return text;
}

WebConsole::WebConsole(std::string service_folder, WebConsoleSettings settings,
                       WebConsoleSources sources)
    : service_folder_(std::move(service_folder)),
      settings_(std::move(settings)),
      loopback_(IsLoopbackAddress(settings_.bind)),
      sources_(std::move(sources)) {}

WebConsole::~WebConsole() {
  if (context_ != nullptr) mg_stop(context_);
  echoes_.reset();
}

bool WebConsoleSettingsOf(const PrintConfiguration& config, const std::string& service_folder,
                          WebConsoleSettings* settings, std::string* error) {
  *settings = WebConsoleSettings();
  settings->port = config.WebPort > 0 ? config.WebPort : 0;
  settings->bind = config.WebBind;
  if (settings->port == 0 || IsLoopbackAddress(settings->bind)) return true;
  // A relative name is a file beside the program, as every file of the service.
  const std::string token_file = config.WebToken.empty() || config.WebToken[0] == '/'
                                     ? config.WebToken
                                     : service_folder + config.WebToken;
  std::string why;
  if (!ReadTokenFile(token_file, &settings->token, &why)) {
    *error = "WebBind=" + settings->bind +
             " is not a loopback address, and a console others can reach needs WebToken (" + why +
             ")";
    return false;
  }
  return true;
}

std::unique_ptr<WebConsole> WebConsole::Start(const PrintConfiguration& config,
                                              const std::string& service_folder,
                                              WebConsoleSources sources) {
  WebConsoleSettings settings;
  std::string error;
  if (!WebConsoleSettingsOf(config, service_folder, &settings, &error)) {
    WriteLog("ERROR, WebConsole, not started: " + error);
    return nullptr;
  }
  if (settings.port == 0) return nullptr;
  std::unique_ptr<WebConsole> console = Open(settings, service_folder, std::move(sources), &error);
  if (console == nullptr) WriteLog("ERROR, WebConsole, not started: " + error);
  return console;
}

std::unique_ptr<WebConsole> WebConsole::Open(const WebConsoleSettings& settings,
                                             const std::string& service_folder,
                                             WebConsoleSources sources, std::string* error) {
  static std::once_flag library;
  std::call_once(library, [] { mg_init_library(0); });
  const std::string& bind = settings.bind;
  const std::string address = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
  const std::string ports = address + ":" + std::to_string(settings.port);
  // No files are served (no document root); small requests, few threads, short waits.
  const char* options[] = {"listening_ports",
                           ports.c_str(),
                           "num_threads",
                           "4",
                           "listen_backlog",
                           "16",
                           "connection_queue",
                           "8",
                           "max_request_size",
                           "8192",
                           "request_timeout_ms",
                           "10000",
                           "enable_keep_alive",
                           "no",
                           nullptr};
  PeerEchoMonitor::EchoCall echo = sources.echo ? sources.echo : EchoDestination;
  std::unique_ptr<WebConsole> console(new WebConsole(service_folder, settings, std::move(sources)));
  console->echoes_ = std::make_unique<PeerEchoMonitor>(std::move(echo), kEchoFreshFor);
  mg_callbacks callbacks{};
  callbacks.log_message = KeepStartMessage;
  std::string message;
  g_start_message = &message;
  console->context_ = mg_start(&callbacks, console.get(), options);
  g_start_message = nullptr;
  if (console->context_ == nullptr) {
    *error = ports + " cannot be opened" + (message.empty() ? std::string() : " (" + message + ")");
    return nullptr;
  }
  mg_server_port port{};
  if (mg_get_server_ports(console->context_, 1, &port) == 1) console->port_ = port.port;
  mg_set_request_handler(console->context_, "/", &WebConsole::Handle, console.get());
  WriteLifecycleLog("INFO, WebConsole, serving http://" + address + ":" +
                    std::to_string(console->port_) + "/" +
                    (console->loopback_ ? "" : " (requests from other machines need the token)"));
  return console;
}

int WebConsole::Handle(mg_connection* connection, void* self) {
  try {
    return static_cast<WebConsole*>(self)->Serve(connection);
  } catch (const std::exception& e) {
    WriteLog(std::string("ERROR, WebConsole, ") + e.what());
    SendText(connection, 404, "text/plain", "not found\n");
    return 404;
  }
}

int WebConsole::Reprint(mg_connection* connection, int64_t id) {
  // A page of another site must not make the operator's browser print: the
  // form is only taken from the console's own pages.
  const char* origin = mg_get_header(connection, "Origin");
  const char* host = mg_get_header(connection, "Host");
  if (origin == nullptr || host == nullptr ||
      std::string(origin) != std::string("http://") + host) {
    SendText(connection, 403, "text/plain", "reprints are taken from the console's own page\n");
    return 403;
  }
  // The film is found in the file as the pages find it, also when the
  // service records no more rows (HistoryDays=0 since a reload).
  const std::shared_ptr<JobHistory> history = ServiceJobHistory();
  std::string read_error;
  const std::unique_ptr<JobHistory> reader =
      history != nullptr ? nullptr
                         : JobHistory::OpenForReading(JobHistoryPath(service_folder_), &read_error);
  const JobHistory* source = history != nullptr ? history.get() : reader.get();
  JobRow row;
  const std::string kept = source != nullptr ? source->KeptDocument(id) : std::string();
  // The film goes where its rule's output goes now (a changed [PACS] or
  // [DICOMPRINT] included), as a film printed now would.
  const ServiceState state = GetServiceState();
  const std::shared_ptr<const ServiceOutputs> outputs =
      ServiceOutputs::From(ConfigurationOf(state), service_folder_);
  const bool found = source != nullptr && source->Row(id, &row);
  const std::shared_ptr<const DeliveringOutput> output = outputs->Delivering(row.output);
  if (!found || row.kind == "association" || kept.empty() ||
      output->AgainLabel(row.queue).empty()) {
    SendText(connection, 404, "text/plain", "no kept film to print again\n");
    return 404;
  }
  std::string bytes;
  {
    std::ifstream file(kept, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  FilmRequest request;
  request.calling_ae = row.calling;
  request.called_ae = row.called;
  request.rule = row.rule;
  request.film_size_id = row.film_size;
  request.film_orientation = row.orientation;
  request.association_number = row.association;
  request.copies = row.copies;
  FilmDocument document;
  document.title = "Lumaxo_reprint_" + std::to_string(id);
  std::string outcome;
  FilmDelivery delivery;
  if (output->ReadKept(std::move(bytes), "film " + std::to_string(id) + " kept as " + kept,
                       &document, &outcome)) {
    OnOwnStack([&] { delivery = Deliver(*output, request, document, DeliveryOptions()); });
    outcome = delivery.where;
  }
  const bool sent = delivery.taken;
  const int job = delivery.cups_job_id;
  outcome += ", reprint of " + std::to_string(id);
  WriteLog(std::string(sent ? "INFO" : "ERROR") + ", WebConsole, film " + std::to_string(id) +
           " printed again: " + outcome);
  const int64_t new_id =
      history != nullptr
          ? history->RecordReprint(row, job, sent ? 0 : dicom_status::kPrintFailure, outcome)
          : 0;
  SendText(connection, 303, "text/plain", "",
           "Location: /job/" + std::to_string(new_id != 0 ? new_id : id) + "\r\n");
  return 303;
}

int WebConsole::Serve(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  const std::string path = request->local_uri != nullptr ? request->local_uri : "";
  const std::string method = request->request_method != nullptr ? request->request_method : "";
  if (!loopback_ && !IsLoopbackAddress(request->remote_addr)) {
    std::string given;
    if (const char* header = mg_get_header(connection, "Authorization")) {
      if (std::strncmp(header, "Bearer ", 7) == 0) given = header + 7;
    }
    if (given.empty()) {
      char cookie[256];
      if (mg_get_cookie(mg_get_header(connection, "Cookie"), kTokenCookie, cookie, sizeof cookie) >
          0) {
        given = cookie;
      }
    }
    const std::string query_token = QueryValue(request, "token");
    if (!query_token.empty() && SameToken(query_token, settings_.token)) {
      SendText(connection, 302, "text/plain", "",
               "Location: " + path + "\r\nSet-Cookie: " + kTokenCookie + "=" + settings_.token +
                   "; HttpOnly; SameSite=Strict; Path=/\r\n");
      return 302;
    }
    if (given.empty() || !SameToken(given, settings_.token)) {
      SendText(connection, 401, "text/plain", "this console needs its token\n");
      return 401;
    }
  }
  int64_t reprint_id = 0;
  if (method == "POST" && std::sscanf(path.c_str(), "/job/%ld/reprint", &reprint_id) == 1 &&
      path == "/job/" + std::to_string(reprint_id) + "/reprint") {
    return Reprint(connection, reprint_id);
  }
  if (method != "GET" && method != "HEAD") {
    SendText(connection, 405, "text/plain", "only GET\n", "Allow: GET, HEAD, POST\r\n");
    return 405;
  }

  std::string error;
  const auto history = JobHistory::OpenForReading(JobHistoryPath(service_folder_), &error);
  if (path == "/" || path == "/jobs") {
    JobQuery query;
    query.limit = kPageRows;
    query.ae = QueryValue(request, "ae");
    query.rule = QueryValue(request, "rule");
    query.failed_only = QueryValue(request, "outcome") == "failed";
    const std::string date = QueryValue(request, "date");
    int year = 0, month = 0, day = 0;
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d", &year, &month, &day) == 3) {
      std::tm local{};
      local.tm_year = year - 1900;
      local.tm_mon = month - 1;
      local.tm_mday = day;
      local.tm_isdst = -1;
      query.since = std::mktime(&local);
    }
    std::string body = PageHead("Jobs", 15);
    body +=
        "<form method=\"get\" action=\"/\"><label>Since<input type=\"date\" name=\"date\" "
        "value=\"" +
        HtmlEscape(date) + "\"></label><label>AE title<input name=\"ae\" size=\"16\" value=\"" +
        HtmlEscape(query.ae) + "\"></label><label>Rule<input name=\"rule\" size=\"16\" value=\"" +
        HtmlEscape(query.rule) + "\"></label><label>Outcome<select name=\"outcome\">" +
        "<option value=\"\">all</option><option value=\"failed\"" +
        (query.failed_only ? " selected" : "") +
        ">failed</option></select></label><button type=\"submit\">Show</button></form>";
    std::vector<JobRow> rows;
    if (history == nullptr || !history->Query(query, &rows, &error)) {
      body += "<p class=\"failed\">The history cannot be read: " + HtmlEscape(error) + "</p>";
    } else {
      body +=
          "<table id=\"jobs\"><thead><tr><th></th><th>Time</th><th class=\"wide\">S#</th>"
          "<th>Calling</th><th>Called</th><th>Rule (output)</th><th class=\"wide\">Film</th>"
          "<th>Status</th><th>Where it went</th></tr></thead><tbody>";
      for (const JobRow& row : rows) {
        const std::string link = "/job/" + std::to_string(row.id);
        body += "<tr class=\"job\" data-id=\"" + std::to_string(row.id) + "\"><td class=\"thumb\">";
        if (row.has_thumbnail) {
          body += "<a href=\"" + link + "\"><img src=\"/thumb/" + std::to_string(row.id) +
                  ".jpg\" alt=\"film " + std::to_string(row.id) + "\" loading=\"lazy\"></a>";
        }
        body += "</td><td><a href=\"" + link + "\">" +
                HtmlEscape(LocalDateTimeText(static_cast<std::time_t>(row.at))) +
                "</a></td><td class=\"wide\">" + std::to_string(row.association) +
                "</td><td class=\"ae\">" + HtmlEscape(row.calling) + "</td><td class=\"ae\">" +
                HtmlEscape(row.called) + "</td><td>" +
                (row.kind == "association"
                     ? std::string("association from ") + HtmlEscape(row.peer)
                     : HtmlEscape(row.rule) + " (" + HtmlEscape(row.output) + ")" +
                           (row.kind == "film" ? "" : ", " + HtmlEscape(row.kind))) +
                "</td><td class=\"wide\">" + HtmlEscape(row.film_size) + " " +
                HtmlEscape(row.display_format) + "</td><td>" + StatusCell(row) +
                "</td><td class=\"where\">" + HtmlEscape(row.outcome) +
                (row.cups_state.empty() ? "" : " [" + HtmlEscape(row.cups_state) + "]") +
                "</td></tr>";
      }
      body += "</tbody></table>";
      if (rows.empty()) body += "<p>No jobs.</p>";
    }
    SendText(connection, 200, "text/html; charset=utf-8", body + kPageTail);
    return 200;
  }
  int64_t id = 0;
  // Numbers as the console writes them: "/job/7", "/thumb/7.jpg", "/preview/7.jpg",
  // nothing else.
  const bool preview = std::sscanf(path.c_str(), "/preview/%ld", &id) == 1 && id > 0 &&
                       path == "/preview/" + std::to_string(id) + ".jpg";
  if (preview || (std::sscanf(path.c_str(), "/thumb/%ld", &id) == 1 && id > 0 &&
                  path == "/thumb/" + std::to_string(id) + ".jpg")) {
    std::vector<uint8_t> jpeg;
    if (history == nullptr ||
        !(preview ? history->Preview(id, &jpeg) : history->Thumbnail(id, &jpeg))) {
      SendText(connection, 404, "text/plain", "not found\n");
      return 404;
    }
    SendText(connection, 200, "image/jpeg", std::string(jpeg.begin(), jpeg.end()));
    return 200;
  }
  if (std::sscanf(path.c_str(), "/job/%ld", &id) == 1 && id > 0 &&
      path == "/job/" + std::to_string(id)) {
    JobRow row;
    if (history == nullptr || !history->Row(id, &row)) {
      SendText(connection, 404, "text/plain", "not found\n");
      return 404;
    }
    std::string body = PageHead("Job " + std::to_string(id), 0);
    const std::string heading = row.kind == "association" ? "Association"
                                : row.kind == "retry"     ? "Try of a kept film"
                                : row.kind == "reprint"   ? "Film printed again"
                                                          : "Film";
    body += "<h2>" + HtmlEscape(heading) + " " + std::to_string(id) + "</h2>";
    if (row.has_thumbnail) {
      body += "<p><img class=\"preview\" src=\"/preview/" + std::to_string(id) +
              ".jpg\" alt=\"the composed film\"></p>";
    }
    auto field = [&body](const char* name, const std::string& value) {
      body += std::string("<dt>") + name + "</dt><dd>" + HtmlEscape(value) + "</dd>";
    };
    body += "<dl id=\"fields\">";
    field("Time", LocalDateTimeText(static_cast<std::time_t>(row.at)));
    field("Association", "S#" + std::to_string(row.association));
    field("Peer address", row.peer);
    field("Calling AE title", row.calling);
    field("Called AE title", row.called);
    if (row.kind != "association") {
      field("Rule", row.rule + (row.default_rule ? " (default rule)" : ""));
      field("Output", row.output);
      field("Film size", row.film_size);
      field("Display format", row.display_format);
      field("Orientation", row.orientation);
      field("Copies", std::to_string(row.copies));
      field("Image boxes", std::to_string(row.images));
      field("Status", StatusText(row.status));
      if (!row.queue.empty()) {
        field("CUPS queue", row.queue);
        field("CUPS job", std::to_string(row.cups_job));
        field("CUPS job state", row.cups_state);
      }
    }
    field(row.kind == "association" ? "Why nothing was printed" : "Where it went", row.outcome);
    body += "</dl>";
    body += ReprintSection(row, history->KeptDocument(id));
    SendText(connection, 200, "text/html; charset=utf-8", body + kPageTail);
    return 200;
  }
  const ServiceState state = GetServiceState();
  if (path == "/state" || path == "/metrics") {
    // Each CUPS queue a rule prints on, asked once.
    std::set<std::string> queues;
    if (state.Rules) {
      for (const PrintingRule& rule : *state.Rules) {
        if (OutputOf(rule.Printer) == OutputKind::kPrinter) queues.insert(rule.Printer);
      }
    }
    std::vector<std::pair<std::string, std::string>> queue_states;
    for (const std::string& queue : queues) {
      PrinterQueueState answer;
      OnOwnStack([&] { answer = QueryPrinterQueueState(queue, 1000); });
      std::string text = answer.answer == PrinterQueueState::Answer::kNoScheduler   ? "unreachable"
                         : answer.answer == PrinterQueueState::Answer::kNoSuchQueue ? "unknown"
                         : answer.state == 5                                        ? "stopped"
                         : answer.state == 4                                        ? "processing"
                                                                                    : "idle";
      if (answer.answer == PrinterQueueState::Answer::kOk && !answer.accepting) {
        text += ", rejecting";
      }
      queue_states.emplace_back(queue, text);
    }
    const int open = sources_.open_associations ? sources_.open_associations() : -1;
    if (path == "/metrics") {
      std::string lines;
      if (!queue_states.empty()) {
        lines =
            "# HELP lumaxo_queue_up 1 when the CUPS queue is idle or printing and accepts jobs.\n"
            "# TYPE lumaxo_queue_up gauge\n";
        for (const auto& [queue, text] : queue_states) {
          lines += "lumaxo_queue_up{queue=\"" + LabelValue(queue) + "\",state=\"" + text + "\"} " +
                   (text == "idle" || text == "processing" ? "1" : "0") + "\n";
        }
      }
      SendText(connection, 200, "text/plain; version=0.0.4; charset=utf-8",
               MetricsText(ServiceMetrics(), Socket::BytesReceived(), open, lines));
      return 200;
    }
    std::string body = PageHead("State", 15);
    body += "<h2>Service</h2><dl>";
    body += "<dt>Version</dt><dd>" + HtmlEscape(BuiltVersionString()) + "</dd>";
    if (sources_.dicom_port) {
      body += "<dt>DICOM port</dt><dd>" + std::to_string(sources_.dicom_port()) + "</dd>";
    }
    if (open >= 0) body += "<dt>Associations open</dt><dd>" + std::to_string(open) + "</dd>";
    body += "<dt>Memory held for peers</dt><dd>" + std::to_string(MemoryBudget::Held() >> 20) +
            " MB of " + std::to_string(MemoryBudget::Limit() >> 20) + " MB</dd></dl>";
    body +=
        "<h2>Rules</h2><table id=\"rules\"><thead><tr><th>AE title</th><th>Printer</th>"
        "<th>State</th></tr></thead><tbody>";
    if (state.Rules) {
      for (const PrintingRule& rule : *state.Rules) {
        std::string text = "file output";
        if (OutputOf(rule.Printer) == OutputKind::kPrinter) {
          for (const auto& [queue, queue_text] : queue_states) {
            if (queue == rule.Printer) text = "CUPS queue: " + queue_text;
          }
        } else if (OutputOf(rule.Printer) == OutputKind::kPacs) {
          text = "PACS " + (state.Configuration ? state.Configuration->PacsAET : "");
        } else if (OutputOf(rule.Printer) == OutputKind::kDicomPrint) {
          text = "film printer " + (state.Configuration ? state.Configuration->DicomPrintAET : "");
        }
        body += "<tr><td>" + HtmlEscape(rule.AETitle) + "</td><td>" + HtmlEscape(rule.Printer) +
                "</td><td>" + HtmlEscape(text) + "</td></tr>";
      }
    }
    body += "</tbody></table>";
    if (state.Rules && state.Configuration) {
      const std::vector<EchoTarget> targets = EchoTargetsOf(*state.Rules, *state.Configuration);
      if (!targets.empty()) body += EchoTable(echoes_->Answers(targets));
    }
    SendText(connection, 200, "text/html; charset=utf-8", body + kPageTail);
    return 200;
  }
  SendText(connection, 404, "text/plain", "not found\n");
  return 404;
}

}  // namespace lumaxo
