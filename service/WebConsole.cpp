/*
 * Serves an HTTP console through CivetWeb. WebConsole::Open starts the server, and Handle turns
 * each connection into a WebRequest: it caps the requests one peer has under way with Enter and
 * Leave, reads the body, and writes the reply that WebConsolePages::Answer builds. Answer checks
 * the Host header and the token in Refused, gives the browser a random session cookie, and
 * Dispatch matches method and path against kRoutes to reach a page method. Pages read the job
 * history through a connection of their own and build markup through Html, which escapes every
 * text. Hand swaps the view under mutex_, View hands out a shared pointer to one consistent view,
 * and reprints need a form token derived from the session.
 */
#include "service/WebConsole.h"

#include <civetweb.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/VersionText.h"
#include "dicom/DicomStatus.h"
#include "net/EchoSCU.h"
#include "output/FilmDelivery.h"
#include "output/Outputs.h"
#include "output/PacsOutput.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "platform/PrinterDevice.h"
#include "platform/PrinterQueueState.h"

namespace lumaxo {
namespace {

// Cookie that holds the console's token once Login has accepted it; Refused reads it when no
// Bearer header is given.
constexpr char kTokenCookie[] = "lumaxo_console";
// Cookie with the random session; FormToken derives the reprint form's token from its value.
constexpr char kSessionCookie[] = "lumaxo_session";
// Name of the hidden form field that carries FormToken's value; OfferedReprint writes it and
// Reprint reads it.
constexpr char kFormTokenField[] = "csrf";
// Sixteen random bytes make 32 hex characters; IsSession accepts exactly that length.
constexpr size_t kSessionBytes = 16;
// Most rows the job list shows on one page.
constexpr int kPageRows = 100;

// Writes two lowercase hex digits per byte, high nibble first, so the result has twice `size`
// characters; the byte 0xA3 becomes "a3".
std::string HexOf(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// Sessions and form secrets must not be guessed: the system's generator, and
// no console at all rather than a weak one.
std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  // RAND_bytes reports success only with 1; on anything else the exception makes the constructor
  // fail, or makes Answer reply 500.
  if (RAND_bytes(random.data(), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes for the console's session");
  }
  return HexOf(random.data(), bytes);
}

// Accepts only 32 lowercase hex digits, the form RandomHex(kSessionBytes) writes; any other cookie
// value counts as no session, so Answer issues a fresh one.
bool IsSession(const std::string& text) {
  if (text.size() != kSessionBytes * 2) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Lower(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `host` ("name", "name:port", "[v6]", "[v6]:port") in its name (lower case)
// and port ("" when none); false for anything else.
bool SplitHost(const std::string& host, std::string* name, std::string* port) {
  // colon stays npos when there is no port, and substr(0, npos) then takes the whole host as the
  // name.
  size_t colon = std::string::npos;
  // A bracketed IPv6 name keeps its brackets: "[::1]:8080" gives name "[::1]" and port "8080".
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < host.size()) {
      // After the closing bracket only ":port" may follow; "[::1]x" is refused.
      if (host[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else {
    colon = host.find(':');
    // An unbracketed host with a second colon (a bare IPv6 address) is refused, because its port
    // could not be told apart from the address.
    if (colon != std::string::npos && host.find(':', colon + 1) != std::string::npos) return false;
  }
  *name = Lower(host.substr(0, colon));
  *port = colon == std::string::npos ? "" : host.substr(colon + 1);
  // Refuses an empty name, a port of more than five characters, and a trailing colon with no port,
  // such as "host:".
  if (name->empty() || port->size() > 5 || (colon != std::string::npos && port->empty())) {
    return false;
  }
  for (const char c : *port) {
    if (c < '0' || c > '9') return false;
  }
  for (const char c : *name) {
    // Letters, digits and the punctuation of names and addresses only.
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("-._[]:", c) == nullptr) {
      return false;
    }
  }
  return true;
}

// Messages CivetWeb gives while starting (why a port cannot be opened).
thread_local std::string* g_start_message = nullptr;
int KeepStartMessage(const mg_connection* /*connection*/, const char* message) {
  // Only the latest message is kept; Open reports it when mg_start fails.
  if (g_start_message != nullptr && message != nullptr) *g_start_message = message;
  return 1;  // CivetWeb writes nothing of its own
}

std::string StatusText(int status) {
  // A negative status means the row has none, and the cell stays empty.
  if (status < 0) return "";
  char hex[16];
  // At least four uppercase hex digits: 0 becomes "0x0000" and 0xC600 becomes "0xC600".
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(status));
  return hex;
}

// The query string's value of `name`, URL-decoded; empty when absent.
std::string QueryValue(const WebRequest& request, const char* name) {
  if (request.query.empty()) return "";
  char value[256];
  // mg_get_var writes into the 256-byte buffer; a non-positive length (absent, or a value that
  // does not fit) reads as an empty string.
  const int length =
      mg_get_var(request.query.data(), request.query.size(), name, value, sizeof value);
  return length > 0 ? std::string(value, static_cast<size_t>(length)) : "";
}

// A posted form's value of `name`, URL-decoded; empty when absent.
std::string FormValue(const WebRequest& request, const char* name) {
  if (request.body.empty()) return "";
  // One byte more than the body, so any decoded value fits (decoding never lengthens text)
  // together with its terminator.
  std::vector<char> value(request.body.size() + 1);
  const int length =
      mg_get_var(request.body.data(), request.body.size(), name, value.data(), value.size());
  return length > 0 ? std::string(value.data(), static_cast<size_t>(length)) : "";
}

std::string CookieValue(const WebRequest& request, const char* name) {
  // Header names are stored in lower case by Handle, hence the lower-case name.
  const std::string cookies = request.Header("cookie");
  // The buffer is sized from the whole Cookie header, so any cookie value in it fits.
  std::vector<char> value(cookies.size() + 1);
  return mg_get_cookie(cookies.c_str(), name, value.data(), value.size()) > 0
             ? std::string(value.data())
             : std::string();
}

// Escapes a Prometheus label value: backslash, double quote and newline. A rule named a"b becomes
// a\"b.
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
  // An empty token never matches, so no given text can pass for a missing one.
  if (token.empty()) return false;
  // Compared in full whatever differs first: the time says nothing of the token.
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    // Differences are ORed, never returned early, so each call runs over the whole of `given`
    // whatever the contents.
    difference |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
  }
  return difference == 0;
}

WebReply TextReply(int status, std::string body) {
  WebReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// The JPEG of a picture found, else 404.
WebReply PictureReply(bool found, const std::vector<uint8_t>& jpeg) {
  // Serves the bytes as image/jpeg; a picture the history did not find becomes a plain 404.
  if (!found) return TextReply(404, "not found\n");
  WebReply reply;
  reply.content_type = "image/jpeg";
  reply.body.assign(jpeg.begin(), jpeg.end());
  return reply;
}

// The pages read the file on a connection of their own: a page never waits
// for the service's writes, and rows written before HistoryDays=0 stay shown.
std::unique_ptr<JobHistory> HistoryReader(const std::string& service_folder, std::string* error) {
  // Each call opens a fresh reading connection; it returns null with `error` filled in when the
  // file cannot be opened.
  return JobHistory::OpenForReading(JobHistoryPath(service_folder), error);
}

// A reply with no body that sends the browser to `location`.
WebReply Redirect(int status, const std::string& location) {
  // Pages pass 303 after a POST, so the browser follows with a GET of `location` rather than
  // posting again.
  WebReply reply = TextReply(status, "");
  reply.headers.emplace_back("Location", location);
  return reply;
}

// Any status not listed, 404 included, is sent as "Not Found", so a new status a page returns
// needs its own case here.
const char* ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Not Found";
  }
}

// Markup made of the console's own literal tags and escaped text: what a
// peer sent reaches a page only through Text() or an attribute's value.
class Html {
 public:
  // name is always a literal of this file; value may come from a peer and is escaped by Open.
  struct Attribute {
    const char* name;
    std::string value;
  };
  using Attributes = std::initializer_list<Attribute>;

