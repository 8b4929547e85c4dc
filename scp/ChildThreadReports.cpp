// What ChildThread tells the SCU beyond the print objects themselves: the
// printer's real state (N-GET Printer, Printer N-EVENT-REPORT) and the Print
// Job instances of its films (N-ACTION, N-GET, N-EVENT-REPORT).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "config/PrintingRule.h"
#include "dicom/DicomStatus.h"
#include "dicom/Uid.h"
#include "imaging/FilmBox.h"
#include "net/IdCounter.h"
#include "net/NEventReport.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "scp/ChildThread.h"

namespace lumaxo {
namespace {

using namespace dicom_status;
using Attribute = std::pair<uint16_t, uint16_t>;

constexpr char kPrinterName[] = "VelkoraSoft Lumaxo";
constexpr char kPrinterClass[] = "1.2.840.10008.5.1.1.16";
constexpr char kPrinterInstance[] = "1.2.840.10008.5.1.1.17";
constexpr char kPrintJobClass[] = "1.2.840.10008.5.1.1.14";
constexpr char kGreyMeta[] = "1.2.840.10008.5.1.1.9";
constexpr char kColourMeta[] = "1.2.840.10008.5.1.1.18";

// An association prints at most this many films whose jobs it follows; older
// finished ones are forgotten first.
constexpr size_t kMaxPrintJobs = 256;
constexpr auto kPrinterCheckInterval = std::chrono::seconds(5);
constexpr int kEventPollMs = 250;

using Phase = PrintJobWatcher::Phase;

// A Print Job UID: the root, the start time of the process and its id, and a
// process-wide count, so that no two films ever share one.
std::string NewPrintJobUid() {
  static std::atomic<uint32_t> counter{0};
  static const std::string prefix = [] {
    const std::tm now = LocalNow();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &now);
    return std::string(kUidRoot) + ".14." + stamp + "." + std::to_string(getpid()) + ".";
  }();
  return prefix + std::to_string(++counter);
}

bool IsFileOutput(const std::string& printer) {
  return printer == "PDF" || printer == "JPEG" || printer == "PACS" || printer == "DICOM";
}

const char* ExecutionStatus(Phase phase) {
  switch (phase) {
    case Phase::kPrinting:
      return "PRINTING";
    case Phase::kDone:
      return "DONE";
    case Phase::kFailed:
      return "FAILURE";
    default:
      return "PENDING";
  }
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

int Order(Phase phase) {
  return phase == Phase::kUnknown    ? 0
         : phase == Phase::kPending  ? 1
         : phase == Phase::kPrinting ? 2
                                     : 3;
}

// The tags of an Attribute Identifier List (0000,1005) in the command set,
// which is always little endian; empty when it is absent or empty.
std::vector<Attribute> RequestedAttributes(const DcmObj& command_set) {
  std::vector<Attribute> wanted;
  for (int i = 0; i < command_set.Count(); ++i) {
    const DcmTag* tag = command_set.GetTag(i);
    if (tag == nullptr || tag->group() != 0x0000 || tag->element() != 0x1005) continue;
    const uint8_t* bytes = tag->data();
    // A peer's odd length leaves its last bytes out rather than reading past them.
    const int32_t length = bytes == nullptr ? 0 : tag->length();
    for (int32_t at = 0; at + 4 <= length; at += 4) {
      wanted.emplace_back(static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8),
                          static_cast<uint16_t>(bytes[at + 2] | bytes[at + 3] << 8));
    }
    break;
  }
  return wanted;
}

// Fills `out` with those of `available` (in tag order) that `wanted` names,
// or all of them when `wanted` is empty; 0x0107 when `wanted` names others.
uint16_t AnswerAttributes(const std::vector<std::pair<Attribute, std::string>>& available,
                          const std::vector<Attribute>& wanted, DcmObj& out) {
  uint16_t status = kSuccess;
  for (const Attribute& tag : wanted) {
    bool known = false;
    for (const auto& entry : available) known = known || entry.first == tag;
    if (!known) {
      status = kAttributeListWarning;
      char text[16];
      std::snprintf(text, sizeof text, "%04X,%04X", tag.first, tag.second);
      WriteLog(std::string("WARNING, N-GET, attribute not supported: ") + text);
    }
  }
  for (const auto& entry : available) {
    bool asked = wanted.empty();
    for (const Attribute& tag : wanted) asked = asked || tag == entry.first;
    if (asked) out.AddString(entry.first.first, entry.first.second, entry.second);
  }
  return status;
}

}  // namespace

bool ChildThread::PrinterStatusFromQueue() const {
  return state_.Configuration && state_.Configuration->PrinterStatusFromQueue;
}

