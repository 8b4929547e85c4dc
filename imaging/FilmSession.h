// The film session of one association (Basic Film Session): its film settings
// (the printing rule chosen for the association, the configuration), where its
// films go, and the film boxes created in it.
//
// One per association, created empty when the association starts; owned and
// used by that association's thread only (not thread-safe). The UID counter is
// process-wide and atomic.
#ifndef LUMAXO_IMAGING_FILMSESSION_H_
#define LUMAXO_IMAGING_FILMSESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/OutputKind.h"
#include "imaging/FilmBox.h"
#include "imaging/FilmOutput.h"
#include "imaging/FilmSettings.h"

namespace lumaxo {

class DcmObj;

// The process-wide film session UID counter: returns the current value (1..10000)
// and steps it, wrapping from 10000 to 1, as one atomic operation. Thread-safe.
int NextFilmSessionCounter();

// Milliseconds elapsed since the service process started. Thread-safe.
int64_t ElapsedMilliseconds();

// The local date as "yyyymmdd". Thread-safe.
std::string LocalDateText();

class FilmSession {
 public:
  FilmSession();
  ~FilmSession();
  FilmSession(const FilmSession&) = delete;
  FilmSession& operator=(const FilmSession&) = delete;

  // Takes `settings` (rule, configuration, paper table, calling AE title and
  // association number filled by the association) and completes them from an
  // N-CREATE data set (Number of Copies, Film Session Label), after deleting any
  // film boxes it held. The UID is `requested_uid`, or a generated
  // "999.1.date.ms.association.counter" when empty (after the UID root and "."
  // with StandardPrintResponses). Marks the session as created.
  // Returns 0.
  uint16_t Create(const DcmObj& dataset, const std::string& requested_uid, FilmSettings settings);

  // Prints every film box in list order on the rule's printer. Returns 0x0112
  // when `requested_uid` is not this session's UID or there are no film boxes,
  // else the status of the first film box that failed, 0 when all printed.
  uint16_t Print(const std::string& requested_uid);

  // Deletes every film box and forgets the session (Created() becomes false; the
  // printer is kept). Returns 0x0112 when `requested_uid` is not this session's UID.
  uint16_t Delete(const std::string& requested_uid);

  // True between a Create and a Delete.
  bool Created() const { return created_; }

  // The film box with this SOP Instance UID (the first in list order), or nullptr.
  FilmBox* FindFilmBox(const std::string& sop_instance_uid);
  // Appends `film_box` (made by FilmBox::Create; its image boxes do not change
  // afterwards) and takes its image boxes into the index of FindImageBox.
  void AddFilmBox(std::unique_ptr<FilmBox> film_box);
  // Removes and destroys that film box (after FilmBox::Delete); false when absent.
  bool RemoveFilmBox(const FilmBox* film_box);
  // Deletes and destroys every film box; the session itself stays created.
  void ClearFilmBoxes();

  // The image box with this SOP Instance UID in the first film box (in list
  // order) that holds one, with that film box; {nullptr, nullptr} when none. A
  // lookup, not a walk: a session may hold many film boxes.
  std::pair<FilmBox*, ImageBox*> FindImageBox(const std::string& sop_instance_uid) const;

  // The rule's printer name, or "JPEG", "PDF", "DICOM", "PACS"; empty before a Create.
  const std::string& Printer() const { return settings_.rule.Printer; }
  // What Printer() names (kPrinter before a Create).
  OutputKind Output() const { return OutputOf(settings_.rule.Printer); }

  std::string sop_instance_uid_;
  // In creation order; changed only through AddFilmBox, RemoveFilmBox,
  // ClearFilmBoxes, Create and Delete, which keep FindImageBox's index.
  std::vector<std::unique_ptr<FilmBox>> film_boxes_;
  FilmSettings settings_;  // set by Create, copied by each film box
  // Where the films go; set by the association thread, copied by each film box.
  FilmOutput output_;

 private:
  // Indexes the image boxes of `film_box`, keeping an entry already there (an
  // earlier film box's image box of the same UID is found first).
  void IndexImageBoxes(FilmBox* film_box);

  bool created_ = false;
  std::unordered_map<std::string, std::pair<FilmBox*, ImageBox*>> image_box_index_;
};

// Number of Copies as a decimal integer; 1 when empty or not a number (or not
// positive). Thread-safe.
int CopiesFromText(const std::string& number_of_copies);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMSESSION_H_
