/*
 * Routes each DIMSE request of one association to its handler by command field, reads the data set
 * where the request carries one, writes the response, and returns whether the association goes on.
 * The handler objects all share the Association. Film boxes and image boxes also take luts_, and
 * reporter_ takes printer_. Reading goes through ReadDataSet and DataSetLost, which tell a lost
 * connection or a refused data set apart from one that arrived. AfterResponse turns the send
 * result into the return value, and several handlers return false after answering to end the
 * association.
 */
#include "scp/RequestDispatcher.h"

#include <exception>
#include <string>

#include "dicom/DicomStatus.h"
#include "dicom/PrintSopClasses.h"
#include "net/CEcho.h"
#include "net/CStore.h"
#include "net/CommandSet.h"
#include "net/NAction.h"
#include "net/NCreate.h"
#include "net/NDelete.h"
#include "net/NGet.h"
#include "net/NSet.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

using namespace dicom_status;

std::string Dec(int value) { return std::to_string(value); }

}  // namespace

RequestDispatcher::RequestDispatcher(Association& association, Admission& admission)
    : association_(association),
      admission_(admission),
      luts_(association),
      sessions_(association),
      film_boxes_(association, luts_),
      image_boxes_(association, luts_),
      printer_(association),
      reporter_(association, printer_) {}

// Each case returns its handler's verdict, and any command not listed is logged and returns false.
bool RequestDispatcher::Dispatch(uint16_t command_field) {
  switch (command_field) {
    case command::kCStoreRQ:
      return HandleCStore();
    case command::kCEchoRQ:
      return HandleCEcho();
    case command::kNGetRQ:
      return HandleNGet();
    case command::kNSetRQ:
      return HandleNSet();
    case command::kNActionRQ:
      return HandleNAction();
    case command::kNCreateRQ:
      return HandleNCreate();
    case command::kNDeleteRQ:
      return HandleNDelete();
    case command::kNEventReportRSP:
      // Only an association that can have been sent events expects answers.
      if (association_.print_job_context != 0 || association_.printer_event_context != 0) {
        return reporter_.HandleResponse();
      }
      // An event response on an association that has neither event context is treated like an
      // unknown command.
      WriteLog("WARNING, Service Not Implemented");
      return false;
    default:
      WriteLog("WARNING, Service Not Implemented");
      return false;
  }
}

bool RequestDispatcher::HandleCEcho() {
  if (LogAt(1)) WriteLog("C-ECHO");
  const std::string number = Dec(association_.socket_number);
  // An unreadable echo request is logged and keeps the association open, with no answer sent.
  if (!CEcho::ReadRQ(association_.command)) {
    WriteLog("ERROR: Echo RQ: Failed!, Socket: " + number);
    return true;
  }
  // Failing to send the echo answer, though, returns false.
  if (!CEcho::WriteRSP(association_.pdu, association_.command)) {
    WriteLog("ERROR: Echo RSP: Failed!, Socket: " + number);
    return false;
  }
  if (LogAt(1)) WriteLog("INFO, Echo RSP: Ok!, Socket: " + number);
  return true;
}

bool RequestDispatcher::HandleCStore() {
  if (LogAt(1)) WriteLog("C-STORE");
  // The stored object is acknowledged and not kept.
  DcmObj received;
  uint16_t status = kSuccess;
  // On a read failure the kind of refusal decides the outcome. A memory-budget refusal or the
  // element cap is answered with kOutOfResources.
  if (!CStore::ReadRQ(association_.command, association_.pdu, &received)) {
    // Beyond the memory budget or the element cap (logged where it was
    // dropped) the object is refused, and the association goes on.
    if (association_.pdu.Refusal() != PDataTF::Refusal::kBudget &&
        !association_.TooManyElements()) {
      // Any other read failure leaves the decision to DataSetLost alone, and no response is
      // written on this path.
      return !DataSetLost("C-STORE");
    }
    status = kOutOfResources;
  }
  if (!CStore::WriteRSP(association_.pdu, &association_.command, status)) {
    WriteLog("ERROR: Store RSP: Failed! " + Dec(association_.socket_number));
    return false;
  }
  return true;
}

