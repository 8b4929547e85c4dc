// One association of the print SCP, served on a thread of its own from the
// association request to the closing of the socket: negotiation, the message
// loop with the print management handlers, and the release of everything the
// association built.
//
// Everything here belongs to the association's thread; the configuration, rule
// list and paper table are a read-only snapshot taken when the association
// starts (kept alive by it even if the service stops meanwhile).
#ifndef LUMAXO_SCP_CHILDTHREAD_H_
#define LUMAXO_SCP_CHILDTHREAD_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config/ServiceState.h"
#include "dicom/DcmObj.h"
#include "imaging/FilmSession.h"
#include "imaging/PresentationLUT.h"
#include "net/PDU_Service.h"
#include "net/TlsContext.h"
#include "output/JobHistory.h"
#include "scp/AssociationEvents.h"
#include "scp/StoredPrintRecorder.h"

namespace lumaxo {

class ChildThread {
 public:
  // Starts a thread that serves the accepted connection `fd` (owned from now on;
  // it is also the association number) from `peer_address`, with `state`: the
  // configuration, rules and paper table the association keeps to its end (a
  // reload meanwhile does not change them). The thread frees itself when it
  // ends. When no thread can be started the connection is closed and the
  // failure logged. Any connected stream socket will do, a socket pair too.
  // With `tls` the connection begins with a TLS handshake, under the same
  // deadline as the association request; a failed one is one WARNING line
  // (peer address and reason) and the connection is closed.
  static void Start(int fd, const std::string& peer_address, ServiceState state,
                    std::shared_ptr<const TlsContext> tls = nullptr);

  // How long the thread waits at most after an association ends, for the peer
  // to close first, before its last log lines (5000 ms in the service).
  static void SetEndWaitForTesting(std::chrono::milliseconds wait);

  // The read time-out of accepted connections (120 s in the service).
  static void SetReadTimeOutForTesting(uint32_t seconds);

  // Association threads running now (started and not yet ended). Thread-safe.
  static long LiveCount();
  // Of those, the ones serving a connection from `peer_address`. Thread-safe.
  static long LiveCountFrom(const std::string& peer_address);

  // How long a peer has, from the start of its thread, to complete its
  // association request: this or the read time-out, whichever is shorter.
  static constexpr uint32_t kNegotiationSeconds = 30;

  ChildThread(const ChildThread&) = delete;
  ChildThread& operator=(const ChildThread&) = delete;

 private:
  ChildThread(int fd, std::string peer_address, ServiceState state,
              std::shared_ptr<const TlsContext> tls);
  ~ChildThread();

  void Execute();
  void EndAssociationNow();
  // Reads the association request and decides on it: true once the
  // association is accepted and counted.
  bool Negotiate(const std::string& number);
  // True (one ERROR line, association ended) when the data set of `request` was
  // lost because the connection ended; false when it arrived (even undecodable).
  bool DataSetLost(const char* request);
  // The last data set read was dropped for holding more than
  // kMaxElementsPerDataSet elements (logged): its request is answered with a
  // failure status and not handled.
  bool TooManyElements() const;
  // Reads the data set of the N-CREATE, N-SET or N-ACTION `request` being
  // handled into dataset_ with `read` (NCreate::ReadRQ ...). True when the
  // request is to be handled, also with what was read of a data set that did
  // not decode; false when the association has ended: the data set was lost
  // (DataSetLost), or the read threw (`exception_line` logged).
  using DataSetReader = bool (*)(const DcmObj& command, PDU_Service& pdu, DcmObj& data);
  bool ReadDataSet(DataSetReader read, const char* request, const char* exception_line);
  // With the "ACCESS" settings: true when `request` may be served; otherwise
  // answers it with A-ASSOCIATE-RJ (rejected-permanent, service-user, calling
  // or called AE title not recognized), logs one WARNING and returns false.
  bool AccessAllowed(const AAssociateRQ& request, const std::string& number);
  // Takes one of the peer address's MaxPerAddress admissions; false when all
  // are held by associations of that address now being served.
  bool AdmitFromPeer();
  // Gives the admission back (nothing when none is held). Idempotent.
  void EndAdmission();
  // Whether `films` more films of the calling AE title stay within
  // MaxFilmsPerHour; logs the start (WARNING) and end (INFO) of an episode of
  // refusals.
  bool FilmsAdmitted(size_t films);
  // Logs why the message loop found the connection gone, if it did.
  void LogConnectionEnd(const std::string& number);
  // Gives the job history one row for an association that printed nothing
  // and did not end in a release: refused, aborted or lost.
  void RecordAssociationEnd();

  // Each handler answers one request and returns whether the association goes
  // on: false after a failed answer, a request that ends it, or
  // EndAssociationNow.
  bool Dispatch(uint16_t command_field);
  bool HandleCEcho();
  bool HandleCStore();
  bool HandleNGet();
  bool HandleNSet();
  bool HandleNAction();
  bool HandleNCreate();
  bool HandleNDelete();
  bool HandleNEventReportRSP();