  // Markup written in this file, never text from elsewhere.
  template <size_t N>
  Html& Raw(const char (&markup)[N]) {
    // N - 1 leaves out the literal's terminating NUL. Taking only char arrays keeps a std::string,
    // which might carry peer text, from being passed by mistake.
    out_.append(markup, N - 1);
    return *this;
  }
  Html& Text(const std::string& text) {
    out_ += HtmlEscape(text);
    return *this;
  }
  // <tag name="value" ...>
  Html& Open(const char* tag, Attributes attributes = {}) {
    out_ += '<';
    out_ += tag;
    for (const Attribute& attribute : attributes) {
      out_ += ' ';
      out_ += attribute.name;
      // Quotes are escaped as well, so a value cannot close its attribute and add another.
      out_ += "=\"" + HtmlEscape(attribute.value) + "\"";
    }
    out_ += '>';
    return *this;
  }
  Html& Close(const char* tag) {
    out_ += "</";
    out_ += tag;
    out_ += '>';
    return *this;
  }
  // <tag ...>text</tag>
  Html& Element(const char* tag, const std::string& text, Attributes attributes = {}) {
    return Open(tag, attributes).Text(text).Close(tag);
  }
  // The part is another Html, already escaped when it was built, so it is copied as is.
  Html& Append(const Html& part) {
    out_ += part.out_;
    return *this;
  }
  // Markup a helper of this file made with HtmlEscape (the reprint section).
  Html& Escaped(const std::string& markup) {
    // Nothing is escaped here: callers must pass only markup assembled from literals and
    // HtmlEscape, as ReprintSection and OfferedReprint do.
    out_ += markup;
    return *this;
  }
  // Moves the markup out, which leaves this Html empty.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

WebReply HtmlReply(Html page) {
  WebReply reply;
  reply.content_type = "text/html; charset=utf-8";
  // Closes the main, body and html elements that PageHead opens, so each page handed here must
  // begin with PageHead.
  reply.body = page.Raw("</main></body></html>\n").Take();
  return reply;
}

Html PageHead(const std::string& title, int refresh_seconds) {
  Html head;
  head.Raw(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  // Jobs and State pass 15, so the browser reloads them every 15 seconds; 0 adds no refresh.
  if (refresh_seconds > 0) {
    head.Open("meta", {{"http-equiv", "refresh"}, {"content", std::to_string(refresh_seconds)}});
  }
  head.Open("title").Text(title + " - Lumaxo").Close("title");
  // The style is inline because the Content-Security-Policy written by Handle permits inline
  // styles and no style files.
  head.Raw(
      "<style>"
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
      "<a href=\"/state\">State</a><a href=\"/metrics\">Metrics</a></header><main>");
  return head;
}

// The 401 of a console with a token: a browser gets the form that leaves the
// token as a cookie (a POST, so the token is in no URL); scripts send the header.
WebReply SignInReply(const std::string& why) {
  Html page = PageHead("Sign in", 0);
  // The reason shows in red above the form; Refused passes an empty one, so a first visit shows
  // only the form.
  if (!why.empty()) page.Element("p", why, {{"class", "failed"}});
  // The form posts to /login, the one path Refused lets through without a token.
  page.Raw(
      "<form method=\"post\" action=\"/login\"><label>The console's token"
      "<input type=\"password\" name=\"token\" size=\"40\" "
      "autocomplete=\"current-password\"></label><button type=\"submit\">Sign in</button>"
      "</form>");
  WebReply reply = HtmlReply(std::move(page));
  reply.status = 401;
  // Tells clients that do not use the form to send the token as a Bearer header.
  reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"lumaxo\"");
  return reply;
}

Html StatusCell(const JobRow& row) {
  Html cell;
  // Association rows carry no DICOM status, so they always read as failed.
  if (row.kind == JobKind::kAssociation) {
    return cell.Element("span", "refused / ended", {{"class", "failed"}});
  }
  return cell.Element("span", StatusText(row.status), {{"class", row.Failed() ? "failed" : "ok"}});
}

// What a row is, as the job list shows it: its rule and output, and for a
// retry a link to the film it tried again.
Html KindCell(const JobRow& row) {
  // A retry row with rule "ct", output "laser" and film_id 12 reads "ct (laser), " followed by its
  // kind's name, then " of film 12" with a link to /job/12.
  Html cell;
  if (row.kind == JobKind::kAssociation) return cell.Text("association from " + row.peer);
  cell.Text(row.rule + " (" + row.output + ")");
  if (row.kind == JobKind::kFilm) return cell;
  cell.Text(", " + std::string(JobKindName(row.kind)));
  if (row.kind != JobKind::kRetry || row.film_id == 0) return cell;
  const std::string film = std::to_string(row.film_id);
  return cell.Text(" of ").Element("a", "film " + film, {{"href", "/job/" + film}});
}

// CivetWeb's threads have small stacks (100 KB in Debian's build), less than
// the CUPS library takes: its calls run on a thread of ordinary size.
template <typename Call>
void OnOwnStack(Call call) {
  // join blocks the calling CivetWeb thread until the call ends, which keeps the call's captured
  // references valid. Anything it throws is not carried back, so calls passed here must not throw.
  std::thread(std::move(call)).join();
}

// The state of a CUPS queue in the words of the state page and /metrics.
std::string QueueStateText(const PrinterQueueState& answer) {
  using Answer = PrinterQueueState::Answer;
  // The answer is checked first: with no scheduler or no such queue, the queue's own state is not
  // looked at.
  std::string text = answer.answer == Answer::kNoScheduler            ? "unreachable"
                     : answer.answer == Answer::kNoSuchQueue          ? "unknown"
                     : answer.state == PrinterQueueState::kStopped    ? "stopped"
                     : answer.state == PrinterQueueState::kProcessing ? "processing"
                                                                      : "idle";
  // "rejecting" is only added to a reachable queue, for example "stopped, rejecting"; /metrics
  // counts only an exact "idle" or "processing" as up.
  if (answer.answer == Answer::kOk && !answer.accepting) text += ", rejecting";
  return text;
}

// Each CUPS queue a rule of `rules` prints on, asked once, with its state.
std::vector<std::pair<std::string, std::string>> QueueStates(
    const std::shared_ptr<const PrintingRuleList>& rules) {
  // A set, so that a queue shared by several rules is asked once, and the queues come out in
  // sorted order.
  std::set<std::string> queues;
  if (rules) {
    for (const PrintingRule& rule : *rules) {
      // Only outputs that print on a CUPS queue are asked; other outputs have no queue state.
      if (UnroutedOutputs().Delivering(rule.Printer)->PrintsOnQueue()) queues.insert(rule.Printer);
    }
  }
  std::vector<std::pair<std::string, std::string>> states;
  for (const std::string& queue : queues) {
    PrinterQueueState answer;
    // Queues are asked one after another on a thread of their own each, so the page takes longer
    // with each queue.
    OnOwnStack([&] { answer = QueryPrinterQueueState(queue, 1000); });
    states.emplace_back(queue, QueueStateText(answer));
  }
  return states;
}

// What a job's page offers to print the film again: a button when the film
// was kept (`kept`, its path) for an output that takes it again, where the
// file is for an output that made one, and otherwise why there is nothing.
std::string ReprintSection(const JobRow& row, const std::string& kept,
                           const PrintConfiguration& config) {
  // Only original films get a section; associations, retries and reprints have none.
  if (row.kind != JobKind::kFilm) return "";
  const std::shared_ptr<const DeliveringOutput> output =
      ServiceOutputs::From(config, "")->Delivering(row.output);
  const std::string label = output->AgainLabel(row.queue);
  // A non-empty label means the output can take the film again; together with a kept file, that
  // gives a form, which OfferedReprint later adjusts.
  if (!label.empty() && !kept.empty()) {
    return "<form method=\"post\" action=\"/job/" + std::to_string(row.id) +
           "/reprint\"><button type=\"submit\" id=\"reprint\">" + HtmlEscape(label) +
           "</button></form>";
  }
  // The output could take the film again, but nothing was kept to send.
  if (!label.empty()) {
    return "<p id=\"not-kept\">This film was not kept to print again (films are kept for "
           "KeepPrintedFilmsDays days; a film printer's film sent in its original layout is "
           "not kept).</p>";
  }
  // A file output's film is its file: writing it again would make the same file.
  if (row.file.empty() || row.status != 0) return "";
  const std::string& path = row.file;
  std::error_code ec;
  // The error_code overload keeps an unreadable path from throwing; it is then shown as no longer
  // there.
  const bool there = std::filesystem::exists(path, ec);
  return "<p id=\"film-file\">The film is the file <code>" + HtmlEscape(path) + "</code>" +
         output->FilmFileCompanions() + (there ? "" : ": no longer there") + ".</p>";
}

// The reprint section of a job's page as this console offers it: its form
// carries the session's form token, and a read-only console shows no form.
std::string OfferedReprint(std::string section, bool reprint, const std::string& form_token) {
  // Only a section holding a form is changed; notes and empty sections pass through as they are.
  const size_t form = section.find("<form");
  if (form == std::string::npos) return section;
  // On a read-only console the form is replaced by a notice, and Reprint refuses too.
  if (!reprint) {
    return "<p id=\"read-only\">This console is read-only (WebReprint=0): films are not "
           "printed again from it.</p>";
  }
  // The hidden field goes right after the opening tag's '>'; a form tag without one yields no
  // section at all.
  const size_t opened = section.find('>', form);
  if (opened == std::string::npos) return "";
  section.insert(opened + 1, "<input type=\"hidden\" name=\"" + std::string(kFormTokenField) +
                                 "\" value=\"" + HtmlEscape(form_token) + "\">");
  return section;
}

// The state page's table of the destinations' C-ECHO answers.
Html EchoTable(const std::vector<EchoAnswer>& answers) {
  Html table;
  table.Raw(
      "<h2>DICOM destinations</h2><table id=\"echoes\"><thead><tr><th>Destination</th>"
      "<th>AE title</th><th>Address</th><th>C-ECHO</th><th>Checked</th></tr></thead><tbody>");
  // One row per target, in the order `answers` gives them.
  for (const EchoAnswer& answer : answers) {
    const EchoTarget& target = answer.target;
    table.Open("tr", {{"class", "echo"}})
        .Element("td", target.role)
        .Element("td", target.aet)
        .Element("td", target.host + ":" + target.port + (target.tls ? " (TLS)" : ""))
        .Open("td");
    // Three cases: never checked yet, answered (green), or no answer with its reason (red).
    if (!answer.checked) {
      table.Element("span", "not checked yet");
    } else if (answer.answered) {
      table.Element("span", "answered (" + answer.answer + ")", {{"class", "ok"}});
    } else {
      table.Element("span", "no answer: " + answer.answer, {{"class", "failed"}});
    }
    // The note can accompany an earlier result while a new check is running.
    if (answer.checking) table.Raw(" <i>(checking now)</i>");
    table.Close("td")
        .Element("td", answer.checked ? LocalDateTimeText(answer.at) : std::string())
        .Close("tr");
  }
  table.Raw("</tbody></table>");
  return table;
}

// `path` as `pattern` describes it ("#": a positive number as the console
// writes it, no sign, no leading zero), with that number in `*id`.
bool PathMatches(std::string_view pattern, std::string_view path, int64_t* id) {
  *id = 0;
  // A pattern without '#' must equal the path exactly, and id stays 0.
  const size_t hash = pattern.find('#');
  if (hash == std::string_view::npos) return pattern == path;
  const std::string_view prefix = pattern.substr(0, hash);
  const std::string_view suffix = pattern.substr(hash + 1);
  // The strict <= demands at least one character between prefix and suffix, which makes digits[0]
  // safe to read. For "/thumb/#.jpg" and "/thumb/42.jpg", the prefix is "/thumb/", the suffix
  // ".jpg" and the digits "42".
  if (path.size() <= prefix.size() + suffix.size() || path.substr(0, prefix.size()) != prefix ||
      path.substr(path.size() - suffix.size()) != suffix) {
    return false;
  }
  const std::string_view digits =
      path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  // At most 18 digits always fit in int64_t. A leading zero, "0" alone included, is refused, so
  // every id is at least 1 and has a single spelling.
  if (digits.size() > 18 || digits[0] == '0') return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    *id = *id * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::string WebRequest::Header(const std::string& name) const {
  // Names are stored in lower case by Handle, so callers must ask in lower case.
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

bool EchoDestination(const PrintConfiguration& config, const EchoTarget& target,
                     std::string* answer) {
  std::shared_ptr<const TlsContext> tls;
  // TLS targets borrow the TLS context of the PACS output's destination; if it is missing or
  // failed to load, the answer says so and nothing is connected.
  if (target.tls) {
    const PacsOutput output = PacsOutput::From(config);
    const PacsDestination& pacs = output.Destination();
    if (!pacs.tls_error.empty() || !pacs.tls) {
      *answer = "no DICOM TLS context (" + pacs.tls_error + ")";
      return false;
    }
    tls = pacs.tls;
  }
  // Plain targets pass a null `tls`.
  return EchoSCU(kPacsCallingAE, target.aet, target.host, target.port, kStateEchoTimeoutSeconds,
                 answer, tls);
}

// Escapes the five characters that could end text or an attribute. Control bytes below 0x20, tab
// and newline included, become '?', and bytes from 0x80 up pass through, so UTF-8 text stays
// intact.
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
  // Any permission bit for group or others refuses the file. The message prints the mode as three
  // octal digits, such as 644.
  if ((info.st_mode & 077) != 0) {
    *error = "the token file " + path + " may be read by others (mode " +
             std::to_string((info.st_mode >> 6) & 7) + std::to_string((info.st_mode >> 3) & 7) +
             std::to_string(info.st_mode & 7) + "); chmod 600 it";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The stream's state only fails here when the file could not be opened; reading through
  // istreambuf_iterator leaves it untouched.
  if (!file) {
    *error = "the token file " + path + " cannot be read";
    return false;
  }
  // Trailing newlines, carriage returns and spaces are dropped, so a file written with a final
  // newline works; leading whitespace stays part of the token.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // The length is counted after trimming.
  if (text.size() < 16) {
    *error = "the token in " + path + " is shorter than 16 characters";
    return false;
  }
  *token = text;
  return true;
}

// Writes the Prometheus text format: films per rule and outcome, associations, received bytes, a
// latency histogram, the open associations when known, memory, and then the queue lines the caller
// built.
std::string MetricsText(const ServiceCounters& counters, int open_associations,
                        const std::string& queue_states) {
  const ServiceMetricsSnapshot& metrics = counters.metrics;
  std::string text =
      "# HELP lumaxo_films_total Films printed or recorded, by rule and outcome.\n"
      "# TYPE lumaxo_films_total counter\n";
  for (const auto& [key, count] : metrics.films) {
    // The rule name goes through LabelValue, since a configured name may hold quotes or
    // backslashes.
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
      std::to_string(counters.bytes_received) +
      "\n"
      "# HELP lumaxo_print_seconds Time from a film's print request to its delivery.\n"
      "# TYPE lumaxo_print_seconds histogram\n";
  for (size_t i = 0; i < metrics.kLatencyBounds.size(); ++i) {
    char bound[32];
    // %g prints each bound in its shortest form, for example 0.5 or 10.
    std::snprintf(bound, sizeof bound, "%g", metrics.kLatencyBounds[i]);
    text += std::string("lumaxo_print_seconds_bucket{le=\"") + bound + "\"} " +
            std::to_string(metrics.latency_buckets[i]) + "\n";
  }
  char sum[32];
  std::snprintf(sum, sizeof sum, "%.6f", metrics.latency_sum);
  // The +Inf bucket equals the count, since a histogram counts every observation in it.
  text += "lumaxo_print_seconds_bucket{le=\"+Inf\"} " + std::to_string(metrics.latency_count) +
          "\nlumaxo_print_seconds_sum " + sum + "\nlumaxo_print_seconds_count " +
          std::to_string(metrics.latency_count) + "\n";
  // -1 means no source for open associations, and the gauge is then left out.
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
      std::to_string(counters.memory_held) + "\nlumaxo_memory_bytes{kind=\"budget\"} " +
      std::to_string(counters.memory_budget) + "\n";
  // The caller's queue lines close the text; they are empty when no rule prints on a CUPS queue.
  text += queue_states;
  return text;
}

bool WebConsoleSettingsOf(const PrintConfiguration& config, const std::string& service_folder,
                          WebConsoleSettings* settings, std::string* error) {
  *settings = WebConsoleSettings();
  // A port of zero or less becomes 0, which means no console at all.
  settings->port = config.WebPort > 0 ? config.WebPort : 0;
  settings->bind = config.WebBind;
  settings->reprint = config.WebReprint;
  std::string names = config.WebHostNames;
  // at runs up to names.size() inclusive, so the last piece after the final comma is handled. "
  // Print.Example , ,x" gives "print.example" and "x".
  for (size_t at = 0; at <= names.size();) {
    size_t comma = names.find(',', at);
    if (comma == std::string::npos) comma = names.size();
    std::string name = names.substr(at, comma - at);
    name.erase(0, name.find_first_not_of(" \t"));
    // For a piece that was all blanks, the first erase already emptied it, find_last_not_of gives
    // npos, and npos + 1 wraps to 0, so the erase leaves it empty.
    name.erase(name.find_last_not_of(" \t") + 1);
    if (!name.empty()) settings->host_names.push_back(Lower(name));
    at = comma + 1;
  }
  const bool loopback = IsLoopbackAddress(settings->bind);
  // No console, or a loopback console with no WebToken: no token is read, and the console asks for
  // none.
  if (settings->port == 0 || (loopback && config.WebToken.empty())) return true;
  // A relative name is a file beside the program, as every file of the service.
  const std::string token_file = config.WebToken.empty() || config.WebToken[0] == '/'
                                     ? config.WebToken
                                     : service_folder + config.WebToken;
  std::string why;
  // A non-loopback bind without WebToken arrives here with an empty path, which ReadTokenFile
  // refuses, so such a console never starts without a token.
  if (!ReadTokenFile(token_file, &settings->token, &why)) {
    // A token asked for and not usable is no console rather than an open one.
    *error = loopback ? "WebToken cannot be used (" + why + ")"
                      : "WebBind=" + settings->bind +
                            " is not a loopback address, and a console others can reach needs "
                            "WebToken (" +
                            why + ")";
    return false;
  }
  return true;
}

WebConsolePages::WebConsolePages(std::string service_folder, const WebConsoleSettings& settings,
                                 WebConsoleView view, WebConsoleSources sources)
    : service_folder_(std::move(service_folder)),
      settings_(settings),
      form_secret_(RandomHex(32)),
      sources_(std::move(sources)),
      view_(std::make_shared<const WebConsoleView>(std::move(view))) {
  // The echo monitor exists only when an echo source was given; State shows no destinations table
  // without it.
  if (sources_.echo) {
    // An echo asks under the settings in force when it is made, a reload's included.
    echoes_ = std::make_unique<PeerEchoMonitor>(
        [this](const EchoTarget& target, std::string* answer) {
          // View() is read at each echo, so a view handed in by Hand applies to the next echo.
          return sources_.echo(*View()->config, target, answer);
        },
        kEchoFreshFor);
  }
}

WebConsolePages::~WebConsolePages() = default;

void WebConsolePages::Hand(WebConsoleView view) {
  // The view is built before locking, so the lock is held only for the pointer swap. The old view
  // lives on until the last page holding it lets go.
  auto fresh = std::make_shared<const WebConsoleView>(std::move(view));
  const std::lock_guard<std::mutex> lock(mutex_);
  view_ = std::move(fresh);
}

std::shared_ptr<const WebConsoleView> WebConsolePages::View() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return view_;
}

// Routes are tried in order and the first match wins; '#' stands for a positive id.
const WebConsolePages::Route WebConsolePages::kRoutes[] = {
    {"GET", "/", &WebConsolePages::Jobs},
    {"GET", "/jobs", &WebConsolePages::Jobs},
    {"GET", "/job/#", &WebConsolePages::Job},
    {"GET", "/thumb/#.jpg", &WebConsolePages::Thumbnail},
    {"GET", "/preview/#.jpg", &WebConsolePages::Preview},
    {"GET", "/state", &WebConsolePages::State},
    {"GET", "/metrics", &WebConsolePages::Metrics},
    {"POST", "/job/#/reprint", &WebConsolePages::Reprint},
    {"POST", "/login", &WebConsolePages::Login},
};

WebReply WebConsolePages::Answer(const WebRequest& request) const {
  try {
    WebReply refusal;
    // Refused comes first, so a refused request gets no session cookie.
    if (Refused(request, &refusal)) return refusal;
    WebRequest own = request;
    own.session = CookieValue(request, kSessionCookie);
    // A missing or malformed cookie gets a fresh random session, marked new so that Reprint
    // refuses a post that carries it.
    own.new_session = !IsSession(own.session);
    if (own.new_session) own.session = RandomHex(kSessionBytes);
    WebReply reply = Dispatch(own);
    // The cookie is only sent when the session is new; an existing one is kept as it is.
    if (own.new_session) {
      reply.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + own.session +
                                                   "; HttpOnly; SameSite=Strict; Path=/");
    }
    return reply;
  } catch (const std::exception& e) {
    WriteLog("ERROR, WebConsole, " + request.method + " " + request.path + " failed: " + e.what());
  } catch (...) {
    WriteLog("ERROR, WebConsole, " + request.method + " " + request.path + " failed");
  }
  return TextReply(500, "this page failed; the log says why\n");
}

bool WebConsolePages::AllowedHost(const std::string& host) const {
  std::string name, port;
  if (!SplitHost(host, &name, &port)) return false;
  // The names a browser on this machine uses, and the address bound, on the
  // console's own port (none written when it is HTTP's).
  const std::string own_port = std::to_string(settings_.port);
  // On port 8080, "localhost:8080" passes while "localhost" alone does not; only port 80 may go
  // unwritten.
  const bool own = port == own_port || (port.empty() && settings_.port == 80);
  if (own && (name == "localhost" || name == "127.0.0.1" || name == "[::1]")) return true;
  const std::string bind = Lower(settings_.bind);
  // A wildcard bind has no single name to match. An IPv6 bind is compared in brackets, so
  // "fe80::1" matches "[fe80::1]".
  if (own && bind != "0.0.0.0" && bind != "::" &&
      name == (bind.find(':') != std::string::npos ? "[" + bind + "]" : bind)) {
    return true;
  }
  // A listed name is a proxy's or the machine's: any port unless one is given.
  for (const std::string& allowed : settings_.host_names) {
    std::string allowed_name, allowed_port;
    // A listed name with a port must match that port too; one without a port matches any.
    if (SplitHost(allowed, &allowed_name, &allowed_port) && allowed_name == name &&
        (allowed_port.empty() || allowed_port == port)) {
      return true;
    }
  }
  return false;
}

// HMAC-SHA256 of the prefixed session, keyed with form_secret_, as 64 hex characters. The same
// session gets the same token until a restart, and no table of tokens is kept.
std::string WebConsolePages::FormToken(const std::string& session) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const std::string message = "lumaxo-form:" + session;
  if (HMAC(EVP_sha256(), form_secret_.data(), static_cast<int>(form_secret_.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
           &size) == nullptr) {
    throw std::runtime_error("no form token");
  }
  return HexOf(mac, size);
}

bool WebConsolePages::Refused(const WebRequest& request, WebReply* reply) const {
  // A page whose DNS name was rebound to this machine sends its own name:
  // refused before any page, the token's included, is looked at.
  if (!AllowedHost(request.Header("host"))) {
    *reply = TextReply(400, "this console is not reached by that host name\n");
    return true;
  }
  // Without a configured token, every request past the Host check is let in.
  if (settings_.token.empty()) return false;
  // The login form brings the token in its body and checks it itself.
  if (request.method == "POST" && request.path == "/login") return false;
  std::string given;
  const std::string authorization = request.Header("authorization");
  // "Bearer " is seven characters, the rest is the token; a Bearer header takes precedence over
  // the cookie.
  if (authorization.rfind("Bearer ", 0) == 0) given = authorization.substr(7);
  if (given.empty()) given = CookieValue(request, kTokenCookie);
  // A wrong or missing token gets the sign-in page with 401, whatever path was asked for.
  if (given.empty() || !SameToken(given, settings_.token)) {
    *reply = SignInReply("");
    return true;
  }
  return false;
}

WebReply WebConsolePages::Login(const WebRequest& request, int64_t /*id*/) const {
  // With no token configured there is nothing to sign in to, so the browser goes home.
  if (settings_.token.empty()) return Redirect(303, "/");
  if (!SameToken(FormValue(request, "token"), settings_.token)) {
    return SignInReply("That is not the console's token.");
  }
  WebReply reply = Redirect(303, "/");
  // The cookie holds the token itself; HttpOnly keeps scripts from reading it, and SameSite=Strict
  // keeps other sites' requests from sending it.
  reply.headers.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" + settings_.token +
                                               "; HttpOnly; SameSite=Strict; Path=/");
  return reply;
}

WebReply WebConsolePages::Dispatch(const WebRequest& request) const {
  // HEAD is answered as GET.
  const bool get = request.method == "GET" || request.method == "HEAD";
  for (const Route& route : kRoutes) {
    int64_t id = 0;
    // Other methods must equal the route's method exactly.
    if ((get ? std::strcmp(route.method, "GET") == 0 : request.method == route.method) &&
        PathMatches(route.pattern, request.path, &id)) {
      return (this->*route.page)(request, id);
    }
  }
  // An unmatched method other than GET, a POST to a wrong path included, gets 405; an unmatched
  // GET gets 404.
  if (!get) {
    WebReply reply = TextReply(405, "only GET\n");
    reply.headers.emplace_back("Allow", "GET, HEAD, POST");
    return reply;
  }
  return TextReply(404, "not found\n");
}

WebReply WebConsolePages::Jobs(const WebRequest& request, int64_t /*id*/) const {
  JobQuery query;
  query.limit = kPageRows;
  query.ae = QueryValue(request, "ae");
  query.rule = QueryValue(request, "rule");
  query.failed_only = QueryValue(request, "outcome") == "failed";
  const std::string date = QueryValue(request, "date");
  int year = 0, month = 0, day = 0;
  // The date input sends "YYYY-MM-DD". Anything that does not give three numbers leaves
  // query.since as JobQuery sets it.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d", &year, &month, &day) == 3) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    // -1 lets mktime decide whether daylight saving applies, so `since` is local midnight of that
    // day; a day past the month's end rolls into the next month.
    local.tm_isdst = -1;
    query.since = std::mktime(&local);
  }
  Html page = PageHead("Jobs", 15);
  // The filter values come back into the form as escaped attribute values, so the form shows what
  // was asked.
  page.Raw("<form method=\"get\" action=\"/\"><label>Since")
      .Open("input", {{"type", "date"}, {"name", "date"}, {"value", date}})
      .Raw("</label><label>AE title")
      .Open("input", {{"name", "ae"}, {"size", "16"}, {"value", query.ae}})
      .Raw("</label><label>Rule")
      .Open("input", {{"name", "rule"}, {"size", "16"}, {"value", query.rule}})
      .Raw("</label><label>Outcome<select name=\"outcome\"><option value=\"\">all</option>");
  if (query.failed_only) {
    page.Raw("<option value=\"failed\" selected>");
  } else {
    page.Raw("<option value=\"failed\">");
  }
  page.Raw("failed</option></select></label><button type=\"submit\">Show</button></form>");
  std::string error;
  const auto history = HistoryReader(service_folder_, &error);
  std::vector<JobRow> rows;
  // A history that cannot be opened or queried gives a page with the reason and no table.
  if (history == nullptr || !history->Query(query, &rows, &error)) {
    page.Element("p", "The history cannot be read: " + error, {{"class", "failed"}});
    return HtmlReply(std::move(page));
  }
  page.Raw(
      "<table id=\"jobs\"><thead><tr><th></th><th>Time</th><th class=\"wide\">S#</th>"
      "<th>Calling</th><th>Called</th><th>Rule (output)</th><th class=\"wide\">Film</th>"
      "<th>Status</th><th>Where it went</th></tr></thead><tbody>");
  for (const JobRow& row : rows) {
    const std::string id = std::to_string(row.id);
    const std::string link = "/job/" + id;
    page.Open("tr", {{"class", "job"}, {"data-id", id}}).Open("td", {{"class", "thumb"}});
    // Rows without a thumbnail keep an empty cell, so the columns stay aligned.
    if (row.has_thumbnail) {
      page.Open("a", {{"href", link}})
          .Open("img",
                {{"src", "/thumb/" + id + ".jpg"}, {"alt", "film " + id}, {"loading", "lazy"}})
          .Close("a");
    }
    page.Close("td")
        .Open("td")
        .Element("a", LocalDateTimeText(static_cast<std::time_t>(row.at)), {{"href", link}})
        .Close("td")
        .Element("td", std::to_string(row.association), {{"class", "wide"}})
        .Element("td", row.calling, {{"class", "ae"}})
        .Element("td", row.called, {{"class", "ae"}})
        .Open("td")
        .Append(KindCell(row))
        .Close("td")
        .Element("td", row.film_size + " " + row.display_format, {{"class", "wide"}})
        .Open("td")
        .Append(StatusCell(row))
        .Close("td")
        .Element("td",
                 row.outcome + (row.cups_state == CupsState::kNone
                                    ? ""
                                    : " [" + std::string(CupsStateName(row.cups_state)) + "]"),
                 {{"class", "where"}})
        .Close("tr");
  }
  page.Raw("</tbody></table>");
  // The empty table is kept, and the note follows it.
  if (rows.empty()) page.Raw("<p>No jobs.</p>");
  return HtmlReply(std::move(page));
}

WebReply WebConsolePages::Thumbnail(const WebRequest& /*request*/, int64_t id) const {
  std::string error;
  const auto history = HistoryReader(service_folder_, &error);
  std::vector<uint8_t> jpeg;
  // A history that cannot be opened, or an id without a picture, both give 404.
  return PictureReply(history != nullptr && history->Thumbnail(id, &jpeg), jpeg);
}

WebReply WebConsolePages::Preview(const WebRequest& /*request*/, int64_t id) const {
  std::string error;
  const auto history = HistoryReader(service_folder_, &error);
  std::vector<uint8_t> jpeg;
  return PictureReply(history != nullptr && history->Preview(id, &jpeg), jpeg);
}

WebReply WebConsolePages::Job(const WebRequest& request, int64_t id) const {
  std::string error;
  const auto history = HistoryReader(service_folder_, &error);
  JobRow row;
  // An unknown id, or an unreadable history, gives 404 rather than an error page.
  if (history == nullptr || !history->Row(id, &row)) return TextReply(404, "not found\n");
  Html page = PageHead("Job " + std::to_string(id), 0);
  const std::string heading = row.kind == JobKind::kAssociation ? "Association"
                              : row.kind == JobKind::kRetry     ? "Try of a kept film"
                              : row.kind == JobKind::kReprint   ? "Film printed again"
                                                                : "Film";
  page.Element("h2", heading + " " + std::to_string(id));
  // The large preview is offered only when the row has a thumbnail.
  if (row.has_thumbnail) {
    page.Raw("<p>")
        .Open("img", {{"class", "preview"},
                      {"src", "/preview/" + std::to_string(id) + ".jpg"},
                      {"alt", "the composed film"}})
        .Raw("</p>");
  }
  auto field = [&page](const char* name, const std::string& value) {
    page.Element("dt", name).Element("dd", value);
  };
  page.Open("dl", {{"id", "fields"}});
  field("Time", LocalDateTimeText(static_cast<std::time_t>(row.at)));
  field("Association", "S#" + std::to_string(row.association));
  field("Peer address", row.peer);
  field("Calling AE title", row.calling);
  field("Called AE title", row.called);
  // Association rows show only addresses, AE titles and the reason nothing was printed.
  if (row.kind != JobKind::kAssociation) {
    field("Rule", row.rule + (row.default_rule ? " (default rule)" : ""));
    field("Output", row.output);
    field("Film size", row.film_size);
    field("Display format", row.display_format);
    field("Orientation", row.orientation);
    field("Copies", std::to_string(row.copies));
    field("Image boxes", std::to_string(row.images));
    field("Status", StatusText(row.status));
    // The CUPS fields appear only for films sent to a CUPS queue.
    if (!row.queue.empty()) {
      field("CUPS queue", row.queue);
      field("CUPS job", std::to_string(row.cups_job));
      field("CUPS job state", CupsStateName(row.cups_state));
    }
  }
  field(row.kind == JobKind::kAssociation ? "Why nothing was printed" : "Where it went",
        row.outcome);
  // Retries and reprints link to the film they came from.
  if (row.film_id != 0) {
    const std::string film = std::to_string(row.film_id);
    page.Element("dt", "Film")
        .Open("dd")
        .Element("a", "film " + film, {{"id", "film-link"}, {"href", "/job/" + film}})
        .Close("dd");
  }
  page.Close("dl");
  // The token is for this request's session, which may be the new one Answer sets in this same
  // reply, so the form and the cookie agree.
  page.Escaped(OfferedReprint(ReprintSection(row, history->KeptDocument(id), *View()->config),
                              settings_.reprint, FormToken(request.session)));
  return HtmlReply(std::move(page));
}

WebReply WebConsolePages::State(const WebRequest& /*request*/, int64_t /*id*/) const {
  // One view for the whole page, so a reload in the middle cannot mix two configurations.
  const std::shared_ptr<const WebConsoleView> view = View();
  const auto queue_states = QueueStates(view->rules);
  const int open = sources_.open_associations ? sources_.open_associations() : -1;
  const ServiceCounters counters = sources_.counters();
  Html page = PageHead("State", 15);
  page.Raw("<h2>Service</h2><dl>").Element("dt", "Version").Element("dd", BuiltVersionString());
  if (sources_.dicom_port) {
    page.Element("dt", "DICOM port").Element("dd", std::to_string(sources_.dicom_port()));
  }
  if (open >= 0) page.Element("dt", "Associations open").Element("dd", std::to_string(open));
  // Shifting by 20 gives whole mebibytes, rounded down: 1.5 MiB shows as 1.
  page.Element("dt", "Memory held for peers")
      .Element("dd", std::to_string(counters.memory_held >> 20) + " MB of " +
                         std::to_string(counters.memory_budget >> 20) + " MB")
      .Raw("</dl>");
  page.Raw(
      "<h2>Rules</h2><table id=\"rules\"><thead><tr><th>AE title</th><th>Printer</th>"
      "<th>State</th></tr></thead><tbody>");
  const PrintConfiguration& config = *view->config;
  if (view->rules) {
    const auto outputs = ServiceOutputs::From(config, "");
    for (const PrintingRule& rule : *view->rules) {
      std::string queue_state;
      // Rules whose printer has no CUPS queue keep an empty state for Describe.
      for (const auto& [queue, queue_text] : queue_states) {
        if (queue == rule.Printer) queue_state = queue_text;
      }
      const std::string text = outputs->Delivering(rule.Printer)->Describe(queue_state);
      page.Open("tr")
          .Element("td", rule.AETitle)
          .Element("td", rule.Printer)
          .Element("td", text)
          .Close("tr");
    }
  }
  page.Raw("</tbody></table>");
  // The destinations table needs rules, an echo monitor and at least one target.
  if (view->rules && echoes_) {
    const std::vector<EchoTarget> targets = EchoTargetsOf(*view->rules, config);
    if (!targets.empty()) page.Append(EchoTable(echoes_->Answers(targets)));
  }
  return HtmlReply(std::move(page));
}

WebReply WebConsolePages::Metrics(const WebRequest& /*request*/, int64_t /*id*/) const {
  const auto queue_states = QueueStates(View()->rules);
  const int open = sources_.open_associations ? sources_.open_associations() : -1;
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
  WebReply reply;
  reply.content_type = "text/plain; version=0.0.4; charset=utf-8";
  reply.body = MetricsText(sources_.counters(), open, lines);
  return reply;
}

KeptFilmSent SendKeptFilmAgain(const JobRow& row, const std::string& kept,
                               const PrintConfiguration& config) {
  // The film goes where its rule's output goes now (a changed [PACS] or
  // [DICOMPRINT] included), as a film printed now would.
  const std::shared_ptr<const DeliveringOutput> output =
      ServiceOutputs::From(config, "")->Delivering(row.output);
  std::string bytes;
  {
    // An unreadable kept file leaves `bytes` empty, and ReadKept decides what to make of it.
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
  document.title = "Lumaxo_reprint_" + std::to_string(row.id);
  std::string outcome;
  FilmDelivery delivery;
  // Only when ReadKept fills the document is the film delivered; otherwise `outcome` holds
  // ReadKept's reason.
  if (output->ReadKept(std::move(bytes), "film " + std::to_string(row.id) + " kept as " + kept,
                       &document, &outcome)) {
    // Deliver may call into CUPS, so it runs on a thread of ordinary stack size.
    OnOwnStack([&] { delivery = Deliver(*output, request, document, DeliveryOptions()); });
    outcome = delivery.where;
  }
  // When the film was not read, `taken` and the job id are whatever a default FilmDelivery holds.
  return KeptFilmSent{delivery.taken, delivery.cups_job_id, outcome};
}

WebReply WebConsolePages::Reprint(const WebRequest& request, int64_t id) const {
  // Checked before anything else, so a read-only console never looks at the form.
  if (!settings_.reprint) {
    return TextReply(403, "this console is read-only (WebReprint=0)\n");
  }
  // A page of another site must not make the operator's browser print: the
  // form is only taken from the console's own pages, an origin it is reached
  // by (a proxy may give the console a Host of its own) with the session's
  // form token, which no other site can read.
  const std::string origin = request.Header("origin");
  const size_t scheme = origin.find("://");
  const std::string origin_scheme = origin.substr(0, scheme);
  if (scheme == std::string::npos || (origin_scheme != "http" && origin_scheme != "https") ||
      !AllowedHost(origin.substr(scheme + 3))) {
    return TextReply(403, "reprints are taken from the console's own page\n");
  }
  // A session made for this very request cannot match a form the browser already had, so it is
  // refused before its token is compared.
  if (request.new_session ||
      !SameToken(FormValue(request, kFormTokenField), FormToken(request.session))) {
    return TextReply(403,
                     "this form is not the console's own or is out of date: load the job's "
                     "page again\n");
  }
  // The film is found in the file as the pages find it, also when the
  // service records no more rows (HistoryDays=0 since a reload).
  const std::shared_ptr<const WebConsoleView> view = View();
  // The service's own history is preferred because only it can record the reprint; without one,
  // the file is read as the pages read it.
  const std::shared_ptr<JobHistory> history = view->history;
  std::string read_error;
  const std::unique_ptr<JobHistory> reader =
      history != nullptr ? nullptr
                         : JobHistory::OpenForReading(JobHistoryPath(service_folder_), &read_error);
  const JobHistory* source = history != nullptr ? history.get() : reader.get();
  JobRow row;
  const std::string kept = source != nullptr ? source->KeptDocument(id) : std::string();
  // Refused with 404 when the row is missing, is an association, has no kept file, or has an
  // output that no longer takes films again.
  if (source == nullptr || !source->Row(id, &row) || row.kind == JobKind::kAssociation ||
      kept.empty() ||
      ServiceOutputs::From(*view->config, "")
          ->Delivering(row.output)
          ->AgainLabel(row.queue)
          .empty()) {
    return TextReply(404, "no kept film to print again\n");
  }
  // The service's own road: the console sends nothing by itself.
  auto [sent, job, outcome] = sources_.send_again(row, kept, *view->config);
  outcome += ", reprint of " + std::to_string(id);
  WriteLog(std::string(sent ? "INFO" : "ERROR") + ", WebConsole, film " + std::to_string(id) +
           " printed again: " + outcome);
  // A new row is only recorded with the service's history; otherwise new_id is 0 and the browser
  // returns to the original job.
  const int64_t new_id =
      history != nullptr
          ? history->RecordReprint(row, job, sent ? 0 : dicom_status::kPrintFailure, outcome)
          : 0;
  return Redirect(303, "/job/" + std::to_string(new_id != 0 ? new_id : id));
}

WebConsole::WebConsole(std::string service_folder, WebConsoleSettings settings, WebConsoleView view,
                       WebConsoleSources sources)
    : settings_(std::move(settings)),
      pages_(std::move(service_folder), settings_, std::move(view), std::move(sources)) {}

WebConsole::~WebConsole() {
  // mg_stop ends the server and waits for its threads, so no Handle runs on a console being
  // destroyed.
  if (context_ != nullptr) mg_stop(context_);
}

std::unique_ptr<WebConsole> WebConsole::Start(WebConsoleView view,
                                              const std::string& service_folder,
                                              WebConsoleSources sources) {
  WebConsoleSettings settings;
  std::string error;
  if (!WebConsoleSettingsOf(*view.config, service_folder, &settings, &error)) {
    WriteLog("ERROR, WebConsole, not started: " + error);
    return nullptr;
  }
  // Port 0 means no console: null without an error, and nothing is logged.
  if (settings.port == 0) return nullptr;
  std::unique_ptr<WebConsole> console =
      Open(settings, std::move(view), service_folder, std::move(sources), &error);
  if (console == nullptr) WriteLog("ERROR, WebConsole, not started: " + error);
  return console;
}

std::unique_ptr<WebConsole> WebConsole::Open(const WebConsoleSettings& settings,
                                             WebConsoleView view, const std::string& service_folder,
                                             WebConsoleSources sources, std::string* error) {
  static std::once_flag library;
  // mg_init_library runs once per process, however many consoles are opened.
  std::call_once(library, [] { mg_init_library(0); });
  const std::string& bind = settings.bind;
  // An IPv6 bind address is written in brackets, as CivetWeb's listening_ports and the logged URL
  // need.
  const std::string address = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
  const std::string ports = address + ":" + std::to_string(settings.port);
  // No files are served (no document root); small requests and short waits.
  // A request has 3 s to arrive and each write as long: a client that
  // trickles its requests gives its threads back soon, and with four times
  // the threads one client may use in a page (kMaxRequestsPerClient) others
  // still get in.
  const char* options[] = {"listening_ports",
                           ports.c_str(),
                           "num_threads",
                           "32",
                           "listen_backlog",
                           "32",
                           "connection_queue",
                           "16",
                           "max_request_size",
                           "8192",
                           "request_timeout_ms",
                           "3000",
                           "enable_keep_alive",
                           "no",
                           nullptr};
  // The console is built before mg_start, because Handle receives its pointer as the callback
  // data.
  std::unique_ptr<WebConsole> console(
      new WebConsole(service_folder, settings, std::move(view), std::move(sources)));
  mg_callbacks callbacks{};
  callbacks.log_message = KeepStartMessage;
  std::string message;
  // The pointer is only set while mg_start runs on this thread, so KeepStartMessage fills
  // `message` only with start-up complaints.
  g_start_message = &message;
  console->context_ = mg_start(&callbacks, console.get(), options);
  g_start_message = nullptr;
  if (console->context_ == nullptr) {
    *error = ports + " cannot be opened" + (message.empty() ? std::string() : " (" + message + ")");
    return nullptr;
  }
  mg_server_port port{};
  // port_ takes the port CivetWeb reports for its first listener.
  if (mg_get_server_ports(console->context_, 1, &port) == 1) console->port_ = port.port;
  // One handler for "/" receives every path; Dispatch does the routing.
  mg_set_request_handler(console->context_, "/", &WebConsole::Handle, console.get());
  WriteLifecycleLog(
      "INFO, WebConsole, serving http://" + address + ":" + std::to_string(console->port_) + "/" +
      (IsLoopbackAddress(settings.bind) ? "" : " (requests from other machines need the token)"));
  return console;
}

bool WebConsole::Enter(const std::string& peer) {
  const std::lock_guard<std::mutex> lock(clients_mutex_);
  // operator[] creates a zero count for a new peer.
  int& under_way = clients_[peer];
  // Each address has at most kMaxRequestsPerClient requests under way; beyond that Handle answers
  // 503 without reading the request.
  if (under_way >= kMaxRequestsPerClient) return false;
  ++under_way;
  return true;
}

void WebConsole::Leave(const std::string& peer) {
  const std::lock_guard<std::mutex> lock(clients_mutex_);
  const auto found = clients_.find(peer);
  // The entry is erased at zero, so the map holds only peers with requests under way.
  if (found != clients_.end() && --found->second <= 0) clients_.erase(found);
}

int WebConsole::Handle(mg_connection* connection, void* self) {
  const mg_request_info* info = mg_get_request_info(connection);
  WebRequest request;
  request.method = info->request_method != nullptr ? info->request_method : "";
  request.path = info->local_uri != nullptr ? info->local_uri : "";
  request.query = info->query_string != nullptr ? info->query_string : "";
  request.peer = info->remote_addr;
  for (int i = 0; i < info->num_headers; ++i) {
    std::string name = info->http_headers[i].name != nullptr ? info->http_headers[i].name : "";
    // Names are lowered here so that Header and CookieValue can look them up in lower case.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* value = info->http_headers[i].value;
    request.headers.emplace(std::move(name), value != nullptr ? value : "");
  }
  WebConsole* console = static_cast<WebConsole*>(self);
  WebReply reply;
  const bool entered = console->Enter(request.peer);
  if (!entered) {
    reply = TextReply(503, "too many requests from this address at once\n");
    reply.headers.emplace_back("Retry-After", "5");
  } else {
    // A body larger than kMaxWebBody is refused before reading. An unknown length (negative) reads
    // no body.
    if (info->content_length > static_cast<long long>(kMaxWebBody)) {
      reply = TextReply(413, "this request is larger than the console takes\n");
    } else {
      // Read to the length given (CivetWeb stops at the request's deadline).
      request.body.resize(info->content_length > 0 ? static_cast<size_t>(info->content_length) : 0);
      size_t got = 0;
      while (got < request.body.size()) {
        const int read = mg_read(connection, request.body.data() + got, request.body.size() - got);
        // A read of zero or less (end, error or the request's deadline) stops, and the body keeps
        // only what arrived.
        if (read <= 0) break;
        got += static_cast<size_t>(read);
      }
      request.body.resize(got);
      reply = console->pages_.Answer(request);
    }
  }
  std::string extra;
  for (const auto& [name, value] : reply.headers) extra += name + ": " + value + "\r\n";
  // Every reply carries the same fixed headers: no caching, no sniffing, a policy allowing only
  // same-origin images and inline styles, no framing, and a closed connection, since keep-alive is
  // off.
  mg_printf(connection,
            "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; img-src 'self'; style-src "
            "'unsafe-inline'\r\nX-Frame-Options: DENY\r\n%sConnection: close\r\n\r\n",
            reply.status, ReasonOf(reply.status), reply.content_type.c_str(), reply.body.size(),
            extra.c_str());
  mg_write(connection, reply.body.data(), reply.body.size());
  // Counted until written: a client reading slowly holds its share too.
  if (entered) console->Leave(request.peer);
  return reply.status;
}

}  // namespace lumaxo