bool RequestDispatcher::HandleNGet() {
  if (LogAt(1)) WriteLog("N-GET");
  // (0000,0003) and (0000,1001) are the Requested SOP Class and Instance UIDs, read before ReadRQ.
  const std::string class_uid = association_.command.GetString(0x0000, 0x0003);
  const std::string instance_uid = association_.command.GetString(0x0000, 0x1001);
  // Only checks the command field, which chose this handler.
  NGet::ReadRQ(association_.command);
  // The data set is cleared before the call because GetPrinter and GetPrintJob add to it, and
  // cleared again after sending so nothing carries into the next answer.
  association_.dataset.Clear();
  // The Print Job class is served only when its context was negotiated. Any other class, unknown
  // ones included, gets the Printer's answer.
  const uint16_t status = association_.print_job_context != 0 && class_uid == kPrintJobSopClass
                              ? printer_.GetPrintJob(instance_uid)
                              : printer_.GetPrinter();
  const bool sent = NGet::WriteRSP(association_.pdu, association_.command, &association_.dataset,
                                   instance_uid, class_uid, status);
  association_.dataset.Clear();
  return AfterResponse(sent, "ERROR, Failed N-GET", "INFO, Successful N-GET");
}

bool RequestDispatcher::HandleNCreate() {
  // N-CREATE names its class and instance in the Affected UIDs (0000,0002) and (0000,1000), not in
  // the Requested ones.
  const std::string class_uid = association_.command.GetString(0x0000, 0x0002);
  std::string instance_uid = association_.command.GetString(0x0000, 0x1000);
  if (LogAt(1)) WriteLog("N-CREATE: " + class_uid + ", " + instance_uid);
  // A false result from ReadDataSet means the association has already ended, so no answer is sent.
  if (!ReadDataSet(&NCreate::ReadRQ, "N-CREATE", "ERROR: Exception Read Create RQ")) return false;
  uint16_t status = kSuccess;
  // A data set cut off at the element cap creates nothing and is answered with
  // kResourceLimitation.
  if (association_.TooManyElements()) {
    status = kResourceLimitation;
  } else if (class_uid == kBasicFilmSessionSopClass) {
    status = sessions_.Create(instance_uid);
    // The session handler may close the association itself, and then no response is written.
    if (association_.closed_by_handler) return false;
  } else if (class_uid == kBasicFilmBoxSopClass) {
    status = film_boxes_.Create(instance_uid);
  } else if (class_uid == kPresentationLutSopClass && association_.PresentationLutsOn()) {
    status = luts_.Create(instance_uid);
  } else {
    // Nothing is created for any other class (a Presentation LUT too while
    // they are not enabled): the SCU must not take its own data set, sent
    // back, for an instance that exists.
    status = kSopClassNotSupported;
    WriteLog("ERROR, N-CREATE, SOP Class not supported: " + class_uid);
    association_.dataset.Clear();
  }
  // Whatever the handler left in the data set is sent back with the response.
  const bool sent = NCreate::WriteRSP(association_.pdu, association_.command, &association_.dataset,
                                      instance_uid, class_uid, status);
  association_.dataset.Clear();
  return AfterResponse(sent, "ERROR, Failed RSP Write", "INFO, Succesful RSP Write");
}

bool RequestDispatcher::HandleNSet() {
  const std::string class_uid = association_.command.GetString(0x0000, 0x0003);
  const std::string instance_uid = association_.command.GetString(0x0000, 0x1001);
  if (LogAt(1)) WriteLog("N-SET: " + class_uid + ", " + instance_uid);
  if (!ReadDataSet(&NSet::ReadRQ, "N-SET", "ERROR: Exception Read Set RQ")) return false;
  if (association_.pdu.Refusal() != PDataTF::Refusal::kNone) {
    // Dropped as it arrived (logged): too large for any film, or beyond the
    // memory budget. The SCU is told, and the association ends after the answer.
    const uint16_t status = association_.pdu.Refusal() == PDataTF::Refusal::kTooLarge
                                ? kInvalidAttributeValue
                            : association_.TooManyElements() ? kResourceLimitation
                                                             : kProcessingFailure;
    WriteLog("ERROR: Set Image Box: " + Dec(status));
    association_.dataset.Clear();
    const bool sent = NSet::WriteRSP(association_.pdu, association_.command, &association_.dataset,
                                     instance_uid, class_uid, status);
    AfterResponse(sent, "ERROR, Failed RSP Write", "INFO, Succesful RSP Write");
    // The association ends even when this answer was sent.
    return false;
  }
  uint16_t status = kSuccess;
  bool go_on = true;
  if (class_uid == kBasicFilmSessionSopClass) {
    WriteLog("WARNING, Film Session SET not supported");
    // The request's attributes are ignored, and only with standard responses is the SCU told so by
    // a warning status.
    if (association_.StandardResponses()) status = kAttributeListWarning;
  } else if (class_uid == kBasicGrayscaleImageBoxSopClass ||
             class_uid == kBasicColorImageBoxSopClass) {
    status = image_boxes_.Set(instance_uid);
    go_on = status == kSuccess;  // a failed image box ends the association after the answer
  } else if (class_uid == kBasicAnnotationBoxSopClass && association_.AnnotationsOn()) {
    status = film_boxes_.SetAnnotationBox(instance_uid);
  } else if (class_uid == kBasicFilmBoxSopClass) {
    status = film_boxes_.Set(instance_uid);
  } else {
    status = kSopClassNotSupported;
    WriteLog("ERROR, N-SET, SOP Class not supported: " + class_uid);
  }
  // N-SET answers always go out with an empty data set.
  association_.dataset.Clear();
  const bool sent = NSet::WriteRSP(association_.pdu, association_.command, &association_.dataset,
                                   instance_uid, class_uid, status);
  // A sent answer still ends the association when the image box failed.
  return AfterResponse(sent, "ERROR, Failed RSP Write", "INFO, Succesful RSP Write") && go_on;
}

