#include "scp/AssociationEvents.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include "dicom/Uid.h"
#include "platform/LocalTime.h"

namespace lumaxo {
namespace {

using Phase = PrintJobWatcher::Phase;

// A Print Job UID: the root, the start time of the process and its id, and a
// process-wide count, so that no two films ever share one.
std::string NewPrintJobUid() {
  static std::atomic<uint32_t> counter{0};
  static const std::string prefix = [] {
    const std::string stamp = FormatLocalTime(LocalNow(), "yyyymmddhhnnss");
    return std::string(kUidRoot) + ".14." + stamp + "." + std::to_string(getpid()) + ".";
  }();
  return prefix + std::to_string(++counter);
}

// Print Job event type: 1 pending, 2 printing, 3 done, 4 failure.
uint16_t EventTypeOf(Phase phase) {
  switch (phase) {
    case Phase::kPrinting:
      return 2;
    case Phase::kDone:
      return 3;
    case Phase::kFailed:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

AssociationEvents::AssociationEvents(JobProgressSource job_progress,
                                     PrinterStatusSource printer_status,
                                     std::function<Clock::time_point()> clock)
    : job_progress_(std::move(job_progress)),
      printer_status_(std::move(printer_status)),
      clock_(std::move(clock)) {}

const AssociationEvents::PrintJob& AssociationEvents::AddPrintJob(
    const std::string& printer, int cups_job, const std::string& film_session_label) {
  if (print_jobs_.size() >= kMaxPrintJobs) {
    for (auto it = print_jobs_.begin(); it != print_jobs_.end(); ++it) {
      if (PrintJobWatcher::HasEnded(it->reported)) {
        print_jobs_.erase(it);
        break;
      }
    }
    if (print_jobs_.size() >= kMaxPrintJobs) print_jobs_.erase(print_jobs_.begin());
  }
  PrintJob job;
  job.uid = NewPrintJobUid();
  job.printer = printer;
  job.cups_job = cups_job;
  job.film_session_label = film_session_label;
  const std::tm now = LocalNow();
  job.creation_date = DicomDate(now);
  job.creation_time = DicomTime(now);
  print_jobs_.push_back(std::move(job));
  return print_jobs_.back();
}

const AssociationEvents::PrintJob* AssociationEvents::FindPrintJob(const std::string& uid) const {
  for (const PrintJob& job : print_jobs_) {
    if (job.uid == uid) return &job;
  }
  return nullptr;
}

AssociationEvents::JobState AssociationEvents::StateOf(const PrintJob& job) const {
  if (job.cups_job == 0) return {Phase::kDone, "NORMAL"};
  switch (job_progress_(job.printer, job.cups_job).phase) {
    case Phase::kPending:
    case Phase::kUnknown:
      // Not polled yet, or no longer known: it was handed to the queue.
      return {Phase::kPending, "QUEUED"};
    case Phase::kPrinting:
      return {Phase::kPrinting, "NORMAL"};
    case Phase::kDone:
      return {Phase::kDone, "NORMAL"};
    case Phase::kFailed: {
      // The queue usually says why the job failed; a filter error leaves it NORMAL.
      const PrinterStatus printer = printer_status_(job.printer);
      return {Phase::kFailed, printer.status == "NORMAL" ? "CHECK PRINTER" : printer.info};
    }
  }
  return {Phase::kPending, "QUEUED"};
}

PrinterStatus AssociationEvents::AnswerPrinterStatus(const std::string& printer) {
  reported_printer_status_ = printer_status_(printer);
  printer_status_known_ = true;
  return reported_printer_status_;
}

bool AssociationEvents::Follows() const {
  if (follows_printer_) return true;
  for (const PrintJob& job : print_jobs_) {
    if (!PrintJobWatcher::HasEnded(job.reported)) return true;
  }
  return false;
}

bool AssociationEvents::SendDue(const std::string& printer, const EventSender& send) {
  for (PrintJob& job : print_jobs_) {
    if (PrintJobWatcher::HasEnded(job.reported)) continue;
    const JobState now = StateOf(job);
    const bool queued = job.cups_job != 0;
    std::vector<Phase> steps;
    // A film written to a file is finished at once: DONE is all there is to say.
    if (queued && job.reported == Phase::kUnknown) steps.push_back(Phase::kPending);
    // A job seen only when it was already done has printed: it says so in order.
    if (queued && now.phase == Phase::kDone &&
        PrintJobWatcher::IsLater(Phase::kPrinting, job.reported)) {
      steps.push_back(Phase::kPrinting);
    }
    if (PrintJobWatcher::IsLater(now.phase, Phase::kPending) &&
        PrintJobWatcher::IsLater(now.phase, job.reported)) {
      steps.push_back(now.phase);
    }
    for (Phase step : steps) {
      Event event;
      event.of = Event::Of::kPrintJob;
      event.print_job_uid = job.uid;
      event.event_type = EventTypeOf(step);
      const char* passed = step == Phase::kPending ? "QUEUED" : "NORMAL";
      event.info = {{{0x2000, 0x0050}, job.film_session_label},
                    {{0x2100, 0x0030}, step == now.phase ? now.info : std::string(passed)},
                    {{0x2110, 0x0030}, kPrinterName}};
      if (!send(event)) return false;
      job.reported = step;
    }
  }
  if (follows_printer_ && clock_() >= next_printer_check_) {
    const PrinterStatus now = printer_status_(printer);
    next_printer_check_ = clock_() + kPrinterCheckInterval;
    // The state at the start, or the one last answered, is what the SCU knows.
    const bool changed = printer_status_known_ && !(now == reported_printer_status_);
    reported_printer_status_ = now;
    printer_status_known_ = true;
    if (changed) {
      Event event;
      event.of = Event::Of::kPrinter;
      event.event_type = now.EventType();
      if (now.EventType() != 1) event.info = {{{0x2110, 0x0020}, now.info}};
      if (!send(event)) return false;
    }
  }
  return true;
}

}  // namespace lumaxo
