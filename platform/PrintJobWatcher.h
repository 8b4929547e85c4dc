// Follows print jobs after they were handed to CUPS, so that a job the
// scheduler accepted but that later stops, aborts or never finishes (device
// unreachable, filter error) still leaves a line in the log. One background
// thread polls the scheduler for every watched job; it is started by the first
// Watch and stopped and joined when the process exits normally (jobs still
// watched then are only reported as dropped). Callers never wait for it.
//
// All functions are thread-safe.
#ifndef LUMAXO_PLATFORM_PRINTJOBWATCHER_H_
#define LUMAXO_PLATFORM_PRINTJOBWATCHER_H_

#include <cstddef>
#include <string>

namespace lumaxo {

class PrintJobWatcher {
 public:
  // At most this many jobs are followed at once; more are logged and left alone.
  static constexpr size_t kMaxJobs = 1000;

  // Starts following job `jobId` of queue `printer` on the scheduler named by
  // CUPS_SERVER (or the default one). Its end is logged: "INFO, Print job ...
  // completed" at level 1; stopped, canceled or aborted jobs, and jobs still
  // not finished after the time-out, as "ERROR, Print job ..." lines with the
  // job's state reasons and the printer's state message.
  static void Watch(const std::string& printer, int jobId, const std::string& title);

  // Time-out in seconds after which an unfinished job is reported (default
  // 120; the service sets PrintJobTimeout of lumaxo.ini), and the polling
  // interval in milliseconds (default 2000). Apply to jobs watched afterwards
  // and to the next poll.
  static void SetTimeout(int seconds);
  static void SetPollInterval(int milliseconds);

  // Jobs being followed now.
  static size_t Watching();

  // Waits until no job is followed or `milliseconds` passed; true when none is.
  static bool WaitIdle(int milliseconds);

  // How a followed job ended, as its log line says: completed; stopped,
  // canceled, aborted or not finished within the time-out; or not known (still
  // followed, never followed, or ended so long ago that it is forgotten: the
  // last 64 ends are kept).
  enum class JobEnd { kUnknown, kCompleted, kFailed };
  // Waits until job `jobId` of `printer` has ended or `milliseconds` passed.
  static JobEnd WaitForJob(const std::string& printer, int jobId, int milliseconds);

  // Where a job stands as the last poll saw it: waiting (pending, held, or not
  // polled yet), printing (processing, or stopped until it counts as failed),
  // done or failed as its end was logged (`why` then holds the failure's state,
  // reasons and printer message); unknown as for JobEnd. Never waits for CUPS.
  enum class Phase { kUnknown, kPending, kPrinting, kDone, kFailed };
  struct Progress {
    Phase phase = Phase::kUnknown;
    std::string why;
  };
  static Progress ProgressOf(const std::string& printer, int jobId);

  // A job's life runs unknown, pending, printing, then its end: done or failed,
  // which are equally late. True when `phase` is an end.
  static constexpr bool HasEnded(Phase phase) {
    return phase == Phase::kDone || phase == Phase::kFailed;
  }
  // True when `later` comes after `earlier` in that order.
  static constexpr bool IsLater(Phase later, Phase earlier) { return Step(later) > Step(earlier); }

 private:
  static constexpr int Step(Phase phase) {
    return HasEnded(phase) ? 3 : phase == Phase::kPrinting ? 2 : phase == Phase::kPending ? 1 : 0;
  }
};

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_PRINTJOBWATCHER_H_