bool RequestDispatcher::HandleNAction() {
  const std::string class_uid = association_.command.GetString(0x0000, 0x0003);
  const std::string instance_uid = association_.command.GetString(0x0000, 0x1001);
  if (LogAt(1)) WriteLog("N-ACTION: " + class_uid + ", " + instance_uid);
  if (!ReadDataSet(&NAction::ReadRQ, "N-ACTION", "ERROR: Exception Read Action RQ")) return false;
  // The checks run in a fixed order: element cap, class, existing session, non-empty session
  // (standard responses only), printer, then film rate. Only when every check passes is the print
  // run.
  const std::string& printer = association_.film_session.Printer();
  const bool session_class = class_uid == kBasicFilmSessionSopClass;
  const bool film_box_class = class_uid == kBasicFilmBoxSopClass;
  uint16_t status = kSuccess;
  if (association_.TooManyElements()) {
    status = kResourceLimitation;
  } else if (!session_class && !film_box_class) {
    status = kSopClassNotSupported;
    WriteLog("ERROR, N-ACTION, SOP Class not supported: " + class_uid);
  } else if (!association_.film_session.Created()) {
    status = kNoSuchObjectInstance;
    WriteLog("ERROR, N-ACTION, no Film Session, " + Dec(status));
  } else if (session_class && association_.StandardResponses() &&
             association_.film_session.film_boxes_.empty()) {
    status = kFilmSessionWithoutFilmBox;
    WriteLog("ERROR, N-ACTION, Film Session without Film Box, " + Dec(status));
  } else if (printer.empty()) {
    WriteLog("ERROR, There are no printers defined!");
    status = kPrintFailure;
  } else if (!FilmsAdmitted(session_class ? association_.film_session.film_boxes_.size() : 1)) {
    status = kResourceLimitation;
  } else {
    WriteLog("INFO, NACTION, PrinterName: " + printer);
    status = session_class ? sessions_.Print(instance_uid) : film_boxes_.Print(instance_uid);
  }
  // The data set is cleared before AddPrintJobs, so the answer holds at most the Referenced Print
  // Job Sequence.
  association_.dataset.Clear();
  // A warning comes with a film printed all the same.
  if (status == kSuccess || (status & 0xF000) == 0xB000) {
    // The mask keeps the top hex digit: 0xB603 & 0xF000 is 0xB000, so jobs are added, while 0xC000
    // gives 0xC000 and adds none.
    printer_.AddPrintJobs(session_class, instance_uid);
  }
  const bool sent = NAction::WriteRSP(association_.pdu, association_.command, &association_.dataset,
                                      instance_uid, class_uid, status, 1);
  return AfterResponse(sent, "Failed RSP Write", "INFO, Succesful RSP Write");
}

