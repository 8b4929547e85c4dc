// The record path of one association: with a `DICOM` rule its films are not
// printed but recorded as Stored Print and Hardcopy Image files through the
// association's stored print session (output/StoredSession.h). One entry point
// per request the handlers take down this path instead of the print path; each
// logs its failures and returns the DICOM status of the answer
// (dicom/DicomStatus.h).
//
// One per association that records, owned by its thread and used by it only
// (not thread-safe).
#ifndef LUMAXO_SCP_STOREDPRINTRECORDER_H_
#define LUMAXO_SCP_STOREDPRINTRECORDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/FilmRecord.h"
#include "imaging/FilmSettings.h"

namespace lumaxo {

class DcmObj;
class FilmSession;
class PresentationLUT;
class StoredSession;

class StoredPrintRecorder {
 public:
  // Records into `session` (not null) for the association and rule that
  // `settings` (the film session's) name; each film's outcome also goes to
  // `record_film` (the job history) unless it is null.
  StoredPrintRecorder(std::shared_ptr<StoredSession> session, FilmSettings settings,
                      FilmRecorder record_film = nullptr);

  // Film session N-CREATE `request`: starts the study its prints go to.
  void CreateFilmSession(const DcmObj& request);

  // Film box N-CREATE `request` (as FilmBox::Create left it) of film box
  // `film_box_uid`: makes the film box's stored print, referring to the
  // presentation LUT `lut_uid` when `lut` is not null. 0; 0x0117 (ERROR line)
  // when the UID cannot name a file.
  uint16_t CreateFilmBox(const DcmObj& request, const std::string& film_box_uid,
                         const std::string& lut_uid = "",
                         std::shared_ptr<const PresentationLUT> lut = nullptr);

  // Image box N-SET `request` of image box `image_box_uid` in film box
  // `film_box_uid`: a Hardcopy Image of its stored print. Returns
  // StoredPrint::AddImageBox's status; 0x0112 (ERROR line) when the film box
  // has no stored print.
  // An image box whose own presentation LUT `lut_uid` (`lut` not null) applies
  // has its content item refer to it.
  uint16_t SetImageBox(const DcmObj& request, const std::string& film_box_uid,
                       const std::string& image_box_uid, const std::string& lut_uid = "",
                       std::shared_ptr<const PresentationLUT> lut = nullptr);

  // Film session N-ACTION: saves the stored print of every film box of
  // `film_session`; a film box recorded already (by its own N-ACTION) is not
  // recorded again and counts as done. The last film box's status answers,
  // except that a film whose files could not be written always fails it:
  // 0x0112 with an ERROR line; also 0x0112 when there are no film boxes.
  uint16_t PrintFilmSession(const FilmSession& film_session);

  // Film box N-ACTION: saves the stored print of film box `film_box_uid`. 0,
  // also when it was recorded already; 0x0112 with an ERROR line when it has
  // none or its files could not be written.
  uint16_t PrintFilmBox(const std::string& film_box_uid);

  // The end of the association, however it ended: discards the stored prints
  // never printed (a WARNING each) and writes the "finalized" markers. Never
  // throws.
  void EndAssociation();

 private:
  // Saves and unpairs the stored print of that film box and logs the film's
  // outcome line. 0 for a film box recorded already; 0x0112 with "not enough
  // Stored Prints" when it has none; 0x0112 with `failure_line` and *lost set
  // when its files could not be written.
  uint16_t SavePrint(const std::string& film_box_uid, const char* failure_line, bool* lost);
  // The film's outcome line (and audit message, naming `film_box_uid`) and its
  // record in the job history.
  void RecordOutcome(const std::string& where, uint16_t status, const std::string& film_box_uid);

  const std::shared_ptr<StoredSession> session_;
  const FilmSettings settings_;
  const FilmRecorder record_film_;
  std::vector<std::string> recorded_;  // film box UIDs whose files were written
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_STOREDPRINTRECORDER_H_