std::string ChildThread::PrinterOfCalledAE() {
  if (film_session_.Created()) return film_session_.Printer();
  if (!state_.Rules || !state_.Configuration) return std::string();
  const std::optional<PrintingRule> rule =
      FindRule(called_ae_title_, *state_.Rules, state_.Configuration->AETIndex);
  return rule ? rule->Printer : std::string();
}

uint16_t ChildThread::GetPrinterAttributes() {
  const std::vector<Attribute> wanted = RequestedAttributes(command_);
  reported_printer_status_ = CurrentPrinterStatus(PrinterOfCalledAE(), *state_.Configuration);
  printer_status_known_ = true;
  const std::vector<std::pair<Attribute, std::string>> available = {
      {{0x2110, 0x0010}, reported_printer_status_.status},
      {{0x2110, 0x0020}, reported_printer_status_.info},
      {{0x2110, 0x0030}, kPrinterName},
  };
  return AnswerAttributes(available, wanted, dataset_);
}

void ChildThread::NoteEventContexts() {
  const bool printer_events = PrinterStatusFromQueue();
  for (const auto& context : pdu_.AcceptedContexts()) {
    const std::string& syntax = context.AbstractSyntax();
    if (syntax == kPrintJobClass && print_job_context_ == 0) print_job_context_ = context.ID();
    if (printer_events && printer_event_context_ == 0 &&
        (syntax == kPrinterClass || syntax == kGreyMeta || syntax == kColourMeta)) {
      printer_event_context_ = context.ID();
    }
  }
}

void ChildThread::AddPrintJob(const FilmBox& film_box, DcmObj& items) {
  if (print_jobs_.size() >= kMaxPrintJobs) {
    for (auto it = print_jobs_.begin(); it != print_jobs_.end(); ++it) {
      if (Order(it->reported) == 3) {
        print_jobs_.erase(it);
        break;
      }
    }
    if (print_jobs_.size() >= kMaxPrintJobs) print_jobs_.erase(print_jobs_.begin());
  }
  PrintJob job;
  job.uid = NewPrintJobUid();
  job.printer = film_session_.Printer();
  job.cups_job = IsFileOutput(job.printer) ? 0 : film_box.cups_job_id_;
  job.film_session_label = film_box.settings_.film_session_label;
  const std::tm now = LocalNow();
  job.creation_date = DicomDate(now);
  job.creation_time = DicomTime(now);
  if (LogAt(1)) {
    WriteLog("INFO, Print Job " + job.uid + " for film box " + film_box.sop_instance_uid_ +
             ", CUPS job " + std::to_string(job.cups_job));
  }
  DcmObj reference;
  reference.AddString(0x0008, 0x1150, kPrintJobClass);
  reference.AddString(0x0008, 0x1155, job.uid);
  DcmTag item;
  item.PackObj(0xFFFE, 0xE000, reference);
  items.AddTag(std::move(item));
  print_jobs_.push_back(std::move(job));
}

void ChildThread::AddPrintJobs(bool whole_session, const std::string& film_box_uid) {
  if (print_job_context_ == 0) return;
  DcmObj items;
  for (const auto& film_box : film_session_.film_boxes_) {
    if (whole_session || film_box->sop_instance_uid_ == film_box_uid) AddPrintJob(*film_box, items);
  }
  if (items.Count() == 0) return;
  DcmTag sequence;
  sequence.PackObj(0x2100, 0x0500, items);
  dataset_.AddTag(std::move(sequence));
}

std::pair<Phase, std::string> ChildThread::PhaseOf(const PrintJob& job) {
  if (job.cups_job == 0) return {Phase::kDone, "NORMAL"};
  const PrintJobWatcher::Progress progress = PrintJobWatcher::ProgressOf(job.printer, job.cups_job);
  switch (progress.phase) {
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
      const PrinterStatus printer = CurrentPrinterStatus(job.printer, *state_.Configuration);
      return {Phase::kFailed, printer.status == "NORMAL" ? "CHECK PRINTER" : printer.info};
    }
  }
  return {Phase::kPending, "QUEUED"};
}

uint16_t ChildThread::GetPrintJobAttributes(const std::string& instance_uid) {
  for (const PrintJob& job : print_jobs_) {
    if (job.uid != instance_uid) continue;
    const auto [phase, info] = PhaseOf(job);
    const std::vector<std::pair<Attribute, std::string>> available = {
        {{0x2000, 0x0050}, job.film_session_label},
        {{0x2100, 0x0020}, ExecutionStatus(phase)},
        {{0x2100, 0x0030}, info},
        {{0x2100, 0x0040}, job.creation_date},
        {{0x2100, 0x0050}, job.creation_time},
        {{0x2100, 0x0070}, calling_ae_title_},
        {{0x2110, 0x0030}, kPrinterName},
        {{0x2200, 0x0020}, "MED"},
    };
    return AnswerAttributes(available, RequestedAttributes(command_), dataset_);
  }
  WriteLog("ERROR, N-GET, no such Print Job: " + instance_uid);
  return kNoSuchObjectInstance;
}

