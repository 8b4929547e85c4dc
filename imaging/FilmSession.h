// The film session of one association (Basic Film Session), with the printing
// rule chosen for the association, the configuration's page settings, and the
// film boxes created in it.
//
// One per association, created empty when the association starts; owned and
// used by that association's thread only (not thread-safe). The UID counter is
// process-wide and atomic.
#ifndef LUMAXO_IMAGING_FILMSESSION_H_
#define LUMAXO_IMAGING_FILMSESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/FilmBox.h"
#include "imaging/FilmOutput.h"

namespace lumaxo {

class DcmObj;
struct FilmPaperTable;
struct PrintConfiguration;
struct PrintingRule;

inline constexpr char kBasicFilmSessionSopClass[] = "1.2.840.10008.5.1.1.1";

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

  // Copies printer, paper index, true size and the seven numeric rule fields.
  void TakeRule(const PrintingRule& rule);

  // Fills the session from an N-CREATE data set (Number of Copies, Film Session
  // Label) after deleting any film boxes it held. The UID is `requested_uid`, or a
  // generated "999.1.date.ms.association.counter" when empty. Marks the session as
  // created. Returns 0.
  uint16_t Create(const DcmObj& dataset, const std::string& requested_uid, int association_number);

  // Prints every film box in list order with the session's printer, after giving
  // each the session's current settings. Returns 0x0112 when `requested_uid` is not
  // this session's UID or there are no film boxes, else the last film box's status.
  uint16_t Print(const std::string& requested_uid);

  // Deletes every film box and forgets the session (Created() becomes false; the
  // printer is kept). Returns 0x0112 when `requested_uid` is not this session's UID.
  uint16_t Delete(const std::string& requested_uid);

  // True between a Create and a Delete.
  bool Created() const { return created_; }

  // The film box with this SOP Instance UID (the first in list order), or nullptr.
  FilmBox* FindFilmBox(const std::string& sop_instance_uid);
  // Removes and destroys that film box (after FilmBox::Delete); false when absent.
  bool RemoveFilmBox(const FilmBox* film_box);

  std::string sop_instance_uid_;
  std::string number_of_copies_;    // (2000,0010) as received
  std::string film_session_label_;  // (2000,0050) as received
  std::string calling_ae_title_;
  std::vector<std::unique_ptr<FilmBox>> film_boxes_;  // in creation order

  // From the printing rule.
  std::string printer_;  // printer name, or "JPEG", "PDF", "DICOM", "PACS"
  int paper_index_ = 0;
  bool true_size_ = false;
  int gamma_index_ = 0;
  int contrast_index_ = 0;
  int saturation_index_ = 0;
  int filter_index_ = 0;
  int colour_index_ = 0;
  int border_index_ = 0;
  int empty_image_index_ = 0;

  // From the configuration.
  bool scale_bar_ = false;
  std::string header_text_;
  std::string footer_text_;
  int header_position_ = 1;
  int footer_position_ = 1;
  bool calibration_ = false;
  std::shared_ptr<const PrintConfiguration> configuration_;
  std::shared_ptr<const FilmPaperTable> paper_table_;

  // Where the films go; set by the association thread, copied by each film box.
  FilmOutput output_;

  int association_number_ = 0;  // shown after "S#" in log lines

 private:
  bool created_ = false;
};

// Number of Copies as a decimal integer; 1 when empty or not a number (or not
// positive). Thread-safe.
int CopiesFromText(const std::string& number_of_copies);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMSESSION_H_
