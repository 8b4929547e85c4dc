/*
 * Keeps one association's film session and the Stored Prints it has not saved yet. SetFilmSession
 * must come first: it draws a fresh study UID and copies the session attributes. AddFilmBox then
 * stamps those attributes into each new print, together with a one-item printer sequence, the film
 * box LUT reference and the Film Box Content Sequence. SavePrint writes a print, drops it and
 * records its study, and WriteFinalized marks each recorded study. The destructor discards
 * whatever prints are still held, with a warning each.
 */
#include "output/StoredSession.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <utility>

#include "dicom/DcmObj.h"
#include "dicom/Uid.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/WholeFile.h"

namespace lumaxo {
namespace {

// MakeUID changes only once a minute: film sessions started in the same minute,
// in this run or an earlier one, are told apart by one more component.
std::atomic<unsigned> g_study_counter{0};
// With the modulo below, the suffix runs from 1 to 99999, and the same number bounds the folder
// probes in NewStudyUid.
constexpr unsigned kStudyCounterWrap = 99999;

// fetch_add keeps the counter correct across association threads; e.g. the 100000th call reads
// 99999, and 99999 % 99999 + 1 gives 1 again.
unsigned NextStudyCounter() { return g_study_counter.fetch_add(1) % kStudyCounterWrap + 1; }

}  // namespace

StoredSession::StoredSession(std::string image_dir) : image_dir_(std::move(image_dir)) {}

StoredSession::~StoredSession() { DiscardUnsavedPrints(); }

std::string StoredSession::NewStudyUid() const {
  const std::tm now = LocalNow();
  const std::string base =
      MakeUID(InstallationId(), "111", "", DicomDate(now), DicomTime(now), "10");
  std::string uid;
  // Tries suffixes until one names no existing folder under image_dir_; a filesystem error reads
  // as no folder and ends the search.
  for (unsigned attempt = 0; attempt < kStudyCounterWrap; ++attempt) {
    uid = base + "." + std::to_string(NextStudyCounter());
    std::error_code ignored;
    if (!std::filesystem::exists(image_dir_ + uid, ignored)) break;
  }
  return uid;
}

bool StoredSession::SetFilmSession(const DcmObj& request) {
  // Every call draws a new study UID, so the film boxes of a later session never join an earlier
  // session's study.
  study_uid_ = NewStudyUid();
  // Absent or empty attributes give empty fields; no defaults here.
  number_of_copies_ = request.GetString(0x2000, 0x0010);
  print_priority_ = request.GetString(0x2000, 0x0020);
  medium_type_ = request.GetString(0x2000, 0x0030);
  film_destination_ = request.GetString(0x2000, 0x0040);
  film_session_label_ = request.GetString(0x2000, 0x0050);
  return true;
}

StoredPrint* StoredSession::AddFilmBox(const DcmObj& request, const std::string& film_box_uid,
                                       const std::string& calling_ae_title,
                                       const std::string& called_ae_title,
                                       const std::string& printer_name, const std::string& lut_uid,
                                       std::shared_ptr<const PresentationLUT> lut) {
  // study_uid_ is empty only before the first SetFilmSession, since NewStudyUid always returns a
  // base plus a suffix.
  if (study_uid_.empty()) {
    WriteLog("ERROR, StoredSession::AddFilmBox, no Film Session");
    return nullptr;
  }
  if (!IsValidUid(film_box_uid)) {
    WriteLog("ERROR, StoredSession::AddFilmBox, SOPInstanceUID is not a valid UID: " +
             Printable(film_box_uid));
    return nullptr;
  }
  auto print = std::make_unique<StoredPrint>(request, image_dir_, study_uid_, film_box_uid);
  DcmObj& set = print->dataSet();
  // The session attributes stored by SetFilmSession go into every print made under that session.
  set.AddString(0x2000, 0x0010, number_of_copies_);
  set.AddString(0x2000, 0x0020, print_priority_);
  set.AddString(0x2000, 0x0030, medium_type_);
  set.AddString(0x2000, 0x0040, film_destination_);
  set.AddString(0x2000, 0x0050, film_session_label_);

  // The printer item takes the data set's VR style so it encodes like its parent; it records the
  // time, both AE titles and the printer name.
  DcmObj printer;
  printer.SetExplicitVR(set.explicitVR());
  const std::tm now = LocalNow();
  printer.AddString(0x2100, 0x0040, DicomDate(now));
  printer.AddString(0x2100, 0x0050, DicomTime(now));
  printer.AddString(0x2100, 0x0070, calling_ae_title);
  printer.AddString(0x2100, 0x0140, called_ae_title);
  printer.AddString(0x2110, 0x0030, printer_name);
  DcmTag item;
  item.PackObj(0xFFFE, 0xE000, printer);
  DcmObj items;
  items.SetExplicitVR(set.explicitVR());
  items.AddTag(std::move(item));
  DcmTag sequence;
  sequence.PackObj(0x2130, 0x0015, items);
  set.AddTag(std::move(sequence));

  // This must precede SetFilmBox, which copies the film box's LUT reference into its content item
  // only when one was already set.
  print->ReferPresentationLut("", lut_uid, std::move(lut));
  print->SetFilmBox(request);
  // The session owns the print, and the returned pointer stays valid until SavePrint or
  // DiscardUnsavedPrints removes it.
  prints_.push_back(std::move(print));
  return prints_.back().get();
}

StoredPrint* StoredSession::FindPrint(const std::string& film_box_uid) {
  for (auto& print : prints_) {
    if (print->sopInstanceUid() == film_box_uid) return print.get();
  }
  return nullptr;
}

bool StoredSession::SavePrint(StoredPrint* print, const std::string& called_ae_title) {
  auto it = std::find_if(prints_.begin(), prints_.end(),
                         [print](const auto& held) { return held.get() == print; });
  // A pointer that is not one of this session's prints is refused before anything is written.
  if (it == prints_.end()) return false;
  const bool saved = print->SaveFiles(called_ae_title);
  std::error_code ignored;
  if (saved) {
    // saved_studies_ keeps each study once, in order of first successful save, for WriteFinalized.
    if (std::find(saved_studies_.begin(), saved_studies_.end(), print->studyUid()) ==
        saved_studies_.end()) {
      saved_studies_.push_back(print->studyUid());
    }
  } else if (std::find(saved_studies_.begin(), saved_studies_.end(), print->studyUid()) ==
             saved_studies_.end()) {
    // A study whose only print failed (a full disk) gets no marker: a reader
    // must not take a folder with nothing but "finalized" for a study. The
    // folder goes when the failed save left it empty.
    std::filesystem::remove(print->Folder(), ignored);
  }
  // The print is destroyed whatever the outcome, so the caller's pointer must not be used after
  // this call.
  prints_.erase(it);
  return saved;
}

std::string FinalizedMarkerText(const std::string& called_ae_title) {
  // A control character in the title must not add a line to the marker.
  return Printable(called_ae_title) + "\r\n" + DicomDate(LocalNow()) + "\r\n";
}

bool StoredSession::WriteFinalized(const std::string& called_ae_title) {
  if (saved_studies_.empty()) {
    if (LogAt(1)) WriteLog("INFO, StoredSession::WriteFinalized, no Stored Print saved");
    return true;
  }
  const std::string text = FinalizedMarkerText(called_ae_title);
  bool all_written = true;
  // Every marker is tried even after one fails; a single failure makes the result false.
  for (const std::string& study : saved_studies_) {
    std::string error;
    if (!WriteWholeFile(image_dir_ + study + "/finalized", text.data(), text.size(), &error)) {
      WriteLog("ERROR, StoredSession::WriteFinalized, " + error);
      all_written = false;
    }
  }
  return all_written;
}

void StoredSession::DiscardUnsavedPrints() {
  // The destructor runs this too, so a session that ends mid-job still logs each print it drops.
  for (const auto& print : prints_) {
    WriteLog("WARNING, StoredSession, Stored Print never printed, discarded: Film Box " +
             print->sopInstanceUid() + ", Images: " + std::to_string(print->images().size()));
  }
  prints_.clear();
}

}  // namespace lumaxo
