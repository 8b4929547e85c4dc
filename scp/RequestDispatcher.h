// The requests of one association, each answered once: reads the request's data
// set, hands it to the handler of its SOP class (film session, film box, image
// box, annotation box, presentation LUT, printer and print job), and writes the
// answer with the status that handler returned, set just before answering.
// Used by the association's thread only.
#ifndef LUMAXO_SCP_REQUESTDISPATCHER_H_
#define LUMAXO_SCP_REQUESTDISPATCHER_H_

#include <cstddef>
#include <cstdint>

#include "scp/Admission.h"
#include "scp/Association.h"
#include "scp/EventReporter.h"
#include "scp/FilmBoxHandler.h"
#include "scp/FilmSessionHandler.h"
#include "scp/ImageBoxHandler.h"
#include "scp/PresentationLutHandler.h"
#include "scp/PrinterHandler.h"

namespace lumaxo {

class RequestDispatcher {
 public:
  // `admission` bounds the films per hour of the calling AE title.
  RequestDispatcher(Association& association, Admission& admission);
  RequestDispatcher(const RequestDispatcher&) = delete;
  RequestDispatcher& operator=(const RequestDispatcher&) = delete;

  // Once the association is accepted: finds the contexts events may go on.
  void Accepted() { reporter_.NoteContexts(); }
  // Before the next request: the events due (EventReporter::WaitForRequest).
  // False when the association is lost.
  bool WaitForRequest() { return reporter_.WaitForRequest(); }
  // Answers the request in the association's command set (`command_field`
  // its Command Field) and returns whether the association goes on: false
  // after a failed answer, a request that ends it, or Association::EndNow.
  bool Dispatch(uint16_t command_field);

 private:
  bool HandleCEcho();
  bool HandleCStore();
  bool HandleNGet();
  bool HandleNSet();
  bool HandleNAction();
  bool HandleNCreate();
  bool HandleNDelete();
  // Whether `films` more films of the calling AE title stay within
  // MaxFilmsPerHour; logs the start (WARNING) and end (INFO) of an episode of
  // refusals.
  bool FilmsAdmitted(size_t films);
  // True (one ERROR line, association ended) when the data set of `request` was
  // lost because the connection ended; false when it arrived (even undecodable).
  bool DataSetLost(const char* request);
  // Reads the data set of the N-CREATE, N-SET or N-ACTION `request` being
  // handled into the association's with `read` (NCreate::ReadRQ ...). True
  // when the request is to be handled, also with what was read of a data set
  // that did not decode; false when the association has ended: the data set
  // was lost (DataSetLost), or the read threw (`exception_line` logged).
  using DataSetReader = bool (*)(const DcmObj& command, PDU_Service& pdu, DcmObj& data);
  bool ReadDataSet(DataSetReader read, const char* request, const char* exception_line);
  // Logs the outcome of a response write; returns `sent`.
  bool AfterResponse(bool sent, const char* failure_line, const char* success_line);

  Association& association_;
  Admission& admission_;
  PresentationLutHandler luts_;
  FilmSessionHandler sessions_;
  FilmBoxHandler film_boxes_;
  ImageBoxHandler image_boxes_;
  PrinterHandler printer_;
  EventReporter reporter_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_REQUESTDISPATCHER_H_
