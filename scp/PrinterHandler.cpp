/*
 * Answers one association's N-GET of the Printer and of Print Job instances, and adds Print Job
 * references to an N-ACTION answer, all through the Association held by reference. GetPrinter and
 * GetPrintJob each build a list of (tag, value) pairs and read the Attribute Identifier List from
 * the command set. AnswerAttributes then copies the requested pairs into the association's data
 * set and picks the status. AddPrintJobs registers one job per chosen film box with the
 * association's events and packs references to them into a sequence. Each method appends to the
 * association's data set, which RequestDispatcher clears before each of these calls.
 */
#include "scp/PrinterHandler.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "config/OutputKind.h"
#include "config/PrintingRule.h"
#include "dicom/DicomStatus.h"
#include "dicom/PrintSopClasses.h"
#include "imaging/FilmBox.h"
#include "platform/Log.h"
#include "scp/PrinterModule.h"

namespace lumaxo {
namespace {

using namespace dicom_status;
using Attribute = std::pair<uint16_t, uint16_t>;

using Phase = PrintJobWatcher::Phase;

// The default case covers every phase other than printing, done and failed, so each of those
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
    // Only the first (0000,1005) element counts: the break below ends the scan once it has been
    // read.
    if (tag == nullptr || tag->group() != 0x0000 || tag->element() != 0x1005) continue;
    const uint8_t* bytes = tag->data();
    // A peer's odd length leaves its last bytes out rather than reading past them.
    const int32_t length = bytes == nullptr ? 0 : tag->length();
    // Each entry is 4 bytes, group then element, each little endian: bytes 10 21 10 00 give
    // (2110,0010). A length of 10 yields two entries, and the last 2 bytes are ignored.
    for (int32_t at = 0; at + 4 <= length; at += 4) {
      wanted.emplace_back(static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8),
                          static_cast<uint16_t>(bytes[at + 2] | bytes[at + 3] << 8));
    }
    break;
  }
  // An empty result means the list was absent or empty, and AnswerAttributes then answers every
  // available attribute.
  return wanted;
}

// Fills `out` with those of `available` (in tag order) that `wanted` names,
// or all of them when `wanted` is empty; 0x0107 when `wanted` names others.
uint16_t AnswerAttributes(const std::vector<std::pair<Attribute, std::string>>& available,
                          const std::vector<Attribute>& wanted, DcmObj& out) {
  uint16_t status = kSuccess;
  // Every wanted tag is checked, so each unknown one gets its own log line even when the others
  // are answered.
  for (const Attribute& tag : wanted) {
    bool known = false;
    for (const auto& entry : available) known = known || entry.first == tag;
    if (!known) {
      // One unknown tag is enough for the warning status, and the known tags are still answered.
      status = kAttributeListWarning;
      char text[16];
      std::snprintf(text, sizeof text, "%04X,%04X", tag.first, tag.second);
      WriteLog(std::string("WARNING, N-GET, attribute not supported: ") + text);
    }
  }
  for (const auto& entry : available) {
    // Output follows the order of `available`, not of `wanted`, and a tag named twice in `wanted`
    // is added only once.
    bool asked = wanted.empty();
    for (const Attribute& tag : wanted) asked = asked || tag == entry.first;
    if (asked) out.AddString(entry.first.first, entry.first.second, entry.second);
  }
  return status;
}

// The printing rule the called AE title selects; none without rules.
std::optional<PrintingRule> RuleOfCalledAE(const Association& association) {
  const ServiceState& state = association.settings.state;
  // Both the rule list and the configuration are needed, because FindRule also takes the
  // configuration's AETIndex.
  if (!state.Rules || !state.Configuration) return std::nullopt;
  return FindRule(association.called_ae_title, *state.Rules, state.Configuration->AETIndex);
}

}  // namespace

std::string PrinterHandler::PrinterOfCalledAE() {
  // Once the film session exists, its printer is used, which is the same printer that
  // HandleNAction prints to.
  if (association_.film_session.Created()) return association_.film_session.Printer();
  const std::optional<PrintingRule> rule = RuleOfCalledAE(association_);
  // An empty name stands for no applicable rule.
  return rule ? rule->Printer : std::string();
}