  // The steps of the handlers: each logs its outcome and returns the DICOM
  // status of the answer (dicom/DicomStatus.h). The Create steps set an empty
  // `instance_uid` to the UID they made.
  uint16_t CreateFilmSession(std::string& instance_uid);  // may EndAssociationNow
  uint16_t CreateFilmBox(std::string& instance_uid);
  uint16_t SetImageBox(const std::string& instance_uid);
  uint16_t PrintFilmSession(const std::string& instance_uid);
  uint16_t PrintFilmBox(const std::string& instance_uid);
  uint16_t DeleteFilmSession(const std::string& instance_uid);
  uint16_t DeleteFilmBox(const std::string& instance_uid);
  // With the PresentationLUT setting: Presentation LUT N-CREATE (0, or 0x0106
  // for a LUT that is not supported) and N-DELETE (0, or 0x0112 for none).
  uint16_t CreatePresentationLut(std::string& instance_uid);
  uint16_t DeletePresentationLut(const std::string& instance_uid);
  bool PresentationLutsOn() const;
  // The StandardPrintResponses setting.
  bool StandardResponses() const;
  // With the AnnotationBoxes setting: Basic Annotation Box N-SET (Annotation
  // Position, Text String) of one of the film boxes' annotation boxes: 0, or
  // 0x0112 (logged) when there is none with that UID.
  bool AnnotationsOn() const;
  uint16_t SetAnnotationBox(const std::string& instance_uid);
  // With StandardResponses: the film session N-CREATE response from the
  // request's attributes and the service's defaults, into dataset_.
  void FilmSessionResponse(const DcmObj& request);
  // The presentation LUT of the Referenced Presentation LUT Sequence of
  // dataset_ into `*lut` (left as it is without a reference): 0, or 0x0112
  // (logged) for a reference to no presentation LUT of this association.
  // `*uid`, when given, gets the UID referred to (empty without a reference).
  uint16_t ReferencedPresentationLut(std::shared_ptr<const PresentationLUT>* lut,
                                     std::string* uid = nullptr);
  // True when the film session's rule records its films (the `DICOM` rule)
  // instead of printing them: the handlers then take recorder_'s path.
  bool RecordsFilms() const;

  // With PrinterStatusFromQueue: the Printer attributes asked for by the
  // request's Attribute Identifier List (all when none) from the state of the
  // called AE title's output into dataset_; 0x0107 when some asked for are not
  // supported. Defined in ChildThreadReports.cpp.
  uint16_t GetPrinterAttributes();
  // The Printer of the rule the called AE title selects (the film session's
  // once it is created); empty when no rule applies.
  std::string PrinterOfCalledAE();
  bool PrinterStatusFromQueue() const;

  // Finds the contexts events may go on (after the accept).
  void NoteEventContexts();
  // After a successful N-ACTION (on the film session: every film box; else the
  // film box `film_box_uid`) with Print Job negotiated: a Print Job instance per
  // film, and the Referenced Print Job Sequence (2100,0500) into dataset_.
  void AddPrintJobs(bool whole_session, const std::string& film_box_uid);
  void AddPrintJob(const FilmBox& film_box, DcmObj& items);
  // N-GET of a Print Job instance into dataset_; 0x0112 when there is none.
  uint16_t GetPrintJobAttributes(const std::string& instance_uid);
  // Before the next request: sends the events due (events_) and, while
  // events_.Follows(), keeps sending them until the SCU sends something (at
  // most the socket's read time-out). False when the association is lost.
  bool WaitForRequest();
  // Writes `event` on its context; false (ERROR line) when it could not be sent.
  bool SendEvent(const AssociationEvents::Event& event);

  // The abstract syntax, as proposed in the request, of the presentation context
  // the last message came on; empty when unknown.
  std::string AbstractSyntaxOfLastMessage();
  // Logs the outcome of a response write; returns `sent`.
  bool AfterResponse(bool sent, const char* failure_line, const char* success_line);

  const int socket_number_;
  const std::string peer_address_;
  // Whether this association holds one of its address's admissions.
  bool admitted_ = false;
  const ServiceState state_;
  std::shared_ptr<const TlsContext> tls_;  // null: plain DICOM
  PDU_Service pdu_;
  std::string calling_ae_title_;
  std::string called_ae_title_;
  DcmObj command_;
  DcmObj dataset_;
  FilmSession film_session_;
  // The presentation LUTs created on this association, by SOP Instance UID.
  std::map<std::string, std::shared_ptr<const PresentationLUT>> presentation_luts_;
  bool closed_by_handler_ = false;
  int film_boxes_created_ = 0;         // in this association, against MaxFilmBoxesPerAssociation
  uint8_t print_job_context_ = 0;      // accepted Print Job context, 0 none
  uint8_t printer_event_context_ = 0;  // Printer or meta class context with PrinterStatusFromQueue
  // The Print Job instances and printer state this SCU was told of.
  AssociationEvents events_;
  // Engaged once a film session is created with a rule that records its films.
  std::optional<StoredPrintRecorder> recorder_;
  // The service's job history as it was when the association began (null: none
  // is kept), and how many films this association put in it.
  std::shared_ptr<JobHistory> history_;
  std::shared_ptr<std::atomic<int>> films_recorded_ = std::make_shared<std::atomic<int>>(0);
  // Why the association request was refused; empty when it was not.
  std::string refused_why_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_CHILDTHREAD_H_
