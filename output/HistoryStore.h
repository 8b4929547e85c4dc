// The job history's SQLite file: its tables, the rows and their pictures
// written and read back, and the bringing of a file written by an older
// version up to date (columns added, never removed or renamed: an older
// reader still reads the file).
//
// Tables: "jobs" (one row each, the JobRow fields), "thumbnails" and
// "previews" (the row's JPEGs, by row id). Rows are written in WAL mode with
// synchronous=NORMAL: a row costs no fsync before the film's answer.
//
// A store writes nothing to the log but through Failed(). All member
// functions are thread-safe (one lock around the connection).
#ifndef LUMAXO_OUTPUT_HISTORYSTORE_H_
#define LUMAXO_OUTPUT_HISTORYSTORE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/HistoryPictures.h"
#include "output/JobRow.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumaxo {

class HistoryStore {
 public:
  // The file at `path` for the service to write, created when missing, its
  // tables made or brought up to date and its pages checked. Null with
  // `*error` set when it cannot be opened, and `*corrupt` when the file is
  // there but is no usable database (the caller may move it aside).
  static std::unique_ptr<HistoryStore> OpenWriter(const std::string& path, std::string* error,
                                                  bool* corrupt);

  // The file at `path` read-only, as an older version may have left it;
  // null with `*error` set when it is missing or is no history.
  static std::unique_ptr<HistoryStore> OpenReader(const std::string& path, std::string* error);

  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Writes `row` (its id ignored) and its pictures in one transaction; the
  // new row's id, or 0 when nothing was written (Failed() logs it). When
  // `busy` is given, a file held by another process past the wait for its
  // lock sets `*busy` instead of logging: the caller tries again later; so
  // is a file found damaged not logged (Damaged() is then true). A write
  // that works ends a failure episode.
  int64_t Insert(const JobRow& row, const FilmPictures& pictures, bool* busy = nullptr);

  // Stores `state` as row `id`'s CUPS job state; false when it cannot be.
  bool SetCupsState(int64_t id, CupsState state);

  // The newest film or reprint row that names `spooled` as its spool file;
  // 0 when there is none ("" names none).
  int64_t RowOfSpoolFile(const std::string& spooled);

  // Deletes the rows written before `before` (epoch seconds) with their
  // pictures; how many rows went, or -1 when they cannot be deleted.
  int DeleteRowsBefore(int64_t before);

  // Deletes the previews of the rows written before `before`; false when
  // they cannot be deleted.
  bool DeletePreviewsBefore(int64_t before);

  // The rows `query` asks for, newest first; false with `*error` set when
  // the file cannot be read.
  bool Query(const JobQuery& query, std::vector<JobRow>* rows, std::string* error) const;

  // The row with `id`; false when there is none or it cannot be read.
  bool Row(int64_t id, JobRow* row) const;

  // The stored thumbnail or preview JPEG of row `id`; false when there is
  // none (the preview of a row written before previews were kept, or of a
  // page no larger than its thumbnail).
  bool Thumbnail(int64_t id, std::vector<uint8_t>* jpeg) const;
  bool Preview(int64_t id, std::vector<uint8_t>* jpeg) const;

  // True when the last row could not be written because the file is
  // damaged (cut short or overwritten under the connection).
  bool Damaged() const;

  // Makes the connection's close touch no file by name (no checkpoint, its
  // journal left as it is): for a file deleted or replaced under it, whose
  // name now leads to another file. Nothing is written through it after.
  void Abandon();

  // Logs the first failure of an episode, `what` naming the operation, with
  // SQLite's last word on it: one ERROR line until a row is written again.
  void Failed(const std::string& what);

 private:
  HistoryStore(sqlite3* db, std::string path, bool linked_columns);
  bool Picture(const char* table, int64_t id, std::vector<uint8_t>* jpeg) const;
  void FailedLocked(const std::string& what);
  // The statements each row uses, prepared at their first use and kept;
  // null when one cannot be prepared.
  enum PreparedStatement {
    kBegin,
    kCommit,
    kInsertRow,
    kInsertThumbnail,
    kInsertPreview,
    kPreparedCount
  };
  sqlite3_stmt* Prepared(PreparedStatement which);

  sqlite3* const db_;
  const std::string path_;
  // The file has the file, spooled and film_id columns (a reader of a file
  // no service of this version has opened yet may find them missing).
  const bool linked_columns_;
  mutable std::mutex mutex_;
  sqlite3_stmt* prepared_[kPreparedCount] = {};
  bool failing_ = false;  // an ERROR line was written for the current episode
  bool damaged_ = false;  // the last row failed on a damaged file
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_HISTORYSTORE_H_