uint16_t PrinterHandler::GetPrinter() {
  // Without these settings the answer stays what it always was.
  if (!association_.PrinterStatusFromQueue() && !association_.StandardResponses()) {
    // In this mode the identifier list is not read, and the status is success whatever the request
    // asks.
    association_.dataset.AddString(0x2110, 0x0010, "NORMAL");
    association_.dataset.AddString(0x2110, 0x0020, "NORMAL");
    association_.dataset.AddString(0x2110, 0x0030, kPrinterName);
    return kSuccess;
  }
  const std::vector<Attribute> wanted = RequestedAttributes(association_.command);
  // Only PrinterStatusFromQueue queries the output. With StandardResponses alone, status and info
  // keep PrinterStatus's NORMAL defaults.
  const PrinterStatus status = association_.PrinterStatusFromQueue()
                                   ? association_.events.AnswerPrinterStatus(PrinterOfCalledAE())
                                   : PrinterStatus{};
  // The rule's AE title decides which tone file's time DescribePrinter reports. As in
  // PrinterOfCalledAE, the session's own rule wins once the session exists.
  std::string rule_ae;
  if (association_.film_session.Created()) {
    rule_ae = association_.film_session.settings_.rule.AETitle;
  } else if (const std::optional<PrintingRule> rule = RuleOfCalledAE(association_)) {
    rule_ae = rule->AETitle;
  }
  const PrinterDescription printer = DescribePrinter(association_.settings.state, rule_ae);
  // The whole Printer module: SCUs ask for any of it and stop at a status
  // that says some of it is missing.
  const std::vector<std::pair<Attribute, std::string>> available = {
      {{0x0008, 0x0070}, printer.manufacturer},
      {{0x0008, 0x1090}, printer.model_name},
      {{0x0018, 0x1000}, printer.serial_number},
      {{0x0018, 0x1020}, printer.software_versions},
      {{0x0018, 0x1200}, printer.calibration_date},
      {{0x0018, 0x1201}, printer.calibration_time},
      {{0x2110, 0x0010}, status.status},
      {{0x2110, 0x0020}, status.info},
      {{0x2110, 0x0030}, kPrinterName},
  };
  return AnswerAttributes(available, wanted, association_.dataset);
}

void PrinterHandler::AddPrintJob(const FilmBox& film_box, DcmObj& items) {
  // The job is filed under the session's printer. Only a CUPS queue passes the film box's CUPS job
  // id; every other output passes 0.
  const std::string& printer = association_.film_session.Printer();
  const AssociationEvents::PrintJob& job = association_.events.AddPrintJob(
      printer, PrintsOnCupsQueue(printer) ? film_box.cups_job_id_ : 0,
      film_box.settings_.film_session_label);
  if (LogAt(1)) {
    WriteLog("INFO, Print Job " + job.uid + " for film box " + film_box.sop_instance_uid_ +
             ", CUPS job " + std::to_string(job.cups_job));
  }
  // Each item is a Referenced SOP Class / Instance pair that points at the new Print Job.
  DcmObj reference;
  reference.AddString(0x0008, 0x1150, kPrintJobSopClass);
  reference.AddString(0x0008, 0x1155, job.uid);
  DcmTag item;
  // (FFFE,E000) is the sequence item tag, so `items` collects items for the sequence packed below.
  item.PackObj(0xFFFE, 0xE000, reference);
  items.AddTag(std::move(item));
}

void PrinterHandler::AddPrintJobs(bool whole_session, const std::string& film_box_uid) {
  // Without a negotiated Print Job context, HandleNGet never routes to GetPrintJob, so no jobs are
  // created.
  if (association_.print_job_context == 0) return;
  DcmObj items;
  for (const auto& film_box : association_.film_session.film_boxes_) {
    // On the film session every film box gets a job. Otherwise only the box whose UID the N-ACTION
    // named gets one, so an unknown UID adds nothing.
    if (whole_session || film_box->sop_instance_uid_ == film_box_uid) AddPrintJob(*film_box, items);
  }
  // When no box matched, no empty sequence is added to the answer.
  if (items.Count() == 0) return;
  DcmTag sequence;
  sequence.PackObj(0x2100, 0x0500, items);
  association_.dataset.AddTag(std::move(sequence));
}

uint16_t PrinterHandler::GetPrintJob(const std::string& instance_uid) {
  const AssociationEvents::PrintJob* job = association_.events.FindPrintJob(instance_uid);
  if (job == nullptr) {
    WriteLog("ERROR, N-GET, no such Print Job: " + instance_uid);
    // The answer then carries no attributes.
    return kNoSuchObjectInstance;
  }
  const AssociationEvents::JobState state = association_.events.StateOf(*job);
  // Unlike GetPrinter, this answer has no fixed mode: the request's identifier list always filters
  // it.
  const std::vector<std::pair<Attribute, std::string>> available = {
      {{0x2000, 0x0050}, job->film_session_label},
      {{0x2100, 0x0020}, ExecutionStatus(state.phase)},
      {{0x2100, 0x0030}, state.info},
      {{0x2100, 0x0040}, job->creation_date},
      {{0x2100, 0x0050}, job->creation_time},
      {{0x2100, 0x0070}, association_.calling_ae_title},
      {{0x2110, 0x0030}, kPrinterName},
      {{0x2200, 0x0020}, "MED"},
  };
  return AnswerAttributes(available, RequestedAttributes(association_.command),
                          association_.dataset);
}

}  // namespace lumaxo
