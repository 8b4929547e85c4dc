/*
 * Sends one association's N-EVENT-REPORTs and reads back the SCU's answers, working on state held
 * in the shared Association. NoteContexts must run once the association is accepted, because it
 * sets the Print Job and printer event context IDs that Send chooses between and turns printer
 * following on. WaitForRequest runs before each request: it has AssociationEvents send the events
 * due for the printer PrinterHandler names, then polls the socket until the SCU sends something.
 * HandleResponse reads and logs each N-EVENT-REPORT-RSP.
 */
#include "scp/EventReporter.h"

#include <chrono>
#include <string>

#include "dicom/DicomStatus.h"
#include "dicom/PrintSopClasses.h"
#include "net/IdCounter.h"
#include "net/NEventReport.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

using namespace dicom_status;

// Length of each socket poll while waiting for the SCU, in milliseconds.
constexpr int kEventPollMs = 250;

}  // namespace

// Only the first matching context of each kind is kept, because 0 marks one not yet found. Printer
// events also require printer status to come from the queue.
void EventReporter::NoteContexts() {
  const bool printer_events = association_.PrinterStatusFromQueue();
  for (const auto& context : association_.pdu.AcceptedContexts()) {
    const std::string& syntax = context.AbstractSyntax();
    if (syntax == kPrintJobSopClass && association_.print_job_context == 0) {
      association_.print_job_context = context.ID();
    }
    if (printer_events && association_.printer_event_context == 0 &&
        (syntax == kPrinterSopClass || syntax == kBasicGrayscalePrintManagementMeta ||
         syntax == kBasicColorPrintManagementMeta)) {
      association_.printer_event_context = context.ID();
    }
  }
  // Without a printer event context, printer state is never followed.
  if (association_.printer_event_context != 0) association_.events.FollowPrinter();
}

// The event's kind picks its context, SOP Class and instance: the job's UID for Print Job events,
// the fixed Printer SOP Instance otherwise.
bool EventReporter::Send(const AssociationEvents::Event& event) {
  const bool of_job = event.of == AssociationEvents::Event::Of::kPrintJob;
  const uint8_t context_id =
      of_job ? association_.print_job_context : association_.printer_event_context;
  const std::string class_uid = of_job ? kPrintJobSopClass : kPrinterSopClass;
  const std::string instance_uid = of_job ? event.print_job_uid : kPrinterSopInstance;
  DcmObj info;
  for (const auto& [tag, value] : event.info) info.AddString(tag.first, tag.second, value);
  // The message ID is the next odd ID, cut to the 16-bit field.
  const uint16_t id = static_cast<uint16_t>(NextOddId() & 0xFFFF);
  if (!NEventReport::WriteRQ(association_.pdu, context_id, class_uid, instance_uid,
                             event.event_type, id, &info)) {
    WriteLog("ERROR, N-EVENT-REPORT not sent, Socket: " +
             std::to_string(association_.socket_number));
    return false;
  }
  if (LogAt(1)) {
    WriteLog("INFO, N-EVENT-REPORT " + class_uid + ", " + instance_uid + ", event type " +
             std::to_string(event.event_type) + ", message " + std::to_string(id));
  }
  return true;
}

bool EventReporter::WaitForRequest() {
  if (!association_.events.Follows()) return true;
  const auto send = [this](const AssociationEvents::Event& event) { return Send(event); };
  // Events already due are sent before any waiting, and a failed send returns false.
  if (!association_.events.SendDue(printer_.PrinterOfCalledAE(), send)) return false;
  const auto limit = std::chrono::steady_clock::now() +
                     std::chrono::seconds(association_.pdu.Link().GetSocket().TimeOut());
  // Polls in slices until a message is ready, the connection is lost, following ends or the
  // socket's time-out passes. Leaving by time-out still returns true.
  while (!association_.pdu.WaitForMessage(kEventPollMs)) {
    if (!association_.pdu.IsConnected()) return false;
    if (!association_.events.SendDue(printer_.PrinterOfCalledAE(), send)) return false;
    if (!association_.events.Follows() || std::chrono::steady_clock::now() >= limit) break;
  }
  return true;
}

bool EventReporter::HandleResponse() {
  uint16_t answered = 0;
  uint16_t status = 0;
  if (!NEventReport::ReadRSP(association_.command, association_.pdu, &answered, &status)) {
    WriteLog("WARNING, N-EVENT-REPORT response not understood, Socket: " +
             std::to_string(association_.socket_number));
    // An unreadable response ends the association only when the connection is gone. A non-success
    // status below is only logged.
    return association_.pdu.IsConnected();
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