bool ChildThread::FollowsEvents() const {
  if (printer_event_context_ != 0) return true;
  for (const PrintJob& job : print_jobs_) {
    if (Order(job.reported) < 3) return true;
  }
  return false;
}

bool ChildThread::SendEvent(uint8_t context_id, const std::string& class_uid,
                            const std::string& instance_uid, uint16_t event_type, DcmObj& info) {
  const uint16_t id = static_cast<uint16_t>(NextOddId() & 0xFFFF);
  if (!NEventReport::WriteRQ(pdu_, context_id, class_uid, instance_uid, event_type, id, &info)) {
    WriteLog("ERROR, N-EVENT-REPORT not sent, Socket: " + std::to_string(socket_number_));
    return false;
  }
  if (LogAt(1)) {
    WriteLog("INFO, N-EVENT-REPORT " + class_uid + ", " + instance_uid + ", event type " +
             std::to_string(event_type) + ", message " + std::to_string(id));
  }
  return true;
}

bool ChildThread::SendDueEvents() {
  for (PrintJob& job : print_jobs_) {
    if (Order(job.reported) == 3) continue;
    const auto [phase, info] = PhaseOf(job);
    std::vector<Phase> steps;
    // A film written to a file is finished at once: DONE is all there is to say.
    if (Order(job.reported) < 1 && job.cups_job != 0) steps.push_back(Phase::kPending);
    // A job seen only when it was already done has printed: it says so in order.
    if (phase == Phase::kDone && Order(job.reported) < 2 && job.cups_job != 0) {
      steps.push_back(Phase::kPrinting);
    }
    if (Order(phase) > 1 && Order(phase) > Order(job.reported)) steps.push_back(phase);
    for (Phase step : steps) {
      DcmObj event_info;
      event_info.AddString(0x2000, 0x0050, job.film_session_label);
      const char* passed = step == Phase::kPending ? "QUEUED" : "NORMAL";
      event_info.AddString(0x2100, 0x0030, step == phase ? info : std::string(passed));
      event_info.AddString(0x2110, 0x0030, kPrinterName);
      if (!SendEvent(print_job_context_, kPrintJobClass, job.uid, EventTypeOf(step), event_info)) {
        return false;
      }
      job.reported = step;
    }
  }
  if (printer_event_context_ != 0 && std::chrono::steady_clock::now() >= next_printer_check_) {
    const PrinterStatus now = CurrentPrinterStatus(PrinterOfCalledAE(), *state_.Configuration);
    next_printer_check_ = std::chrono::steady_clock::now() + kPrinterCheckInterval;
    // The state at the start, or the one last answered, is what the SCU knows.
    const bool changed = printer_status_known_ && !(now == reported_printer_status_);
    reported_printer_status_ = now;
    printer_status_known_ = true;
    if (changed) {
      DcmObj event_info;
      if (now.EventType() != 1) event_info.AddString(0x2110, 0x0020, now.info);
      if (!SendEvent(printer_event_context_, kPrinterClass, kPrinterInstance, now.EventType(),
                     event_info)) {
        return false;
      }
    }
  }
  return true;
}

bool ChildThread::WaitForRequest() {
  if (!FollowsEvents()) return true;
  if (!SendDueEvents()) return false;
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(pdu_.Link().GetSocket().TimeOut());
  while (!pdu_.WaitForMessage(kEventPollMs)) {
    if (!pdu_.IsConnected()) return false;
    if (!SendDueEvents()) return false;
    if (!FollowsEvents() || std::chrono::steady_clock::now() >= limit) break;
  }
  return true;
}

bool ChildThread::HandleNEventReportRSP() {
  uint16_t answered = 0;
  uint16_t status = 0;
  if (!NEventReport::ReadRSP(command_, pdu_, &answered, &status)) {
    WriteLog("WARNING, N-EVENT-REPORT response not understood, Socket: " +
             std::to_string(socket_number_));
    return pdu_.IsConnected();
  }
  if (status != kSuccess) {
    WriteLog("WARNING, N-EVENT-REPORT " + std::to_string(answered) + " answered with status " +
             std::to_string(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, N-EVENT-REPORT " + std::to_string(answered) + " answered");
  }
  return true;
}

}  // namespace lumaxo
