#include "scp/StoredPrintRecorder.h"

#include <exception>

#include "dicom/DicomStatus.h"
#include "imaging/FilmSession.h"
#include "output/StoredSession.h"
#include "platform/Log.h"

namespace lumaxo {

using namespace dicom_status;

StoredPrintRecorder::StoredPrintRecorder(std::shared_ptr<StoredSession> session,
                                         std::string calling_ae_title, std::string called_ae_title,
                                         std::string printer_name)
    : session_(std::move(session)),
      calling_ae_title_(std::move(calling_ae_title)),
      called_ae_title_(std::move(called_ae_title)),
      printer_name_(std::move(printer_name)) {}

void StoredPrintRecorder::CreateFilmSession(const DcmObj& request) {
  session_->SetFilmSession(request);
}

uint16_t StoredPrintRecorder::CreateFilmBox(const DcmObj& request,
                                            const std::string& film_box_uid) {
  if (session_->AddFilmBox(request, film_box_uid, calling_ae_title_, called_ae_title_,
                           printer_name_) == nullptr) {
    WriteLog("ERROR, Create Film Box: " + std::to_string(kInvalidObjectInstance));
    return kInvalidObjectInstance;
  }
  return kSuccess;
}

uint16_t StoredPrintRecorder::SetImageBox(const DcmObj& request, const std::string& film_box_uid,
                                          const std::string& image_box_uid) {
  StoredPrint* print = session_->FindPrint(film_box_uid);
  if (print == nullptr) {
    WriteLog("ERROR, MultiSCP, Not enough Stored Prints");
    return kNoSuchObjectInstance;
  }
  // -1 (a missing UID) goes out as 0xFFFF.
  return static_cast<uint16_t>(print->AddImageBox(request, image_box_uid));
}

uint16_t StoredPrintRecorder::PrintFilmSession(const FilmSession& film_session) {
  uint16_t status = kSuccess;
  if (film_session.film_boxes_.empty()) {
    WriteLog("ERROR, MultiSCP, not enough Stored Prints");
    status = kNoSuchObjectInstance;
  }
  // The last film box's outcome answers, except that a film whose files could
  // not be written always fails the answer: the SCU must not hear success for
  // a lost film.
  bool lost = false;
  for (const auto& film_box : film_session.film_boxes_) {
    status = SavePrint(film_box->sop_instance_uid_, "ERROR, MultiSCP, Can't save Files", &lost);
  }
  return lost ? kNoSuchObjectInstance : status;
}

uint16_t StoredPrintRecorder::PrintFilmBox(const std::string& film_box_uid) {
  bool lost = false;
  return SavePrint(film_box_uid, "ERROR, MultiSCP, Can't save files", &lost);
}

uint16_t StoredPrintRecorder::SavePrint(const std::string& film_box_uid, const char* failure_line,
                                        bool* lost) {
  StoredPrint* print = session_->FindPrint(film_box_uid);
  if (print == nullptr) {
    WriteLog("ERROR, MultiSCP, not enough Stored Prints");
    return kNoSuchObjectInstance;
  }
  if (!session_->SavePrint(print, called_ae_title_)) {
    WriteLog(failure_line);
    *lost = true;
    return kNoSuchObjectInstance;
  }
  return kSuccess;
}

void StoredPrintRecorder::EndAssociation() {
  try {
    session_->DiscardUnsavedPrints();
    session_->WriteFinalized(called_ae_title_);
  } catch (const std::exception& e) {
    // The line keeps the name operators know it by.
    WriteLog(std::string("ERROR, ChildThread::EndStoredSession, ") + e.what());
  }
}

}  // namespace lumaxo
