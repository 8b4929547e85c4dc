/*
 * Reads one queue's state with a single IPP Get-Printer-Attributes request over its own
 * connection, bounded by a time-out. That answer then drives one warning for each stretch of time
 * a queue stays stopped or refuses jobs. The warner keeps a process-wide set of queues already
 * warned about, guarded by a mutex; a queue leaves the set when a later query finds it open.
 */
#include "platform/PrinterQueueState.h"

#include <cups/cups.h>

#include <mutex>
#include <set>

#include "platform/Log.h"

namespace lumaxo {
namespace {

// A scheduler that does not answer must not hold a print long.
constexpr int kEpisodeQueryTimeoutMs = 3000;

}  // namespace

PrinterQueueState QueryPrinterQueueState(const std::string& queue, int timeout_ms) {
  PrinterQueueState result;
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              timeout_ms, nullptr);
  // A failed connection leaves answer at its default of kNoScheduler.
  if (http == nullptr) return result;
  // Without this a scheduler that accepts the connection and never answers
  // holds the request for libcups's default of a minute or more.
  httpSetTimeout(http, timeout_ms / 1000.0, nullptr, nullptr);
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  char uri[1024];
  // HTTP_URI_CODING_ALL percent-encodes the queue name into the /printers/ resource path.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                   "/printers/%s", queue.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const kWanted[] = {"printer-state", "printer-is-accepting-jobs",
                                        "printer-state-reasons", "printer-state-message"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                kWanted);
  // cupsDoRequest frees the request. A null response (no answer in time, or a lost connection)
  // leaves answer at kNoScheduler.
  ipp_t* response = cupsDoRequest(http, request, "/");
  if (response != nullptr) {
    // Any status above successful-ok-conflicting-attributes is an error. Since the request names
    // one printer, such an error is read as an unknown queue.
    if (ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
      result.answer = PrinterQueueState::Answer::kNoSuchQueue;
    } else {
      result.answer = PrinterQueueState::Answer::kOk;
      if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM)) {
        result.state = ippGetInteger(a, 0);
      }
      if (ipp_attribute_t* a =
              ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
        result.accepting = ippGetBoolean(a, 0) != 0;
      }
      // IPP_TAG_ZERO accepts any value tag.
      ipp_attribute_t* reasons = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_ZERO);
      for (int i = 0; reasons != nullptr && i < ippGetCount(reasons); ++i) {
        const char* s = ippGetString(reasons, i, nullptr);
        if (s != nullptr && std::string(s) != "none") result.reasons.emplace_back(s);
      }
      if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-message", IPP_TAG_ZERO)) {
        if (const char* s = ippGetString(a, 0, nullptr)) result.message = s;
      }
    }
    ippDelete(response);
  }
  httpClose(http);
  return result;
}

void WarnOnceWhileQueueClosed(const std::string& queue) {
  static std::mutex mutex;
  static std::set<std::string> closed;  // queues warned about in their current episode
  // The query runs before the lock is taken, so a scheduler that is slow to answer, for up to
  // three seconds, does not hold up warnings for other queues on other threads.
  const PrinterQueueState state = QueryPrinterQueueState(queue, kEpisodeQueryTimeoutMs);
  // With no scheduler or an unknown queue the set stays as it is: no episode ends and none starts.
  if (state.answer != PrinterQueueState::Answer::kOk) return;
  const bool stopped = state.state == 5;
  std::lock_guard<std::mutex> lock(mutex);
  // An open queue ends its episode, so the next time it closes it is warned about again.
  if (state.accepting && !stopped) {
    closed.erase(queue);
    return;
  }
  // insert returns false when the queue is already in the set, meaning it was already warned about
  // in this episode.
  if (!closed.insert(queue).second) return;
  std::string reasons;
  // For example, reasons {paused} and message Out of paper give why = (paused, "Out of paper")
  // with a leading space.
  for (const std::string& reason : state.reasons) reasons += (reasons.empty() ? "" : ", ") + reason;
  if (!state.message.empty())
    reasons += (reasons.empty() ? "" : ", ") + ("\"" + state.message + "\"");
  const std::string why = reasons.empty() ? "" : " (" + reasons + ")";
  // A queue that refuses jobs takes this branch even when it is also stopped; the stopped case
  // then adds the cupsenable command.
  if (!state.accepting) {
    WriteLog("WARNING, CUPS queue \"" + queue + "\" does not accept jobs" + why +
             ": its films are refused until \"cupsaccept " + queue + "\"" +
             (stopped ? " and \"cupsenable " + queue + "\"" : std::string()));
  } else {
    WriteLog("WARNING, CUPS queue \"" + queue + "\" is stopped" + why +
             ": its films wait in the queue until \"cupsenable " + queue + "\"");
  }
}

}  // namespace lumaxo
