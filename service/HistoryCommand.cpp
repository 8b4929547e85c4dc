/*
 * Implements the --history command: the options become a JobQuery and a JSON flag, the job history
 * is opened for reading and queried, and each row is printed on its own line, either as terminal
 * text or as a JSON object. ParseSince turns the --since text into epoch seconds in one of three
 * ways: the start of today, an offset back from the caller's `now`, or a local date and time. Text
 * from peers goes through Printable before it reaches a terminal. For JSON it goes through
 * JsonString, which escapes every control and non-ASCII byte.
 */
#include "service/HistoryCommand.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/LocalTime.h"

namespace lumaxo {
namespace {

// Printed on the error stream after each option error, just before the command returns exit status
// 2.
constexpr char kHistoryUsage[] =
    "usage: lumaxod --history [--since DATE|TODAY|-2h] [--ae AE] [--rule AE] [--failed]\n"
    "                         [--limit N] [--json]\n";

// Local midnight of `day` (or of today when null).
std::time_t LocalMidnight(std::tm day) {
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  // -1 lets mktime work out whether daylight saving is in force on that day, instead of trusting
  // the flag copied from `day`.
  day.tm_isdst = -1;
  return std::mktime(&day);
}

// Three forms are tried in order: TODAY, then a relative "-N" plus a unit, then a local date. On
// false, `*since` is left untouched.
bool ParseSince(const std::string& text, std::time_t now, int64_t* since) {
  if (text == "TODAY" || text == "today") {
    *since = LocalMidnight(LocalTimeAt(now));
    return true;
  }
  // At least three characters are needed: the minus, one digit and a unit letter.
  if (text.size() >= 3 && text[0] == '-') {
    char* end = nullptr;
    const long amount = std::strtol(text.c_str() + 1, &end, 10);
    // Rejects text with no digits, a negative count (so "--5h" fails) and anything but exactly one
    // character after the number.
    if (end == text.c_str() + 1 || amount < 0 || std::string(end).size() != 1) return false;
    long unit = 0;
    switch (*end) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        return false;
    }
    *since = static_cast<int64_t>(now) - static_cast<int64_t>(amount) * unit;
    return true;
  }
  // YYYY-MM-DD, optionally followed by " HH:MM[:SS]" or "THH:MM[:SS]", local time.
  std::tm local{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0;
  int used = 0;
  // %n records how many characters the date used. If that is the whole text, the time stays
  // 00:00:00.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3) return false;
  if (static_cast<size_t>(used) != text.size()) {
    int more = 0;
    // %n does not count toward the return value, so `fields` is 3 for " HH:MM" and 4 with ":SS",
    // and `more` ends where the matched form ends. Example: " 14:30" after the date gives used 10
    // and more 6. Their sum must equal the text's size, so trailing characters are rejected.
    const int fields = std::sscanf(text.c_str() + used, "%c%2d:%2d%n:%2d%n", &separator, &hour,
                                   &minute, &more, &second, &more);
    if (fields < 3 || (separator != ' ' && separator != 'T') ||
        static_cast<size_t>(used + more) != text.size()) {
      return false;
    }
  }
  // Only ranges are checked, and 60 is allowed for a leap second. mktime normalises a day past the
  // month's length into the next month.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  *since = std::mktime(&local);
  return true;
}

// A peer's text made safe for a terminal: control characters (escape
// sequences among them) become '?'.
std::string Printable(const std::string& text) {
  std::string safe = text;
  for (char& c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return safe;
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Peers send bytes of any character set: each stands for itself.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

// Gives at least four uppercase hex digits after "0x"; for example, 42 gives "0x002A".
std::string StatusText(int status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(status));
  return hex;
}

}  // namespace

bool ParseHistoryOptions(const std::vector<std::string>& args, std::time_t now, JobQuery* query,
                         bool* json, std::string* error) {
  *query = JobQuery{};
  query->limit = 0;
  *json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // An option that takes a value matches only when another argument follows it, and it then
    // consumes that argument with ++i. A repeated option overwrites the earlier one.
    const bool has_value = i + 1 < args.size();
    if (option == "--json") {
      *json = true;
    } else if (option == "--failed") {
      query->failed_only = true;
    } else if (option == "--since" && has_value) {
      if (!ParseSince(args[++i], now, &query->since)) {
        *error = "--since takes YYYY-MM-DD[ HH:MM], TODAY or -N followed by s, m, h or d, not \"" +
                 args[i] + "\"";
        return false;
      }
    } else if (option == "--ae" && has_value) {
      query->ae = args[++i];
    } else if (option == "--rule" && has_value) {
      query->rule = args[++i];
    } else if (option == "--limit" && has_value) {
      char* end = nullptr;
      const long limit = std::strtol(args[++i].c_str(), &end, 10);
      // The whole argument must be a number from 1 to 1000000; "10x" or an empty argument fails
      // here.
      if (args[i].empty() || *end != '\0' || limit < 1 || limit > 1000000) {
        *error = "--limit takes a number from 1 to 1000000, not \"" + args[i] + "\"";
        return false;
      }
      query->limit = static_cast<int>(limit);
    } else {
      *error = has_value || option.rfind("--", 0) != 0 ? "unknown option \"" + option + "\""
                                                       : option + " needs a value";
      return false;
    }
  }
  return true;
}

std::string FormatHistoryLine(const JobRow& row) {
  // Every kind of row starts with the time, the association number and the calling -> called AE
  // titles.
  std::string line = LocalDateTimeText(static_cast<std::time_t>(row.at)) + "  S#" +
                     std::to_string(row.association) + "  " + Printable(row.calling) + " -> " +
                     Printable(row.called) + "  ";
  // Association rows stop here with the peer and the outcome, since they have no rule or film.
  if (row.kind == JobKind::kAssociation) {
    return line + "association from " + row.peer + ": " + Printable(row.outcome);
  }
  if (row.kind == JobKind::kReprint || row.kind == JobKind::kRetry) {
    line +=
        std::string(JobKindName(row.kind)) +
        (row.kind == JobKind::kRetry && row.film_id != 0 ? " of film " + std::to_string(row.film_id)
                                                         : "") +
        ", ";
  }
  line += (row.default_rule ? "default rule \"" : "rule \"") + Printable(row.rule) + "\" (" +
          Printable(row.output) + ")";
  // The film part is shown when either the size or the display format is known.
  if (!row.film_size.empty() || !row.display_format.empty()) {
    line += "  " + Printable(row.film_size) + " " + Printable(row.display_format) + " " +
            Printable(row.orientation);
  }
  line += "  " + std::to_string(row.copies) + "x  " + StatusText(row.status) + "  " +
          Printable(row.outcome);
  if (row.cups_state != CupsState::kNone)
    line += std::string(" [") + CupsStateName(row.cups_state) + "]";
  return line;
}

std::string FormatHistoryJson(const JobRow& row) {
  std::string json =
      "{\"id\":" + std::to_string(row.id) +
      ",\"time\":" + JsonString(LocalDateTimeText(static_cast<std::time_t>(row.at))) +
      ",\"epoch\":" + std::to_string(row.at) + ",\"kind\":" + JsonString(JobKindName(row.kind)) +
      ",\"association\":" + std::to_string(row.association) + ",\"peer\":" + JsonString(row.peer) +
      ",\"calling\":" + JsonString(row.calling) + ",\"called\":" + JsonString(row.called);
  // Association rows carry only the common fields and the outcome. The rule, film and status
  // fields belong to job rows.
  if (row.kind != JobKind::kAssociation) {
    json +=
        ",\"rule\":" + JsonString(row.rule) +
        ",\"default_rule\":" + (row.default_rule ? "true" : "false") +
        ",\"output\":" + JsonString(row.output) + ",\"film_size\":" + JsonString(row.film_size) +
        ",\"display_format\":" + JsonString(row.display_format) +
        ",\"orientation\":" + JsonString(row.orientation) +
        ",\"copies\":" + std::to_string(row.copies) + ",\"images\":" + std::to_string(row.images) +
        ",\"status\":" + std::to_string(row.status) +
        ",\"status_hex\":" + JsonString(StatusText(row.status));
    // Queue and CUPS fields appear only for rows that have a queue. File and film_id appear only
    // when they are set.
    if (!row.queue.empty()) {
      json += ",\"queue\":" + JsonString(row.queue) +
              ",\"cups_job\":" + std::to_string(row.cups_job) +
              ",\"cups_state\":" + JsonString(CupsStateName(row.cups_state));
    }
    if (!row.file.empty()) json += ",\"file\":" + JsonString(row.file);
    if (row.film_id != 0) json += ",\"film_id\":" + std::to_string(row.film_id);
  }
  json += ",\"outcome\":" + JsonString(row.outcome) +
          ",\"failed\":" + (row.Failed() ? "true" : "false") + "}";
  return json;
}

int RunHistoryCommand(const std::string& service_folder, const std::vector<std::string>& args,
                      std::FILE* out, std::FILE* err) {
  JobQuery query;
  bool json = false;
  std::string error;
  // The present is read once, so TODAY and relative offsets are measured from the same instant.
  if (!ParseHistoryOptions(args, std::time(nullptr), &query, &json, &error)) {
    std::fprintf(err, "lumaxod --history: %s\n%s", error.c_str(), kHistoryUsage);
    return 2;
  }
  const std::unique_ptr<JobHistory> history =
      JobHistory::OpenForReading(JobHistoryPath(service_folder), &error);
  std::vector<JobRow> rows;
  // One message covers both a history that cannot be opened and a query that fails.
  if (history == nullptr || !history->Query(query, &rows, &error)) {
    std::fprintf(err, "lumaxod --history: the history cannot be read: %s\n", error.c_str());
    return 1;
  }
  for (const JobRow& row : rows) {
    const std::string line = json ? FormatHistoryJson(row) : FormatHistoryLine(row);
    std::fprintf(out, "%s\n", line.c_str());
  }
  // A write error that shows up only at the flush still gives exit status 1.
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace lumaxo
