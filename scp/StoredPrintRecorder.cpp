/*
 * Carries each request of the record path into the association's StoredSession. Film session
 * N-CREATE starts the study, film box N-CREATE adds one stored print per film box, and image box
 * N-SET adds a Hardcopy Image to that film box's print. Both N-ACTIONs go through SavePrint, which
 * remembers written film boxes in recorded_, so a film box printed by its own N-ACTION and again
 * with its session answers success without a second write. Every save logs an outcome line and may
 * hand a FilmRecord to the job history; EndAssociation discards what was never saved.
 */
#include "scp/StoredPrintRecorder.h"

#include <algorithm>
#include <exception>

#include "dicom/DicomStatus.h"
#include "imaging/FilmOutcome.h"
#include "imaging/FilmSession.h"
#include "output/StoredSession.h"
#include "platform/Log.h"

namespace lumaxo {

using namespace dicom_status;

StoredPrintRecorder::StoredPrintRecorder(std::shared_ptr<StoredSession> session,
                                         FilmSettings settings, FilmRecorder record_film)
    : session_(std::move(session)),
      settings_(std::move(settings)),
      record_film_(std::move(record_film)) {}

void StoredPrintRecorder::RecordOutcome(const std::string& where, uint16_t status,
                                        const std::string& film_box_uid) {
  // The outcome line is written even when there is no job history. The record points at settings_
  // rather than copying them.
  LogFilmOutcome(settings_, where, status, "", film_box_uid);
  if (!record_film_) return;
  FilmRecord record;
  record.settings = &settings_;
  record.status = status;
  record.where = where;
  record_film_(record);
}

void StoredPrintRecorder::CreateFilmSession(const DcmObj& request) {
  session_->SetFilmSession(request);
}

uint16_t StoredPrintRecorder::CreateFilmBox(const DcmObj& request, const std::string& film_box_uid,
                                            const std::string& lut_uid,
                                            std::shared_ptr<const PresentationLUT> lut) {
  if (session_->AddFilmBox(request, film_box_uid, settings_.calling_ae_title,
                           settings_.called_ae_title, settings_.rule.Printer, lut_uid,
                           std::move(lut)) == nullptr) {
    WriteLog("ERROR, Create Film Box: " + std::to_string(kInvalidObjectInstance));
    return kInvalidObjectInstance;
  }
  return kSuccess;
}

uint16_t StoredPrintRecorder::SetImageBox(const DcmObj& request, const std::string& film_box_uid,
                                          const std::string& image_box_uid,
                                          const std::string& lut_uid,
                                          std::shared_ptr<const PresentationLUT> lut) {
  // A film box whose N-CREATE failed, or one already saved and unpaired, has no print here:
  // 0x0112.
  StoredPrint* print = session_->FindPrint(film_box_uid);
  if (print == nullptr) {
    WriteLog("ERROR, MultiSCP, Not enough Stored Prints");
    return kNoSuchObjectInstance;
  }
  // -1 (a missing UID) goes out as 0xFFFF.
  const uint16_t status = static_cast<uint16_t>(print->AddImageBox(request, image_box_uid));
  // The LUT reference is added only for an image box that was stored.
  if (status == kSuccess) print->ReferPresentationLut(image_box_uid, lut_uid, std::move(lut));
  return status;
}

uint16_t StoredPrintRecorder::PrintFilmSession(const FilmSession& film_session) {
  uint16_t status = kSuccess;
  // With no film boxes, the loop below never runs, so 0x0112 stands.
  if (film_session.film_boxes_.empty()) {
    WriteLog("ERROR, MultiSCP, not enough Stored Prints");
    status = kNoSuchObjectInstance;
  }
  // The last film box's outcome answers, except that a film whose files could
  // not be written always fails the answer: the SCU must not hear success for
  // a lost film.
  bool lost = false;
  // Every film box is saved even after one fails. For example, with three boxes where the second
  // fails and the third succeeds, status ends at 0 but lost makes the answer 0x0112.
  for (const auto& film_box : film_session.film_boxes_) {
    status = SavePrint(film_box->sop_instance_uid_, "ERROR, MultiSCP, Can't save Files", &lost);
  }
  return lost ? kNoSuchObjectInstance : status;
}

uint16_t StoredPrintRecorder::PrintFilmBox(const std::string& film_box_uid) {
  bool lost = false;
  // The failure already shows in the returned status, so `lost` is not read here.
  return SavePrint(film_box_uid, "ERROR, MultiSCP, Can't save files", &lost);
}

uint16_t StoredPrintRecorder::SavePrint(const std::string& film_box_uid, const char* failure_line,
                                        bool* lost) {
  StoredPrint* print = session_->FindPrint(film_box_uid);
  if (print == nullptr) {
    // Printed by its own N-ACTION and now again with its film session: the
    // files are there, and the SCU hears what it heard the first time.
    if (std::find(recorded_.begin(), recorded_.end(), film_box_uid) != recorded_.end()) {
      if (LogAt(1)) WriteLog("INFO, Film Box " + film_box_uid + " recorded already");
      return kSuccess;
    }
    WriteLog("ERROR, MultiSCP, not enough Stored Prints");
    return kNoSuchObjectInstance;
  }
  const std::string file = print->Folder() + "/SP." + print->sopInstanceUid();
  // A failed write records a failure outcome and sets *lost for PrintFilmSession.
  if (!session_->SavePrint(print, settings_.called_ae_title)) {
    WriteLog(failure_line);
    RecordOutcome("Stored Print " + file + " not written", kNoSuchObjectInstance, film_box_uid);
    *lost = true;
    return kNoSuchObjectInstance;
  }
  // Added only after a successful write, so a failed film box is never later answered as recorded.
  recorded_.push_back(film_box_uid);
  RecordOutcome("Stored Print " + file, kSuccess, film_box_uid);
  return kSuccess;
}

void StoredPrintRecorder::EndAssociation() {
  try {
    // Unsaved prints are discarded before the finalized markers are written.
    session_->DiscardUnsavedPrints();
    session_->WriteFinalized(settings_.called_ae_title);
  } catch (const std::exception& e) {
    // The line keeps the name operators know it by.
    WriteLog(std::string("ERROR, ChildThread::EndStoredSession, ") + e.what());
  }
}

}  // namespace lumaxo
