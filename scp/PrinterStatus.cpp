#include "scp/PrinterStatus.h"

#include <chrono>
#include <map>
#include <mutex>

#include "config/OutputKind.h"
#include "config/PrintConfiguration.h"
#include "output/FilmPrinterOutput.h"
#include "output/PacsOutput.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

constexpr char kNormal[] = "NORMAL";
constexpr char kWarning[] = "WARNING";
constexpr char kFailure[] = "FAILURE";

// One IPP printer-state-reasons keyword (without its -error/-warning/-report
// suffix) and what it means on film. Keywords not listed count only when their
// suffix says -error or -warning ("CHECK PRINTER").
struct ReasonTerm {
  const char* keyword;
  const char* status;
  const char* info;
};
constexpr ReasonTerm kReasonTerms[] = {
    {"media-empty", kFailure, "SUPPLY EMPTY"},
    {"media-needed", kFailure, "SUPPLY EMPTY"},
    {"input-tray-missing", kFailure, "NO SUPPLY MGZ"},
    {"media-jam", kFailure, "FILM JAM"},
    {"media-low", kWarning, "SUPPLY LOW"},
    {"output-area-full", kFailure, "RECEIVER FULL"},
    {"output-tray-missing", kFailure, "NO RECEIVE MGZ"},
    {"output-area-almost-full", kWarning, "RECEIVER FULL"},
    {"door-open", kFailure, "COVER OPEN"},
    {"cover-open", kFailure, "COVER OPEN"},
    {"interlock-open", kFailure, "COVER OPEN"},
    {"marker-supply-empty", kFailure, "NO RIBBON"},
    {"toner-empty", kFailure, "NO RIBBON"},
    {"marker-supply-low", kWarning, "CHECK PRINTER"},
    {"toner-low", kWarning, "CHECK PRINTER"},
    {"offline", kFailure, "PRINTER OFFLINE"},
    {"shutdown", kFailure, "PRINTER OFFLINE"},
    {"paused", kFailure, "PRINTER OFFLINE"},
    {"moving-to-paused", kFailure, "PRINTER OFFLINE"},
    {"timed-out", kFailure, "PRINTER DOWN"},
};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int Rank(const std::string& status) { return status == kFailure ? 2 : status == kWarning ? 1 : 0; }

void Worsen(PrinterStatus& current, const char* status, const char* info) {
  if (Rank(status) > Rank(current.status)) current = {status, info};
}

}  // namespace

uint16_t PrinterStatus::EventType() const { return static_cast<uint16_t>(Rank(status) + 1); }

PrinterStatus StatusOfQueue(const PrinterQueueState& queue) {
  using Answer = PrinterQueueState::Answer;
  if (queue.answer == Answer::kNoScheduler) return {kFailure, "PRINTER DOWN"};
  if (queue.answer == Answer::kNoSuchQueue) return {kFailure, "CHECK PRINTER"};
  PrinterStatus result;
  for (const std::string& full : queue.reasons) {
    // "-report" reasons are for information only.
    if (EndsWith(full, "-report")) continue;
    std::string keyword = full;
    bool only_warning = false;
    if (EndsWith(keyword, "-warning")) {
      keyword.resize(keyword.size() - 8);
      only_warning = true;
    } else if (EndsWith(keyword, "-error")) {
      keyword.resize(keyword.size() - 6);
    }
    bool known = false;
    for (const ReasonTerm& term : kReasonTerms) {
      if (keyword != term.keyword) continue;
      known = true;
      Worsen(result, only_warning ? kWarning : term.status, term.info);
    }
    if (!known && EndsWith(full, "-error")) Worsen(result, kFailure, "CHECK PRINTER");
    if (!known && only_warning) Worsen(result, kWarning, "CHECK PRINTER");
  }
  // A stopped queue prints nothing until enabled; a rejecting one takes no film.
  if (queue.state == 5) Worsen(result, kFailure, "PRINTER OFFLINE");
  if (!queue.accepting) Worsen(result, kFailure, "CHECK PRINTER");
  return result;
}

namespace {

// The PACS's answer to a C-ECHO, kept for a few seconds: each N-GET of the
// Printer must not cost an association.
PrinterStatus PacsStatus(const PrintConfiguration& config) {
  using Clock = std::chrono::steady_clock;
  struct Cached {
    Clock::time_point when;
    bool answered = false;
  };
  static std::mutex mutex;
  static std::map<std::string, Cached> cache;
  const PacsOutput pacs = PacsOutput::From(config);
  const PacsDestination& destination = pacs.Destination();
  const std::string key = destination.aet + "@" + destination.ip + ":" + destination.port;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end() && Clock::now() - it->second.when < std::chrono::seconds(5)) {
      return it->second.answered ? PrinterStatus{} : PrinterStatus{kFailure, "PACS NO ANSWER"};
    }
  }
  const bool answered = pacs.Echo(kPrinterStatusTimeoutMs / 1000, nullptr);
  if (!answered) WriteLog("WARNING, Printer Status, the PACS " + key + " does not answer C-ECHO");
  std::lock_guard<std::mutex> lock(mutex);
  if (cache.size() > 64) cache.clear();
  cache[key] = {Clock::now(), answered};
  return answered ? PrinterStatus{} : PrinterStatus{kFailure, "PACS NO ANSWER"};
}

// The film printer's own answer, kept as long as the PACS's.
PrinterStatus FilmPrinterStatus(const PrintConfiguration& config) {
  using Clock = std::chrono::steady_clock;
  struct Cached {
    Clock::time_point when;
    PrinterStatus status;
  };
  static std::mutex mutex;
  static std::map<std::string, Cached> cache;
  const FilmPrinterOutput printer = FilmPrinterOutput::From(config);
  const FilmPrinterDestination& destination = printer.Destination();
  const std::string key = destination.aet + "@" + destination.ip + ":" + destination.port;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end() && Clock::now() - it->second.when < std::chrono::seconds(5)) {
      return it->second.status;
    }
  }
  PrinterStatus result;
  if (!printer.QueryStatus(kPrinterStatusTimeoutMs / 1000, &result.status, &result.info)) {
    WriteLog("WARNING, Printer Status, the film printer " + key + " does not answer N-GET");
  } else if (result.status != kNormal && result.status != kWarning && result.status != kFailure) {
    result.status = kNormal;
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (cache.size() > 64) cache.clear();
  cache[key] = {Clock::now(), result};
  return result;
}

}  // namespace

PrinterStatus CurrentPrinterStatus(const std::string& printer, const PrintConfiguration& config) {
  switch (OutputOf(printer)) {
    case OutputKind::kPacs:
      return PacsStatus(config);
    case OutputKind::kDicomPrint:
      return FilmPrinterStatus(config);
    case OutputKind::kJpeg:
    case OutputKind::kPdf:
    case OutputKind::kDicom:
      // The file outputs print on no queue.
      return {};
    case OutputKind::kPrinter:
      break;
  }
  // Neither does a rule without a printer.
  if (printer.empty()) return {};
  const PrinterStatus status =
      StatusOfQueue(QueryPrinterQueueState(printer, kPrinterStatusTimeoutMs));
  if (status.status != kNormal && LogAt(1)) {
    WriteLog("INFO, Printer Status of " + printer + ": " + status.status + ", " + status.info);
  }
  return status;
}

}  // namespace lumaxo
