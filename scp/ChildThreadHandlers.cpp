// The print management request handlers of ChildThread.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <utility>

#include "config/OutputKind.h"
#include "config/PrintingRule.h"
#include "dicom/DcmTag.h"
#include "dicom/DicomStatus.h"
#include "dicom/PrintSopClasses.h"
#include "dicom/Uid.h"
#include "imaging/FilmBox.h"
#include "net/CEcho.h"
#include "net/CStore.h"
#include "net/NAction.h"
#include "net/NCreate.h"
#include "net/NDelete.h"
#include "net/NGet.h"
#include "net/NSet.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "scp/ChildThread.h"
#include "scp/FilmRateLimit.h"

namespace lumaxo {
namespace {

using namespace dicom_status;

std::string Dec(int value) { return std::to_string(value); }

// A Presentation LUT UID: the root, the start time of the process and its id,
// and a process-wide count.
std::string NewPresentationLutUid() {
  static std::atomic<uint32_t> counter{0};
  static const std::string prefix = [] {
    const std::string stamp = FormatLocalTime(LocalNow(), "yyyymmddhhnnss");
    return std::string(kUidRoot) + ".23." + stamp + "." + std::to_string(getpid()) + ".";
  }();
  return prefix + std::to_string(++counter);
}

// Keeps a copy of `dataset` (every value copied: the received pixels are
// consumed afterwards) in `image_box`, counted against the memory budget.
// 0, or 0x0110 (logged) when the budget cannot hold it.
uint16_t KeepOriginalImage(const DcmObj& dataset, ImageBox* image_box) {
  size_t bytes = 0;
  for (int i = 0; i < dataset.Count(); ++i) {
    const int32_t length = dataset.GetTag(i)->length();
    bytes += 64 + (length > 0 ? static_cast<size_t>(length) : 0);
  }
  image_box->original_.reset();
  image_box->original_share_.Release();
  if (!image_box->original_share_.Grow(bytes)) {
    WriteLog(
        "ERROR, N-SET, the memory budget cannot hold the image box as sent for the film "
        "printer (" +
        Dec(static_cast<int>(bytes >> 10)) + " KB)");
    return kProcessingFailure;
  }
  auto copy = std::make_shared<DcmObj>();
  copy->SetTransferSyntax(dataset.transferSyntax());
  copy->SetExplicitVR(dataset.explicitVR());
  copy->SetBigEndian(dataset.bigEndian());
  for (int i = 0; i < dataset.Count(); ++i) {
    const DcmTag& tag = *dataset.GetTag(i);
    copy->AddTag(DcmTag(tag.group(), tag.element(), tag.vr(), tag.length(), tag.data()));
  }
  image_box->original_ = std::move(copy);
  return kSuccess;
}

}  // namespace

bool ChildThread::AfterResponse(bool sent, const char* failure_line, const char* success_line) {
  if (!sent) {
    WriteLog(failure_line);
  } else if (LogAt(1)) {
    WriteLog(success_line);
  }
  return sent;
}

std::string ChildThread::AbstractSyntaxOfLastMessage() {
  const uint8_t id = pdu_.PData().PresentationContextID();
  for (const auto& context : pdu_.AssocRQ().PresentationContexts()) {
    if (context.ID() == id) return context.AbstractSyntax();
  }
  return std::string();
}

bool ChildThread::HandleCEcho() {
  if (LogAt(1)) WriteLog("C-ECHO");
  const std::string number = Dec(socket_number_);
  if (!CEcho::ReadRQ(command_)) {
    WriteLog("ERROR: Echo RQ: Failed!, Socket: " + number);
    return true;
  }
  if (!CEcho::WriteRSP(pdu_, command_)) {
    WriteLog("ERROR: Echo RSP: Failed!, Socket: " + number);
    return false;
  }
  if (LogAt(1)) WriteLog("INFO, Echo RSP: Ok!, Socket: " + number);
  return true;
}

bool ChildThread::DataSetLost(const char* request) {
  // Dropped for its element count (logged): the handler answers with a failure.
  if (TooManyElements()) return false;
  if (pdu_.Refusal() != PDataTF::Refusal::kNone && std::string(request) != "N-SET") {
    // Only an image box may be answered without its data set; other requests
    // would be handled as if they had asked for nothing.
    WriteLog(std::string("ERROR, ChildThread::Execute, ") + request +
             " data set dropped; the association is aborted, Socket: " + Dec(socket_number_));
    pdu_.Abort();
    EndAssociationNow();
    return true;
  }
  if (!pdu_.ConnectionLost()) return false;
  const Socket::ReadEnd end = pdu_.ConnectionEnd();
  std::string why = end == Socket::ReadEnd::kPeerClosed ? "closed by the peer"
                    : end == Socket::ReadEnd::kTimedOut ? "timed out"
                                                        : "a socket error";
  WriteLog(std::string("ERROR, ChildThread::Execute, ") + request + " data set from " +
           calling_ae_title_ + " at " + peer_address_ + " lost with the connection (" + why +
           "); the request is not handled, Socket: " + Dec(socket_number_));
  dataset_.Clear();
  EndAssociationNow();  // nothing left to release: only what the association built
  return true;
}

bool ChildThread::ReadDataSet(DataSetReader read, const char* request, const char* exception_line) {
  try {
    // A data set that arrived but did not decode is handled with what was read
    // (the abort already sent makes the answer fail); one lost with the
    // connection is not handled at all.
    return read(command_, pdu_, dataset_) || !DataSetLost(request);
  } catch (const std::exception&) {
    WriteLog(exception_line);
    EndAssociationNow();
    return false;
  }
}

bool ChildThread::TooManyElements() const {
  return pdu_.Refusal() == PDataTF::Refusal::kTooManyElements;
}

bool ChildThread::RecordsFilms() const { return film_session_.Output() == OutputKind::kDicom; }

bool ChildThread::HandleCStore() {
  if (LogAt(1)) WriteLog("C-STORE");
  // The stored object is acknowledged and not kept.
  DcmObj received;
  uint16_t status = kSuccess;
  if (!CStore::ReadRQ(command_, pdu_, &received)) {
    // Beyond the memory budget or the element cap (logged where it was
    // dropped) the object is refused, and the association goes on.
    if (pdu_.Refusal() != PDataTF::Refusal::kBudget && !TooManyElements()) {
      return !DataSetLost("C-STORE");
    }
    status = kOutOfResources;
  }
  if (!CStore::WriteRSP(pdu_, &command_, status)) {
    WriteLog("ERROR: Store RSP: Failed! " + Dec(socket_number_));
    return false;
  }
  return true;
}

bool ChildThread::HandleNGet() {
  if (LogAt(1)) WriteLog("N-GET");
  const std::string class_uid = command_.GetString(0x0000, 0x0003);
  const std::string instance_uid = command_.GetString(0x0000, 0x1001);
  // Only checks the command field, which chose this handler.
  NGet::ReadRQ(command_);
  dataset_.Clear();
  uint16_t status = kSuccess;
  if (print_job_context_ != 0 && class_uid == kPrintJobSopClass) {
    status = GetPrintJobAttributes(instance_uid);
  } else if (PrinterStatusFromQueue()) {
    status = GetPrinterAttributes();
  } else {
    dataset_.AddString(0x2110, 0x0010, "NORMAL");
    dataset_.AddString(0x2110, 0x0020, "NORMAL");
    dataset_.AddString(0x2110, 0x0030, kPrinterName);
  }
  const bool sent = NGet::WriteRSP(pdu_, command_, &dataset_, instance_uid, class_uid, status);
  dataset_.Clear();
  return AfterResponse(sent, "ERROR, Failed N-GET", "INFO, Successful N-GET");
}

bool ChildThread::HandleNCreate() {
  const std::string class_uid = command_.GetString(0x0000, 0x0002);
  std::string instance_uid = command_.GetString(0x0000, 0x1000);
  if (LogAt(1)) WriteLog("N-CREATE: " + class_uid + ", " + instance_uid);
  if (!ReadDataSet(&NCreate::ReadRQ, "N-CREATE", "ERROR: Exception Read Create RQ")) return false;
  uint16_t status = kSuccess;
  if (TooManyElements()) {
    status = kResourceLimitation;
  } else if (class_uid == kBasicFilmSessionSopClass) {
    status = CreateFilmSession(instance_uid);
    if (closed_by_handler_) return false;
  } else if (class_uid == kBasicFilmBoxSopClass) {
    status = CreateFilmBox(instance_uid);
  } else if (class_uid == kPresentationLutSopClass && PresentationLutsOn()) {
    status = CreatePresentationLut(instance_uid);
  } else {
    // Nothing is created for any other class (a Presentation LUT too while
    // they are not enabled): the SCU must not take its own data set, sent
    // back, for an instance that exists.
    status = kSopClassNotSupported;
    WriteLog("ERROR, N-CREATE, SOP Class not supported: " + class_uid);
    dataset_.Clear();
  }
  const bool sent = NCreate::WriteRSP(pdu_, command_, &dataset_, instance_uid, class_uid, status);
  dataset_.Clear();
  return AfterResponse(sent, "ERROR, Failed RSP Write", "INFO, Succesful RSP Write");
}

bool ChildThread::StandardResponses() const {
  return state_.Configuration && state_.Configuration->StandardPrintResponses;
}

void ChildThread::FilmSessionResponse(const DcmObj& request) {
  auto sent_or = [&request](uint16_t group, uint16_t element, const char* fallback) {
    const std::string value = request.GetString(group, element);
    return value.empty() ? std::string(fallback) : value;
  };
  const bool paper = OutputDensities(film_session_.Printer()).reflective;
  dataset_.Clear();
  dataset_.AddString(0x2000, 0x0010, std::to_string(film_session_.settings_.copies));
  dataset_.AddString(0x2000, 0x0020, sent_or(0x2000, 0x0020, "MED"));
  dataset_.AddString(0x2000, 0x0030, sent_or(0x2000, 0x0030, paper ? "PAPER" : "BLUE FILM"));
  dataset_.AddString(0x2000, 0x0040, sent_or(0x2000, 0x0040, "PROCESSOR"));
  for (const auto& [group, element] :
       {std::pair<uint16_t, uint16_t>{0x2000, 0x0050}, {0x2000, 0x0060}, {0x2100, 0x0160}}) {
    if (request.HasTag(group, element)) {
      dataset_.AddString(group, element, request.GetString(group, element));
    }
  }
}

bool ChildThread::AnnotationsOn() const {
  return state_.Configuration && state_.Configuration->AnnotationBoxes;
}

uint16_t ChildThread::SetAnnotationBox(const std::string& instance_uid) {
  for (auto& film_box : film_session_.film_boxes_) {
    AnnotationBox* box = film_box->FindAnnotationBox(instance_uid);
    if (box == nullptr) continue;
    const int lines = static_cast<int>(film_box->annotation_boxes_.size());
    if (dataset_.HasTag(0x2030, 0x0010)) {
      const int position = dataset_.GetUS(0x2030, 0x0010);
      if (position >= 1 && position <= lines) box->position = position;
    }
    box->text = AnnotationText(dataset_.GetString(0x2030, 0x0020));
    if (LogAt(1)) {
      WriteLog("INFO, Successful Set Annotation Box " + Dec(box->position) + ": " + box->text);
    }
    return kSuccess;
  }
  WriteLog("ERROR, Set Annotation Box: " + Dec(kNoSuchObjectInstance) +
           ", SOPInstanceUID=" + instance_uid);
  return kNoSuchObjectInstance;
}

bool ChildThread::PresentationLutsOn() const {
  return state_.Configuration && state_.Configuration->PresentationLUT;
}

uint16_t ChildThread::CreatePresentationLut(std::string& instance_uid) {
  auto lut = std::make_shared<PresentationLUT>();
  const uint16_t status = lut->Read(dataset_);
  if (status != kSuccess) {
    WriteLog("ERROR, Create Presentation LUT: " + Dec(status));
    dataset_.Clear();
    return status;
  }
  if (instance_uid.empty()) instance_uid = NewPresentationLutUid();
  presentation_luts_[instance_uid] = std::move(lut);
  if (LogAt(1)) WriteLog("INFO, Successful Create Presentation LUT " + instance_uid);
  return kSuccess;
}

uint16_t ChildThread::DeletePresentationLut(const std::string& instance_uid) {
  // Film boxes that refer to it keep it for their prints.
  if (presentation_luts_.erase(instance_uid) == 0) {
    WriteLog("ERROR, Delete Presentation LUT: " + Dec(kNoSuchObjectInstance) +
             ", SOPInstanceUID=" + instance_uid);
    return kNoSuchObjectInstance;
  }
  if (LogAt(1)) WriteLog("INFO, Successful Delete Presentation LUT");
  return kSuccess;
}

uint16_t ChildThread::ReferencedPresentationLut(std::shared_ptr<const PresentationLUT>* lut,
                                                std::string* referred) {
  const std::string uid = FirstReferencedUid(dataset_, 0x2050, 0x0500);
  if (referred != nullptr) *referred = uid;
  if (uid.empty()) return kSuccess;
  const auto found = presentation_luts_.find(uid);
  if (found == presentation_luts_.end()) {
    WriteLog("ERROR, Referenced Presentation LUT " + uid +
             " does not exist: " + Dec(kNoSuchObjectInstance));
    return kNoSuchObjectInstance;
  }
  *lut = found->second;
  return kSuccess;
}

uint16_t ChildThread::CreateFilmSession(std::string& instance_uid) {
  const PrintConfiguration* config = state_.Configuration.get();
  const int32_t aet_index = config ? config->AETIndex : -1;
  std::optional<PrintingRule> rule;
  if (state_.Rules) rule = FindRule(called_ae_title_, *state_.Rules, aet_index);
  // An empty title matches no rule (FindRule skips the search): the default rule is
  // applied but nothing matched.
  const bool matched = !called_ae_title_.empty() && rule && rule->AETitle == called_ae_title_;
  if (LogAt(1)) {
    WriteLog("INFO, AET = " + called_ae_title_ +
             ", Printer Name = " + (matched ? rule->Printer : std::string()));
  }
  if (!rule || config == nullptr) {
    // No rule of its own and no default (AETIndex negative or past the rules).
    // The SCU is told so in the answer: an association dropped here looks to it
    // like a broken peer, not a missing rule.
    const size_t rules = state_.Rules ? state_.Rules->size() : 0;
    WriteLog("ERROR, No printing rules defined for the called AE title \"" + called_ae_title_ +
             "\": no rule has that title and AETIndex=" + Dec(aet_index) +
             " names no default rule (printers.txt has " + Dec(static_cast<int>(rules)) +
             "); Create Film Session answered 0x0110");
    dataset_.Clear();
    return kProcessingFailure;
  }
  // More copies than MaxCopies are capped before anything reads them: the
  // film session, its response and a Stored Print all carry the capped value.
  bool copies_capped = false;
  const int asked_copies = CopiesFromText(dataset_.GetString(0x2000, 0x0010));
  if (config->MaxCopies > 0 && asked_copies > config->MaxCopies) {
    std::string capped = std::to_string(config->MaxCopies);
    if (capped.size() % 2 != 0) capped += ' ';
    dataset_.InsertData(0x2000, 0x0010, static_cast<int32_t>(capped.size()),
                        reinterpret_cast<const uint8_t*>(capped.data()));
    copies_capped = true;
    WriteLog("WARNING, Create Film Session: " + calling_ae_title_ + " at " + peer_address_ +
             " asked for " + Dec(asked_copies) +
             " copies, capped at MaxCopies=" + Dec(config->MaxCopies) + " (answered 0x0116)");
  }
  FilmSettings settings;
  settings.rule = std::move(*rule);
  settings.configuration = *config;
  settings.paper_table = state_.PaperTable;
  settings.calling_ae_title = calling_ae_title_;
  settings.called_ae_title = called_ae_title_;
  settings.peer_address = peer_address_;
  settings.association_number = socket_number_;
  uint16_t status = film_session_.Create(dataset_, instance_uid, std::move(settings));
  if (instance_uid.empty()) instance_uid = film_session_.sop_instance_uid_;
  const bool standard = StandardResponses();
  // Films are made in memory as they come: no memory is set aside.
  if (standard && status == kSuccess && dataset_.HasTag(0x2000, 0x0060)) {
    status = kMemoryAllocationNotSupported;
  }
  if (RecordsFilms()) {
    // From here on the handlers take the record path.
    recorder_.emplace(film_session_.output_.stored_session, film_session_.settings_,
                      film_session_.output_.record_film);
    recorder_->CreateFilmSession(dataset_);
  }
  if (status == kMemoryAllocationNotSupported) {
    WriteLog("WARNING, Create Film Session: Memory Allocation is not supported: " + Dec(status));
  } else if (status != kSuccess) {
    WriteLog("ERROR, Create Film Session: " + Dec(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Create Film Session");
  }
  if (standard) {
    DcmObj request;
    for (int i = 0; i < dataset_.Count(); ++i) request.AddTag(DcmTag(*dataset_.GetTag(i)));
    FilmSessionResponse(request);
  } else {
    dataset_.Clear();
  }
  if (copies_capped && status == kSuccess) status = kAttributeValueOutOfRange;
  return status;
}

uint16_t ChildThread::CreateFilmBox(std::string& instance_uid) {
  if (!film_session_.Created()) {
    WriteLog("ERROR, Create Film Box: no Film Session, " + Dec(kNoSuchObjectInstance));
    dataset_.Clear();
    return kNoSuchObjectInstance;
  }
  // Film boxes cost memory, and work and log lines on every later request of
  // the session: a peer gets no more than a real film session would need.
  const PrintConfiguration& config = ConfigurationOf(state_);
  const int held = static_cast<int>(film_session_.film_boxes_.size());
  if (held >= config.MaxFilmBoxes || film_boxes_created_ >= config.MaxFilmBoxesPerAssociation) {
    WriteLog("ERROR, Create Film Box: " + Dec(kResourceLimitation) + ", " +
             (held >= config.MaxFilmBoxes
                  ? Dec(held) + " film boxes in the film session (MaxFilmBoxes)"
                  : Dec(film_boxes_created_) +
                        " film boxes in the association (MaxFilmBoxesPerAssociation)") +
             ", Socket: " + Dec(socket_number_));
    dataset_.Clear();
    return kResourceLimitation;
  }
  const std::string abstract_syntax = AbstractSyntaxOfLastMessage();
  if (LogAt(1)) WriteLog("INFO, Abstract Syntax: " + abstract_syntax);
  auto film_box = std::make_unique<FilmBox>();
  film_box->TakeSession(film_session_);
  film_box->colour_ = abstract_syntax == kBasicColorPrintManagementMeta;
  const std::string annotation_format = dataset_.GetString(0x2010, 0x0030);
  int top = 0, bottom = 0;
  const bool annotations_served =
      AnnotationsOn() && AnnotationFormat(annotation_format, &top, &bottom);
  if (StandardResponses() && !annotation_format.empty() && !annotations_served) {
    // No annotation boxes can be made: the SCU is told rather than left
    // without its text.
    WriteLog("ERROR, Create Film Box: Annotation Display Format ID " +
             dataset_.GetString(0x2010, 0x0030) + " is not supported: " + Dec(kNoSuchAttribute));
    dataset_.Clear();
    return kNoSuchAttribute;
  }
  std::string lut_uid;
  if (PresentationLutsOn()) {
    const uint16_t referenced = ReferencedPresentationLut(&film_box->presentation_lut_, &lut_uid);
    if (referenced != kSuccess) {
      dataset_.Clear();
      return referenced;
    }
  }
  const uint16_t status = film_box->Create(dataset_, film_session_.sop_instance_uid_, instance_uid);
  if (instance_uid.empty()) instance_uid = film_box->sop_instance_uid_;
  if (status != kSuccess) {
    // The SCU is told the film box failed, so it is not kept: a film session
    // print must not lay out a page for it.
    WriteLog("ERROR, Create Film Box: " + Dec(status));
    return status;
  }
  // The stored print made here is this film box's pair. Its UID names a file,
  // so a UID that is not a UID refuses the film box.
  if (recorder_) {
    const uint16_t recorded =
        recorder_->CreateFilmBox(dataset_, instance_uid, lut_uid, film_box->presentation_lut_);
    if (recorded != kSuccess) {
      dataset_.Clear();
      return recorded;
    }
  }
  // Densities were never checked before these settings, and without them the
  // answer stays as it was.
  bool replaced = false;
  if (PresentationLutsOn() || StandardResponses()) film_box->Densities(&replaced);
  film_session_.AddFilmBox(std::move(film_box));
  ++film_boxes_created_;
  if (replaced) {
    WriteLog(
        "WARNING, Create Film Box: a Min or Max Density the output cannot give is replaced "
        "by the output's own: " +
        Dec(kDensityOutOfRange));
    return kDensityOutOfRange;
  }
  if (LogAt(1)) WriteLog("INFO, Successful Create Film Box");
  return kSuccess;
}

bool ChildThread::HandleNSet() {
  const std::string class_uid = command_.GetString(0x0000, 0x0003);
  const std::string instance_uid = command_.GetString(0x0000, 0x1001);
  if (LogAt(1)) WriteLog("N-SET: " + class_uid + ", " + instance_uid);
  if (!ReadDataSet(&NSet::ReadRQ, "N-SET", "ERROR: Exception Read Set RQ")) return false;
  if (pdu_.Refusal() != PDataTF::Refusal::kNone) {
    // Dropped as it arrived (logged): too large for any film, or beyond the
    // memory budget. The SCU is told, and the association ends after the answer.
    const uint16_t status = pdu_.Refusal() == PDataTF::Refusal::kTooLarge ? kInvalidAttributeValue
                            : TooManyElements()                           ? kResourceLimitation
                                                                          : kProcessingFailure;
    WriteLog("ERROR: Set Image Box: " + Dec(status));
    dataset_.Clear();
    const bool sent = NSet::WriteRSP(pdu_, command_, &dataset_, instance_uid, class_uid, status);
    AfterResponse(sent, "ERROR, Failed RSP Write", "INFO, Succesful RSP Write");
    return false;
  }
  uint16_t status = kSuccess;
  bool go_on = true;
  if (class_uid == kBasicFilmSessionSopClass) {
    WriteLog("WARNING, Film Session SET not supported");
    if (StandardResponses()) status = kAttributeListWarning;
  } else if (class_uid == kBasicGrayscaleImageBoxSopClass ||
             class_uid == kBasicColorImageBoxSopClass) {
    status = SetImageBox(instance_uid);
    go_on = status == kSuccess;  // a failed image box ends the association after the answer
  } else if (class_uid == kBasicAnnotationBoxSopClass && AnnotationsOn()) {
    status = SetAnnotationBox(instance_uid);
  } else if (class_uid == kBasicFilmBoxSopClass) {
    // Changing a film box after its creation is not supported: the warning
    // tells the SCU that its attributes were not applied.
    if (film_session_.FindFilmBox(instance_uid) != nullptr) {
      status = kAttributeListWarning;
      WriteLog("WARNING, Film Box SET not supported");
    } else {
      status = kNoSuchObjectInstance;
      WriteLog("ERROR, Set Film Box: " + Dec(status) + ", SOPInstanceUID=" + instance_uid);
    }
  } else {
    status = kSopClassNotSupported;
    WriteLog("ERROR, N-SET, SOP Class not supported: " + class_uid);
  }
  dataset_.Clear();
  const bool sent = NSet::WriteRSP(pdu_, command_, &dataset_, instance_uid, class_uid, status);
  return AfterResponse(sent, "ERROR, Failed RSP Write", "INFO, Succesful RSP Write") && go_on;
}

uint16_t ChildThread::SetImageBox(const std::string& instance_uid) {
  uint16_t status = kNoSuchObjectInstance;
  const auto& film_boxes = film_session_.film_boxes_;
  if (LogAt(1)) {
    WriteLog("INFO, N-SET Start, Filmboxes: " + Dec(static_cast<int>(film_boxes.size())));
  }
  const auto [film_box, image_box] = film_session_.FindImageBox(instance_uid);
  if (image_box != nullptr) {
    if (LogAt(2)) {
      WriteLog("INFO, N-SET, PrinterName: " + film_session_.Printer());
      WriteLog("INFO, N-SET , Imageboxes: " + Dec(static_cast<int>(film_box->image_boxes_.size())));
      WriteLog("INFO, N-SET, SOPInstanceUID: " + image_box->sop_instance_uid_);
    }
    if (recorder_) {
      // The LUTs are recorded with the image boxes, not applied to them.
      std::shared_ptr<const PresentationLUT> own_lut;
      std::string lut_uid;
      status = PresentationLutsOn() ? ReferencedPresentationLut(&own_lut, &lut_uid) : kSuccess;
      if (status == kSuccess) {
        status = recorder_->SetImageBox(dataset_, film_box->sop_instance_uid_, instance_uid,
                                        lut_uid, own_lut);
      }
    } else {
      // The image box's own presentation LUT wins over its film box's.
      std::shared_ptr<const PresentationLUT> lut = film_box->presentation_lut_;
      std::optional<GreyMap> grey_map;
      status = kSuccess;
      if (PresentationLutsOn()) {
        status = ReferencedPresentationLut(&lut);
        bool replaced = false;
        if (status == kSuccess && lut) {
          grey_map = lut->MapFor(film_box->Densities(&replaced), film_box->OutputCurve());
        }
      }
      // A film printer taking the original layout gets the data set as sent:
      // a copy of its own, before the pixels are consumed.
      if (status == kSuccess && film_box->settings_.configuration.DicomPrintOriginalLayout &&
          OutputOf(film_session_.Printer()) == OutputKind::kDicomPrint) {
        status = KeepOriginalImage(dataset_, image_box);
      }
      // Printed, dataset_'s pixels move into the image box: they need not stay
      // beside the image box's until the answer clears it.
      if (status == kSuccess) {
        status = image_box->SetConsuming(dataset_, grey_map ? &*grey_map : nullptr);
      }
      // An image box answered with a failure is not forwarded either.
      if (status != kSuccess) {
        image_box->original_.reset();
        image_box->original_share_.Release();
      }
    }
  }
  if (status != kSuccess) {
    WriteLog("ERROR: Set Image Box: " + Dec(status));
    if (status == kNoSuchObjectInstance) {
      WriteLog("ERROR, FilmBoxes->Count=" + Dec(static_cast<int>(film_boxes.size())) +
               ", SOPInstanceUID=" + instance_uid);
    }
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Set Image Box");
  }
  return status;
}

bool ChildThread::HandleNAction() {
  const std::string class_uid = command_.GetString(0x0000, 0x0003);
  const std::string instance_uid = command_.GetString(0x0000, 0x1001);
  if (LogAt(1)) WriteLog("N-ACTION: " + class_uid + ", " + instance_uid);
  if (!ReadDataSet(&NAction::ReadRQ, "N-ACTION", "ERROR: Exception Read Action RQ")) return false;
  const std::string& printer = film_session_.Printer();
  const bool session_class = class_uid == kBasicFilmSessionSopClass;
  const bool film_box_class = class_uid == kBasicFilmBoxSopClass;
  uint16_t status = kSuccess;
  if (TooManyElements()) {
    status = kResourceLimitation;
  } else if (!session_class && !film_box_class) {
    status = kSopClassNotSupported;
    WriteLog("ERROR, N-ACTION, SOP Class not supported: " + class_uid);
  } else if (!film_session_.Created()) {
    status = kNoSuchObjectInstance;
    WriteLog("ERROR, N-ACTION, no Film Session, " + Dec(status));
  } else if (session_class && StandardResponses() && film_session_.film_boxes_.empty()) {
    status = kFilmSessionWithoutFilmBox;
    WriteLog("ERROR, N-ACTION, Film Session without Film Box, " + Dec(status));
  } else if (printer.empty()) {
    WriteLog("ERROR, There are no printers defined!");
    status = kPrintFailure;
  } else if (!FilmsAdmitted(session_class ? film_session_.film_boxes_.size() : 1)) {
    status = kResourceLimitation;
  } else {
    WriteLog("INFO, NACTION, PrinterName: " + printer);
    status = session_class ? PrintFilmSession(instance_uid) : PrintFilmBox(instance_uid);
  }
  dataset_.Clear();
  // A warning comes with a film printed all the same.
  if (status == kSuccess || (status & 0xF000) == 0xB000) AddPrintJobs(session_class, instance_uid);
  const bool sent =
      NAction::WriteRSP(pdu_, command_, &dataset_, instance_uid, class_uid, status, 1);
  return AfterResponse(sent, "Failed RSP Write", "INFO, Succesful RSP Write");
}

bool ChildThread::FilmsAdmitted(size_t films) {
  const int max = state_.Configuration ? state_.Configuration->MaxFilmsPerHour : 0;
  const FilmRateLimit::Decision decision =
      FilmRateLimit::Admit(calling_ae_title_, films, max, FilmRateLimit::Clock::now());
  if (decision.episode_starts) {
    WriteLog("WARNING, N-ACTION, " + calling_ae_title_ + " at " + peer_address_ + " printed " +
             Dec(static_cast<int>(decision.in_last_hour)) + " films in the last hour, " +
             "MaxFilmsPerHour=" + Dec(max) + ": its prints are refused (0x0213) until the hour " +
             "allows more");
  } else if (decision.refused_before > 0) {
    WriteLog("INFO, N-ACTION, " + calling_ae_title_ + " prints again after " +
             Dec(static_cast<int>(decision.refused_before)) + " refused by MaxFilmsPerHour");
  }
  return decision.admitted;
}

uint16_t ChildThread::PrintFilmSession(const std::string& instance_uid) {
  const uint16_t status =
      recorder_ ? recorder_->PrintFilmSession(film_session_) : film_session_.Print(instance_uid);
  if (status != kSuccess) {
    WriteLog("ERROR: Print Film Session: " + Dec(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Print Film Session");
  }
  return status;
}

uint16_t ChildThread::PrintFilmBox(const std::string& instance_uid) {
  uint16_t status = kNoSuchObjectInstance;
  if (FilmBox* film_box = film_session_.FindFilmBox(instance_uid)) {
    if (recorder_) {
      status = recorder_->PrintFilmBox(film_box->sop_instance_uid_);
    } else {
      try {
        status = film_box->Print(film_session_.Printer());
      } catch (const std::exception& e) {
        WriteLog(std::string("ERROR, MultiSCP, fb->Print, ") + e.what());
      }
      const auto& boxes = film_box->image_boxes_;
      const bool no_image = std::none_of(boxes.begin(), boxes.end(),
                                         [](const auto& box) { return !box->pixels_.empty(); });
      if (status == kSuccess && StandardResponses() && no_image) {
        WriteLog("WARNING, Print Film Box: no Image Box was set, " + Dec(kFilmBoxWithoutImageBox));
        return kFilmBoxWithoutImageBox;
      }
    }
  }
  if (status != kSuccess) {
    WriteLog("ERROR: Print Film Box: " + Dec(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Print Film Box");
  }
  return status;
}

bool ChildThread::HandleNDelete() {
  if (LogAt(1)) WriteLog("N-DELETE");
  const std::string class_uid = command_.GetString(0x0000, 0x0003);
  const std::string instance_uid = command_.GetString(0x0000, 0x1001);
  // Only checks the command field, which chose this handler.
  NDelete::ReadRQ(command_);
  uint16_t status = kSuccess;
  if (class_uid == kBasicFilmSessionSopClass) {
    status = DeleteFilmSession(instance_uid);
  } else if (class_uid == kBasicFilmBoxSopClass) {
    status = DeleteFilmBox(instance_uid);
  } else if (class_uid == kPresentationLutSopClass && PresentationLutsOn()) {
    status = DeletePresentationLut(instance_uid);
  } else {
    status = kSopClassNotSupported;
    WriteLog("ERROR, N-DELETE, SOP Class not supported: " + class_uid);
  }
  dataset_.Clear();
  const bool sent = NDelete::WriteRSP(pdu_, command_, instance_uid, class_uid, status);
  return AfterResponse(sent, "ERROR, Failed RSP Write", "INFO, Succesful RSP Write");
}

uint16_t ChildThread::DeleteFilmSession(const std::string& instance_uid) {
  const uint16_t status = film_session_.Delete(instance_uid);
  if (status != kSuccess) {
    WriteLog("ERROR, Delete Film Session: " + Dec(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Delete Film Session");
  }
  return status;
}

uint16_t ChildThread::DeleteFilmBox(const std::string& instance_uid) {
  uint16_t status = kNoSuchObjectInstance;
  if (FilmBox* film_box = film_session_.FindFilmBox(instance_uid)) {
    status = film_box->Delete();
    film_session_.RemoveFilmBox(film_box);
  }
  if (status != kSuccess) {
    WriteLog("ERROR, Delete Film Box: " + Dec(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Delete Film Box");
  }
  return status;
}

}  // namespace lumaxo
