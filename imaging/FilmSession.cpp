/*
 * Keeps one association's film session: Create stores the settings and a UID (the requested one,
 * or one built from the date, process uptime, association number and a wrapping counter) and reads
 * copies, label, priority, medium and destination from the N-CREATE data set. Film boxes are
 * added, removed or cleared only through methods that keep an index from image box UID to its film
 * box and image box, so FindImageBox is one hash lookup. Print and Delete answer
 * kNoSuchObjectInstance unless the session is created and the UID matches.
 */
#include "imaging/FilmSession.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <utility>

#include "dicom/DcmObj.h"
#include "dicom/DicomStatus.h"
#include "dicom/Uid.h"
#include "imaging/UidCounter.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

using dicom_status::kNoSuchObjectInstance;

// Set during static initialisation, so ElapsedMilliseconds counts from about the start of the
// process.
const std::chrono::steady_clock::time_point g_process_start = std::chrono::steady_clock::now();

std::atomic<int> g_film_session_counter{1};

}  // namespace

// Takes the current value and steps it in one atomic operation, so that two
// associations never generate the same UID.
int StepUidCounter(std::atomic<int>& counter) {
  int current = counter.load();
  int next = 0;
  do {
    // compare_exchange_weak reloads `current` when it fails, even spuriously, so `next` is worked
    // out again from the fresh value; 9999 steps to 10000 and 10000 to 1, and the caller gets the
    // value before the step.
    next = current >= 10000 ? 1 : current + 1;
  } while (!counter.compare_exchange_weak(current, next));
  return current;
}

int NextFilmSessionCounter() { return StepUidCounter(g_film_session_counter); }

int64_t ElapsedMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               g_process_start)
      .count();
}

std::string LocalDateText() { return DicomDate(LocalNow()); }

int CopiesFromText(const std::string& number_of_copies) {
  int value = 0;
  const char* first = number_of_copies.data();
  const char* last = first + number_of_copies.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // Any leftover character fails `end != last`, so "3 " gives 1; "0", "-2" and an out-of-range
  // number also give 1, while "12" gives 12.
  if (number_of_copies.empty() || error != std::errc() || end != last || value < 1) return 1;
  return value;
}

FilmSession::FilmSession() = default;
FilmSession::~FilmSession() = default;

uint16_t FilmSession::Create(const DcmObj& dataset, const std::string& requested_uid,
                             FilmSettings settings) {
  // The index is cleared with the boxes, so it never holds pointers into destroyed film boxes.
  film_boxes_.clear();
  image_box_index_.clear();
  settings_ = std::move(settings);
  const int association_number = settings_.association_number;
  if (!requested_uid.empty()) {
    sop_instance_uid_ = requested_uid;
  } else {
    // With uptime 4821 ms, association 3 and counter 17 this is "999.1." + date + ".4821.3.17".
    sop_instance_uid_ = "999.1." + LocalDateText() + "." + std::to_string(ElapsedMilliseconds()) +
                        "." + std::to_string(association_number) + "." +
                        std::to_string(NextFilmSessionCounter());
    // "999." is no registered root: files that carry the UID fail checks.
    if (settings_.configuration.StandardPrintResponses) {
      sop_instance_uid_ = std::string(kUidRoot) + "." + sop_instance_uid_;
    }
  }
  // An absent or unusable Number of Copies becomes 1.
  settings_.copies = CopiesFromText(dataset.GetString(0x2000, 0x0010));
  settings_.film_session_label = dataset.GetString(0x2000, 0x0050);
  settings_.print_priority = dataset.GetString(0x2000, 0x0020);
  settings_.medium_type = dataset.GetString(0x2000, 0x0030);
  settings_.film_destination = dataset.GetString(0x2000, 0x0040);
  created_ = true;
  return 0;
}

uint16_t FilmSession::Print(const std::string& requested_uid) {
  // Nothing is printed when the UID does not match or no film box exists.
  if (!created_ || requested_uid != sop_instance_uid_) return kNoSuchObjectInstance;
  if (film_boxes_.empty()) return kNoSuchObjectInstance;
  // Every film is printed even after one failed; the answer is the first
  // failure, so that a lost film is never hidden behind a later success.
  uint16_t status = 0;
  for (auto& film_box : film_boxes_) {
    const uint16_t film_status = film_box->Print(settings_.rule.Printer);
    // Only the first non-zero status is kept: film statuses 0, A and B answer A.
    if (status == 0) status = film_status;
  }
  return status;
}

uint16_t FilmSession::Delete(const std::string& requested_uid) {
  if (!created_ || requested_uid != sop_instance_uid_) return kNoSuchObjectInstance;
  ClearFilmBoxes();
  created_ = false;
  sop_instance_uid_.clear();
  return 0;
}

FilmBox* FilmSession::FindFilmBox(const std::string& sop_instance_uid) {
  for (auto& film_box : film_boxes_) {
    if (film_box->sop_instance_uid_ == sop_instance_uid) return film_box.get();
  }
  return nullptr;
}

void FilmSession::AddFilmBox(std::unique_ptr<FilmBox> film_box) {
  IndexImageBoxes(film_box.get());
  film_boxes_.push_back(std::move(film_box));
}

bool FilmSession::RemoveFilmBox(const FilmBox* film_box) {
  for (auto it = film_boxes_.begin(); it != film_boxes_.end(); ++it) {
    if (it->get() == film_box) {
      // erase destroys the film box, so the index, whose entries point into it, is rebuilt right
      // after.
      film_boxes_.erase(it);
      // A later film box may hold image boxes of the same UIDs: they become
      // the ones found. Removals are rare, so the index is simply rebuilt.
      image_box_index_.clear();
      for (auto& kept : film_boxes_) IndexImageBoxes(kept.get());
      return true;
    }
  }
  return false;
}

void FilmSession::ClearFilmBoxes() {
  for (auto& film_box : film_boxes_) film_box->Delete();
  film_boxes_.clear();
  image_box_index_.clear();
}

void FilmSession::IndexImageBoxes(FilmBox* film_box) {
  for (auto& image_box : film_box->image_boxes_) {
    // try_emplace leaves an existing entry untouched, which is what makes the earliest film box
    // win for a duplicated UID.
    image_box_index_.try_emplace(image_box->sop_instance_uid_, film_box, image_box.get());
  }
}

std::pair<FilmBox*, ImageBox*> FilmSession::FindImageBox(
    const std::string& sop_instance_uid) const {
  const auto found = image_box_index_.find(sop_instance_uid);
  if (found == image_box_index_.end()) return {nullptr, nullptr};
  return found->second;
}

}  // namespace lumaxo