bool RequestDispatcher::FilmsAdmitted(size_t films) {
  // Without a configuration, 0 is passed as the limit.
  const int max = association_.settings.state.Configuration
                      ? association_.settings.state.Configuration->MaxFilmsPerHour
                      : 0;
  const FilmRateLimit::Decision decision = admission_.FilmsPerHour().Admit(
      association_.calling_ae_title, films, max, FilmRateLimit::Clock::now());
  // Only the start of a refusal episode and a non-zero refused_before are logged, not each refused
  // film.
  if (decision.episode_starts) {
    WriteLog("WARNING, N-ACTION, " + association_.calling_ae_title + " at " +
             association_.peer_address + " printed " +
             Dec(static_cast<int>(decision.in_last_hour)) + " films in the last hour, " +
             "MaxFilmsPerHour=" + Dec(max) + ": its prints are refused (0x0213) until the hour " +
             "allows more");
  } else if (decision.refused_before > 0) {
    WriteLog("INFO, N-ACTION, " + association_.calling_ae_title + " prints again after " +
             Dec(static_cast<int>(decision.refused_before)) + " refused by MaxFilmsPerHour");
  }
  return decision.admitted;
}

bool RequestDispatcher::HandleNDelete() {
  if (LogAt(1)) WriteLog("N-DELETE");
  const std::string class_uid = association_.command.GetString(0x0000, 0x0003);
  const std::string instance_uid = association_.command.GetString(0x0000, 0x1001);
  // Only checks the command field, which chose this handler.
  NDelete::ReadRQ(association_.command);
  uint16_t status = kSuccess;
  // A Presentation LUT is deleted only while LUTs are enabled, the same condition N-CREATE uses.
  if (class_uid == kBasicFilmSessionSopClass) {
    status = sessions_.Delete(instance_uid);
  } else if (class_uid == kBasicFilmBoxSopClass) {
    status = film_boxes_.Delete(instance_uid);
  } else if (class_uid == kPresentationLutSopClass && association_.PresentationLutsOn()) {
    status = luts_.Delete(instance_uid);
  } else {
    status = kSopClassNotSupported;
    WriteLog("ERROR, N-DELETE, SOP Class not supported: " + class_uid);
  }
  // The data set is cleared although N-DELETE sends none, so nothing left over reaches a later
  // answer.
  association_.dataset.Clear();
  const bool sent =
      NDelete::WriteRSP(association_.pdu, association_.command, instance_uid, class_uid, status);
  return AfterResponse(sent, "ERROR, Failed RSP Write", "INFO, Succesful RSP Write");
}

bool RequestDispatcher::ReadDataSet(DataSetReader read, const char* request,
                                    const char* exception_line) {
  try {
    // A data set that arrived but did not decode is handled with what was read
    // (the abort already sent makes the answer fail); one lost with the
    // connection is not handled at all.
    return read(association_.command, association_.pdu, association_.dataset) ||
           !DataSetLost(request);
  } catch (const std::exception&) {
    // Any exception while decoding ends the association at once, without an answer.
    WriteLog(exception_line);
    association_.EndNow();
    return false;
  }
}

// Returns true when the request must not be handled, in which case the association has already
// been ended. Returns false when the handler should go on with what was read.
bool RequestDispatcher::DataSetLost(const char* request) {
  // Dropped for its element count (logged): the handler answers with a failure.
  if (association_.TooManyElements()) return false;
  if (association_.pdu.Refusal() != PDataTF::Refusal::kNone && std::string(request) != "N-SET") {
    // Only an image box may be answered without its data set; other requests
    // would be handled as if they had asked for nothing.
    WriteLog(std::string("ERROR, ChildThread::Execute, ") + request +
             " data set dropped; the association is aborted, Socket: " +
             Dec(association_.socket_number));
    association_.pdu.Abort();
    association_.EndNow();
    return true;
  }
  // With no refusal and a live connection, the data set failed to decode and the handler still
  // runs.
  if (!association_.pdu.ConnectionLost()) return false;
  const Socket::ReadEnd end = association_.pdu.ConnectionEnd();
  std::string why = end == Socket::ReadEnd::kPeerClosed ? "closed by the peer"
                    : end == Socket::ReadEnd::kTimedOut ? "timed out"
                                                        : "a socket error";
  WriteLog(std::string("ERROR, ChildThread::Execute, ") + request + " data set from " +
           association_.calling_ae_title + " at " + association_.peer_address +
           " lost with the connection (" + why +
           "); the request is not handled, Socket: " + Dec(association_.socket_number));
  association_.dataset.Clear();
  association_.EndNow();  // nothing left to release: only what the association built
  return true;
}

// Returns `sent` unchanged. The failure line is always logged, and the success line only when
// LogAt(1) holds.
bool RequestDispatcher::AfterResponse(bool sent, const char* failure_line,
                                      const char* success_line) {
  if (!sent) {
    WriteLog(failure_line);
  } else if (LogAt(1)) {
    WriteLog(success_line);
  }
  return sent;
}

}  // namespace lumaxo
