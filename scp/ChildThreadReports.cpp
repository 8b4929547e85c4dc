// What ChildThread tells the SCU beyond the print objects themselves: the
// printer's real state (N-GET Printer, Printer N-EVENT-REPORT) and the Print
// Job instances of its films (N-ACTION, N-GET, N-EVENT-REPORT).
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "config/OutputKind.h"
#include "config/PrintingRule.h"
#include "dicom/DicomStatus.h"
#include "dicom/PrintSopClasses.h"
#include "imaging/FilmBox.h"
#include "net/IdCounter.h"
#include "net/NEventReport.h"
#include "platform/Log.h"
#include "scp/ChildThread.h"

namespace lumaxo {
namespace {

using namespace dicom_status;
using Attribute = std::pair<uint16_t, uint16_t>;

// The SCU's socket is polled in slices of this many milliseconds, so an event that becomes due
// while the association is idle waits at most about 250 ms before it is sent.
constexpr int kEventPollMs = 250;

using Phase = PrintJobWatcher::Phase;

// Maps the watcher's phase to the Execution Status text of a Print Job; any phase not named here
// answers PENDING.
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

// The tags of an Attribute Identifier List (0000,1005) in the command set,
// which is always little endian; empty when it is absent or empty.
std::vector<Attribute> RequestedAttributes(const DcmObj& command_set) {
  std::vector<Attribute> wanted;
  for (int i = 0; i < command_set.Count(); ++i) {
    const DcmTag* tag = command_set.GetTag(i);
    // Only the first (0000,1005) is read, because the break after the loop stops the search there.
    if (tag == nullptr || tag->group() != 0x0000 || tag->element() != 0x1005) continue;
    const uint8_t* bytes = tag->data();
    // A peer's odd length leaves its last bytes out rather than reading past them.
    const int32_t length = bytes == nullptr ? 0 : tag->length();
    // Each 4-byte entry is a little-endian group followed by a little-endian element. For example,
    // the bytes 10 21 30 00 give (2110,0030), and a length of 10 yields two pairs while its last 2
    // bytes are skipped.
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
  // One unknown tag turns the whole answer into a warning, but the known attributes are still
  // returned.
  uint16_t status = kSuccess;
  for (const Attribute& tag : wanted) {
    bool known = false;
    // A tag named twice in `wanted` is checked, and if unknown logged, once for each time it is
    // named.
    for (const auto& entry : available) known = known || entry.first == tag;
    if (!known) {
      status = kAttributeListWarning;
      char text[16];
      std::snprintf(text, sizeof text, "%04X,%04X", tag.first, tag.second);
      WriteLog(std::string("WARNING, N-GET, attribute not supported: ") + text);
    }
  }
  // The output follows the order of `available`, not the request, and each attribute is added at
  // most once even when the request repeats it.
  for (const auto& entry : available) {
    bool asked = wanted.empty();
    for (const Attribute& tag : wanted) asked = asked || tag == entry.first;
    if (asked) out.AddString(entry.first.first, entry.first.second, entry.second);
  }
  return status;
}

}  // namespace

// False when no configuration is loaded.
bool ChildThread::PrinterStatusFromQueue() const {
  return state_.Configuration && state_.Configuration->PrinterStatusFromQueue;
}

// Once a Film Session exists its printer wins. Before that, the rule matched on the called AE
// title decides, and the result is empty without rules, configuration or a match.
std::string ChildThread::PrinterOfCalledAE() {
  if (film_session_.Created()) return film_session_.Printer();
  if (!state_.Rules || !state_.Configuration) return std::string();
  const std::optional<PrintingRule> rule =
      FindRule(called_ae_title_, *state_.Rules, state_.Configuration->AETIndex);
  return rule ? rule->Printer : std::string();
}

uint16_t ChildThread::GetPrinterAttributes() {
  const std::vector<Attribute> wanted = RequestedAttributes(command_);
  // The status is fetched anew for each N-GET, so it reflects the printer at the time of asking.
  const PrinterStatus status = events_.AnswerPrinterStatus(PrinterOfCalledAE());
  // These are Printer Status, Printer Status Info and Printer Name, listed in ascending tag order
  // as AnswerAttributes expects.
  const std::vector<std::pair<Attribute, std::string>> available = {
      {{0x2110, 0x0010}, status.status},
      {{0x2110, 0x0020}, status.info},
      {{0x2110, 0x0030}, kPrinterName},
  };
  return AnswerAttributes(available, wanted, dataset_);
}

// Records the first accepted context for Print Job and, only when printer status comes from the
// queue, for printer events. A value of 0 means none has been found yet. The Printer SOP Class or
// either print management meta class can carry printer events.
void ChildThread::NoteEventContexts() {
  const bool printer_events = PrinterStatusFromQueue();
  for (const auto& context : pdu_.AcceptedContexts()) {
    const std::string& syntax = context.AbstractSyntax();
    if (syntax == kPrintJobSopClass && print_job_context_ == 0) print_job_context_ = context.ID();
    if (printer_events && printer_event_context_ == 0 &&
        (syntax == kPrinterSopClass || syntax == kBasicGrayscalePrintManagementMeta ||
         syntax == kBasicColorPrintManagementMeta)) {
      printer_event_context_ = context.ID();
    }
  }
  // Printer following is switched on only when a context exists to report it on, so WaitForRequest
  // polls for printer events only then.
  if (printer_event_context_ != 0) events_.FollowPrinter();
}

void ChildThread::AddPrintJob(const FilmBox& film_box, DcmObj& items) {
  const std::string& printer = film_session_.Printer();
  const AssociationEvents::PrintJob& job =
      events_.AddPrintJob(printer, IsFileOutput(OutputOf(printer)) ? 0 : film_box.cups_job_id_,
                          film_box.settings_.film_session_label);
  if (LogAt(1)) {
    WriteLog("INFO, Print Job " + job.uid + " for film box " + film_box.sop_instance_uid_ +
             ", CUPS job " + std::to_string(job.cups_job));
  }
  // Builds one item of Referenced SOP Class and Instance UIDs and appends it to the caller's
  // sequence.
  DcmObj reference;
  reference.AddString(0x0008, 0x1150, kPrintJobSopClass);
  reference.AddString(0x0008, 0x1155, job.uid);
  DcmTag item;
  item.PackObj(0xFFFE, 0xE000, reference);
  items.AddTag(std::move(item));
}

void ChildThread::AddPrintJobs(bool whole_session, const std::string& film_box_uid) {
  // Without an accepted Print Job context, no job is made, because the SCU could neither query nor
  // hear about it.
  if (print_job_context_ == 0) return;
  DcmObj items;
  for (const auto& film_box : film_session_.film_boxes_) {
    if (whole_session || film_box->sop_instance_uid_ == film_box_uid) AddPrintJob(*film_box, items);
  }
  // When no film box matches, for example an unknown UID, the dataset is left without the
  // Referenced Print Job Sequence (2100,0500).
  if (items.Count() == 0) return;
  DcmTag sequence;
  sequence.PackObj(0x2100, 0x0500, items);
  dataset_.AddTag(std::move(sequence));
}

uint16_t ChildThread::GetPrintJobAttributes(const std::string& instance_uid) {
  const AssociationEvents::PrintJob* job = events_.FindPrintJob(instance_uid);
  if (job == nullptr) {
    WriteLog("ERROR, N-GET, no such Print Job: " + instance_uid);
    // An unknown UID answers 0x0112 (No such object instance) and adds nothing to the dataset.
    return kNoSuchObjectInstance;
  }
  // The state is read at request time, so repeated N-GETs follow the job through its phases.
  const AssociationEvents::JobState state = events_.StateOf(*job);
  const std::vector<std::pair<Attribute, std::string>> available = {
      {{0x2000, 0x0050}, job->film_session_label},
      {{0x2100, 0x0020}, ExecutionStatus(state.phase)},
      {{0x2100, 0x0030}, state.info},
      {{0x2100, 0x0040}, job->creation_date},
      {{0x2100, 0x0050}, job->creation_time},
      {{0x2100, 0x0070}, calling_ae_title_},
      {{0x2110, 0x0030}, kPrinterName},
      {{0x2200, 0x0020}, "MED"},
  };
  return AnswerAttributes(available, RequestedAttributes(command_), dataset_);
}

// Print Job events go on the Print Job context, named by the job's UID. Printer events go on the
// printer event context, named by the fixed Printer SOP Instance.
bool ChildThread::SendEvent(const AssociationEvents::Event& event) {
  const bool of_job = event.of == AssociationEvents::Event::Of::kPrintJob;
  const uint8_t context_id = of_job ? print_job_context_ : printer_event_context_;
  const std::string class_uid = of_job ? kPrintJobSopClass : kPrinterSopClass;
  const std::string instance_uid = of_job ? event.print_job_uid : kPrinterSopInstance;
  DcmObj info;
  for (const auto& [tag, value] : event.info) info.AddString(tag.first, tag.second, value);
  // Message IDs come from the shared odd-ID counter, cut to the 16 bits of the field.
  const uint16_t id = static_cast<uint16_t>(NextOddId() & 0xFFFF);
  if (!NEventReport::WriteRQ(pdu_, context_id, class_uid, instance_uid, event.event_type, id,
                             &info)) {
    WriteLog("ERROR, N-EVENT-REPORT not sent, Socket: " + std::to_string(socket_number_));
    return false;
  }
  if (LogAt(1)) {
    WriteLog("INFO, N-EVENT-REPORT " + class_uid + ", " + instance_uid + ", event type " +
             std::to_string(event.event_type) + ", message " + std::to_string(id));
  }
  return true;
}

// When nothing is followed, this returns at once. Otherwise it sends the due events first, then
// polls until a message arrives, the connection drops, following stops or the time-out elapses.
// For example, a 30 s time-out allows about 120 polls of 250 ms. A failed send ends the
// association.
bool ChildThread::WaitForRequest() {
  if (!events_.Follows()) return true;
  const auto send = [this](const AssociationEvents::Event& event) { return SendEvent(event); };
  if (!events_.SendDue(PrinterOfCalledAE(), send)) return false;
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(pdu_.Link().GetSocket().TimeOut());
  while (!pdu_.WaitForMessage(kEventPollMs)) {
    if (!pdu_.IsConnected()) return false;
    if (!events_.SendDue(PrinterOfCalledAE(), send)) return false;
    // Leaving by time-out still returns true, and the caller then reads the next message as usual.
    if (!events_.Follows() || std::chrono::steady_clock::now() >= limit) break;
  }
  return true;
}

bool ChildThread::HandleNEventReportRSP() {
  uint16_t answered = 0;
  uint16_t status = 0;
  if (!NEventReport::ReadRSP(command_, pdu_, &answered, &status)) {
    WriteLog("WARNING, N-EVENT-REPORT response not understood, Socket: " +
             std::to_string(socket_number_));
    // An unreadable response ends the association only when the connection itself is gone.
    return pdu_.IsConnected();
  }
  // A non-success status is only logged, and the event is not sent again.
  if (status != kSuccess) {
    WriteLog("WARNING, N-EVENT-REPORT " + std::to_string(answered) + " answered with status " +
             std::to_string(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, N-EVENT-REPORT " + std::to_string(answered) + " answered");
  }
  return true;
}

}  // namespace lumaxo
