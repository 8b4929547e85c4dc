// The N-EVENT-REPORTs one association owes its SCU: a Print Job instance per
// film it printed, followed until it is done or failed, and the printer's state
// while the SCU negotiated a class that hears it. It keeps what the SCU was last
// told and decides which events are due. It has no socket and asks no scheduler
// itself: job progress and printer state come from the two callables it is
// given (in the service PrintJobWatcher::ProgressOf and CurrentPrinterStatus),
// and the association thread sends the events it hands out.
//
// One per association, used by its thread only (not thread-safe). The Print Job
// UID counter is process-wide and atomic.
#ifndef LUMAXO_SCP_ASSOCIATIONEVENTS_H_
#define LUMAXO_SCP_ASSOCIATIONEVENTS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PrintJobWatcher.h"
#include "scp/PrinterStatus.h"

namespace lumaxo {

class AssociationEvents {
 public:
  using Phase = PrintJobWatcher::Phase;
  using Clock = std::chrono::steady_clock;
  // Where job `cups_job` of queue `printer` stands now; must not wait long.
  using JobProgressSource =
      std::function<PrintJobWatcher::Progress(const std::string& printer, int cups_job)>;
  // The state of output `printer` (a rule's Printer) now.
  using PrinterStatusSource = std::function<PrinterStatus(const std::string& printer)>;

  // An association follows at most this many jobs; finished ones are
  // forgotten first, then the oldest.
  static constexpr size_t kMaxPrintJobs = 256;
  // How often the printer's state is looked at while it is followed.
  static constexpr std::chrono::seconds kPrinterCheckInterval{5};

  struct PrintJob {
    std::string uid;
    std::string printer;  // queue name, or a file output
    int cups_job = 0;     // 0: the film was finished once written
    std::string film_session_label;
    std::string creation_date;  // DICOM DA and TM of AddPrintJob
    std::string creation_time;
    Phase reported = Phase::kUnknown;  // the last event the SCU was sent
  };

  // Where a job stands now: its phase and Execution Status Info (2100,0030).
  struct JobState {
    Phase phase = Phase::kPending;
    std::string info;
  };

  // One N-EVENT-REPORT to send: of a Print Job (instance `print_job_uid`) or of
  // the Printer, its event type and Event Information attributes in tag order.
  struct Event {
    enum class Of { kPrintJob, kPrinter };
    Of of = Of::kPrintJob;
    std::string print_job_uid;
    uint16_t event_type = 0;
    std::vector<std::pair<std::pair<uint16_t, uint16_t>, std::string>> info;
  };
  // Sends `event`; false when it could not be sent.
  using EventSender = std::function<bool(const Event& event)>;

  // `clock` is read when printer checks are decided (steady_clock::now in the service).
  AssociationEvents(
      JobProgressSource job_progress, PrinterStatusSource printer_status,
      std::function<Clock::time_point()> clock = [] { return Clock::now(); });

  // From now on the printer's state is followed (Printer or Print Management
  // Meta class negotiated, state from the queue configured).
  void FollowPrinter() { follows_printer_ = true; }

  // Starts following the film just printed on `printer` as CUPS job `cups_job`
  // (0 for a film written to a file, which is finished at once) with a new
  // Print Job UID and the creation date and time of now. Returns the job,
  // valid until the next AddPrintJob.
  const PrintJob& AddPrintJob(const std::string& printer, int cups_job,
                              const std::string& film_session_label);

  // The job with that Print Job UID, or nullptr.
  const PrintJob* FindPrintJob(const std::string& uid) const;

  // Where `job` stands now, as N-GET and the events say it: a file output is
  // DONE; a job the watcher has not seen or forgot is PENDING "QUEUED"; a
  // failed one carries the queue's Printer Status Info ("CHECK PRINTER" when
  // the queue looks normal).
  JobState StateOf(const PrintJob& job) const;

  // The state of `printer` now, which the SCU knows from then on (an N-GET
  // answer).
  PrinterStatus AnswerPrinterStatus(const std::string& printer);

  // True while events may become due without a request: the printer is
  // followed, or a job has not been reported done or failed.
  bool Follows() const;

  // Hands `send` the events due now, in order: for each job the phases it
  // reached since the last report (a queued job's first event is PENDING; one
  // found done says PRINTING first), then a change of `printer`'s state since
  // the SCU last heard it (looked at every kPrinterCheckInterval; the first look
  // only sets what the SCU knows). An event counts as told once sent. Returns
  // false at the first event `send` could not send.
  bool SendDue(const std::string& printer, const EventSender& send);

 private:
  const JobProgressSource job_progress_;
  const PrinterStatusSource printer_status_;
  const std::function<Clock::time_point()> clock_;
  std::vector<PrintJob> print_jobs_;
  bool follows_printer_ = false;
  // The printer state last answered or announced to this SCU.
  PrinterStatus reported_printer_status_;
  bool printer_status_known_ = false;
  Clock::time_point next_printer_check_{};
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_ASSOCIATIONEVENTS_H_
