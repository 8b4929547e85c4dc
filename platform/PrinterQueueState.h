// The state of one CUPS queue as the scheduler reports it, read with a short
// time-out so that a scheduler that does not answer never holds the caller.
// Thread-safe: each call has its own connection.
#ifndef LUMAXO_PLATFORM_PRINTERQUEUESTATE_H_
#define LUMAXO_PLATFORM_PRINTERQUEUESTATE_H_

#include <string>
#include <vector>

namespace lumaxo {

struct PrinterQueueState {
  enum class Answer { kOk, kNoScheduler, kNoSuchQueue };
  Answer answer = Answer::kNoScheduler;
  // printer-state, as IPP numbers it.
  static constexpr int kIdle = 3;
  static constexpr int kProcessing = 4;
  static constexpr int kStopped = 5;
  int state = kIdle;
  bool accepting = true;             // printer-is-accepting-jobs
  std::vector<std::string> reasons;  // printer-state-reasons without "none"
  std::string message;               // printer-state-message
};

// Asks the scheduler named by CUPS_SERVER (or the default) for the state of
// queue `queue`; connecting and answering take at most `timeout_ms` each.
// kNoScheduler when it cannot be reached or does not answer in time,
// kNoSuchQueue when it does not know the queue. Never throws.
PrinterQueueState QueryPrinterQueueState(const std::string& queue, int timeout_ms);

// After a film was handed to `queue` (its job submitted or refused): asks the
// queue's state and, when it is stopped or does not accept jobs, logs one
// WARNING naming the queue, its reasons and the command that opens it again;
// nothing more for that queue until a later print finds it open (one line per
// episode). A scheduler that cannot be asked changes nothing. Process-wide
// memory; thread-safe.
void WarnOnceWhileQueueClosed(const std::string& queue);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_PRINTERQUEUESTATE_H_
