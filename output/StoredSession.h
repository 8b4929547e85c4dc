// The stored prints of one association whose printing rule is "DICOM": the
// study of the current film session, its attributes, and one StoredPrint per
// film box that has not been saved yet.
//
// One per association, owned by its thread and used by it only (not
// thread-safe). Associations never share a study: each film session gets a
// study UID of its own, also when two start in the same minute.
#ifndef LUMAXO_OUTPUT_STOREDSESSION_H_
#define LUMAXO_OUTPUT_STOREDSESSION_H_

#include <memory>
#include <string>
#include <vector>

#include "output/StoredPrint.h"

namespace lumaxo {

class DcmObj;

// The text of a study folder's "finalized" marker: `called_ae_title` (control
// characters masked), then today's date "yyyymmdd", each line ended by CR LF.
std::string FinalizedMarkerText(const std::string& called_ae_title);

class StoredSession {
 public:
  // Files go to `image_dir` (ends with "/") + study UID + "/".
  explicit StoredSession(std::string image_dir);
  StoredSession(const StoredSession&) = delete;
  StoredSession& operator=(const StoredSession&) = delete;
  // Discards the prints still held, as DiscardUnsavedPrints does.
  ~StoredSession();

  // Starts a new study for the film session N-CREATE `request` and takes its
  // film session attributes (2000,0010) to (2000,0050); absent ones stay
  // empty. Prints made before keep their own study. Returns true.
  bool SetFilmSession(const DcmObj& request);

  // Makes the StoredPrint of the film box N-CREATE `request` (as FilmBox::Create
  // left it) and appends it. Returns it, owned by the session; nullptr with an
  // ERROR line, nothing added, when `film_box_uid` is not a valid UID (it would
  // become a file name) or no film session was created.
  // A film box that refers to the presentation LUT `lut_uid` (`lut` not null)
  // has its Stored Print refer to it (StoredPrint::ReferPresentationLut).
  StoredPrint* AddFilmBox(const DcmObj& request, const std::string& film_box_uid,
                          const std::string& calling_ae_title, const std::string& called_ae_title,
                          const std::string& printer_name, const std::string& lut_uid = "",
                          std::shared_ptr<const PresentationLUT> lut = nullptr);

  // The first print of that film box that has not been saved; nullptr when none.
  StoredPrint* FindPrint(const std::string& film_box_uid);

  // SaveFiles on `print` (one of this session's), then destroys it and takes it
  // out of the list whatever the outcome. Returns SaveFiles' result.
  bool SavePrint(StoredPrint* print, const std::string& called_ae_title);

  // Writes the marker "finalized" (called AE title, then today's date
  // "yyyymmdd", each line ended by CR LF) into every study folder that a
  // successful save of this session made or used, replacing an earlier marker; each is written
  // whole or not at all. A session that saved nothing writes no marker and
  // makes no folder. Returns false after an ERROR line per marker that could
  // not be written.
  bool WriteFinalized(const std::string& called_ae_title);

  // Destroys every print not saved, logging one WARNING line per print with
  // its film box UID and image count: the SCU never asked to print them.
  void DiscardUnsavedPrints();

  const std::string& studyUid() const { return study_uid_; }
  const std::string& mediumType() const { return medium_type_; }
  const std::vector<std::unique_ptr<StoredPrint>>& prints() const { return prints_; }

 private:
  std::string NewStudyUid() const;

  const std::string image_dir_;
  std::vector<std::unique_ptr<StoredPrint>> prints_;
  std::vector<std::string> saved_studies_;  // study UIDs with a folder, in order
  std::string study_uid_;
  std::string film_session_label_;
  std::string number_of_copies_;
  std::string print_priority_;
  std::string medium_type_;
  std::string film_destination_;
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_STOREDSESSION_H_
