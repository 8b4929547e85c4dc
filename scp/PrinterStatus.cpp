#include "scp/PrinterStatus.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "config/PrintConfiguration.h"
#include "output/Outputs.h"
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

// What the peer a film is sent to answers (a PACS's C-ECHO, a film printer's
// N-GET), kept for a few seconds per destination: each N-GET of the Printer
// must not cost an association.
PrinterStatus PeerStatus(const DeliveringOutput& output, const EchoedPeer& peer) {
  using Clock = std::chrono::steady_clock;
  struct Cached {
    Clock::time_point when;
    PrinterStatus status;
  };
  static std::mutex mutex;
  static std::map<std::string, Cached> cache;
  const std::string key = peer.role + "|" + peer.aet + "@" + peer.host + ":" + peer.port;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end() && Clock::now() - it->second.when < std::chrono::seconds(5)) {
      return it->second.status;
    }
  }
  PrinterStatus result;
  output.AskPeerState(kPrinterStatusTimeoutMs / 1000, &result.status, &result.info);
  std::lock_guard<std::mutex> lock(mutex);
  if (cache.size() > 64) cache.clear();
  cache[key] = {Clock::now(), result};
  return result;
}

}  // namespace

PrinterStatus CurrentPrinterStatus(const std::string& printer, const PrintConfiguration& config) {
  const std::shared_ptr<const DeliveringOutput> output = UnroutedOutputs().Delivering(printer);
  // Only an output with a peer needs its settings (a PACS's TLS files among
  // them) read.
  if (output->Peer()) {
    const auto routed = ServiceOutputs::From(config, "")->Delivering(printer);
    if (const std::optional<EchoedPeer> peer = routed->Peer()) return PeerStatus(*routed, *peer);
  }
  // The file outputs print on no queue; neither does a rule without a printer.
  if (!output->PrintsOnQueue() || printer.empty()) return {};
  const PrinterStatus status =
      StatusOfQueue(QueryPrinterQueueState(printer, kPrinterStatusTimeoutMs));
  if (status.status != kNormal && LogAt(1)) {
    WriteLog("INFO, Printer Status of " + printer + ": " + status.status + ", " + status.info);
  }
  return status;
}

}  // namespace lumaxo
