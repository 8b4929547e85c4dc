// What the CUPS scheduler says about a queue, for checks before any job is sent.
#ifndef LUMAXO_PLATFORM_PRINTERQUEUE_H_
#define LUMAXO_PLATFORM_PRINTERQUEUE_H_

#include <string>
#include <vector>

namespace lumaxo {

struct PrinterQueueStatus {
  bool SchedulerReachable = false;  // false: nothing below is known
  bool Exists = false;
  bool Accepting = false;  // printer-is-accepting-jobs
  bool Stopped = false;    // printer-state "stopped" (cupsdisable)
  std::string Reasons;     // printer-state-reasons, e.g. "paused"; "none" when all is well
};

// Asks the scheduler (CUPS_SERVER or the default) about the queue `name`.
// Thread-safe; may wait up to a few seconds for an unreachable scheduler.
PrinterQueueStatus QueryPrinterQueue(const std::string& name);

// The scheduler's address as an operator would write it ("localhost:631" or the
// socket path).
std::string CupsSchedulerName();

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_PRINTERQUEUE_H_
