// The job history: one row per film printed or recorded, and one per
// association that printed nothing (refused, aborted, timed out), in an SQLite
// file beside the day logs ("logs/history.db"), each film row with a small JPEG
// of its composed page (made from the film file, at first sight, for a JPEG or
// PDF rule's film). Read by `lumaxod --history` and the web console.
//
// The history never stops a film: a file that cannot be opened or written
// (locked, full disk, corrupt) gives one ERROR line, and the film is printed
// and answered as before; the next write that succeeds ends the episode. A
// file found corrupt when it is opened for writing is moved aside
// ("history.db.corrupt-<time>") and a new one started. Rows are written in
// WAL mode with synchronous=NORMAL: a row costs no fsync before the answer.
//
// One writer per file (the service); any number of readers. All member
// functions are thread-safe.
#ifndef LUMAXO_OUTPUT_JOBHISTORY_H_
#define LUMAXO_OUTPUT_JOBHISTORY_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/FilmRecord.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumaxo {

// One row as it is stored and read back.
struct JobRow {
  int64_t id = 0;
  int64_t at = 0;             // seconds since the epoch (UTC)
  std::string kind;           // "film", "reprint", "retry" or "association"
  int association = 0;        // the "S#" number of the log lines
  std::string peer;           // the peer's address
  std::string calling;        // calling AE title as received (trimmed)
  std::string called;         // called AE title as received (trimmed)
  std::string rule;           // the rule's AE title ("" for an association row)
  bool default_rule = false;  // the rule was chosen by AETIndex
  std::string output;         // the rule's printer field: a queue, PDF, JPEG, PACS, DICOM
  std::string film_size;
  std::string display_format;
  std::string orientation;
  int copies = 0;
  int images = 0;
  int status = -1;             // the status answered; -1 for an association row
  std::string outcome;         // where the film went, or why the association printed nothing
  std::string queue;           // the CUPS queue, for a printer rule
  int cups_job = 0;            // 0: none
  std::string cups_state;      // "", "pending", "printing", "done", "failed"
  bool has_thumbnail = false;  // a thumbnail is stored, or can be made from the film file

  // A row counts as failed when its status is not 0, its CUPS job failed, or
  // it is an association row.
  bool Failed() const;
};

// Which rows a reader wants; empty fields do not filter.
struct JobQuery {
  int64_t since = 0;  // rows at or after this time (epoch seconds)
  std::string ae;     // calling or called AE title equal to this
  std::string rule;   // the rule's AE title equal to this
  bool failed_only = false;
  int limit = 100;        // at most this many, newest first; <= 0: no limit
  int64_t before_id = 0;  // only rows with a smaller id (paging); 0: no bound
};

class JobHistory {
 public:
  // The history of the service at `path`, created when missing (mode 0640),
  // pruned to `keep_days` days (0: rows are never pruned). Never null: when
  // the file cannot be opened one ERROR line says why and the object records
  // nothing (Recording() is false). A corrupt file is moved aside first (one
  // ERROR line names where) and a new one started.
  // What printing a film again takes is kept beside the file in "printed/"
  // for `keep_printed_days` days (0: not kept), named by the row id: the PDF
  // a CUPS queue was given ("<id>.pdf"), the JPEG a PACS was sent ("<id>.jpg"),
  // the film a film printer was sent ("<id>.film", output/FilmSpool.h).
  static std::shared_ptr<JobHistory> OpenForService(const std::string& path, int keep_days,
                                                    int keep_printed_days = 7);

  // For readers: the history at `path`, read-only; null with `*error` set when
  // it is missing or cannot be read.
  static std::unique_ptr<JobHistory> OpenForReading(const std::string& path, std::string* error);

  ~JobHistory();
  JobHistory(const JobHistory&) = delete;
  JobHistory& operator=(const JobHistory&) = delete;

  // True when rows are being written (opened for the service and usable).
  bool Recording() const;

  // Writes one film's row (kind "film", or "reprint" when `reprint`) with its
  // thumbnail as a JPEG; the row's id, or 0 when it was not written (one ERROR
  // line per episode of failures). A film on a CUPS queue is followed until
  // FollowCupsJobs learns its end.
  int64_t RecordFilm(const FilmRecord& record, const std::string& peer, bool reprint = false);

  // Writes the row of a film printed again from row `original`: its fields,
  // kind "reprint", its thumbnail, with the new CUPS job (0 when it failed or the output is
  // no CUPS queue), `status` and `outcome`. Id or 0 as above.
  int64_t RecordReprint(const JobRow& original, int cups_job, uint16_t status,
                        const std::string& outcome);

  // Writes `row` as it is but for its id (and its time, when 0): a row of a
  // kind of its own, such as "retry" (one try of a film kept for a later
  // try; output/FilmSpool.h). Id or 0 as above.
  int64_t Record(JobRow row);

  // The path of the kept film of row `id` (see OpenForService); empty when
  // there is none, or the file is older than the row (left by a row of the
  // same id before the history was emptied).
  std::string KeptDocument(int64_t id) const;

  // Writes an association row: nothing was printed, for `why`. Id or 0 as above.
  int64_t RecordAssociation(int association, const std::string& peer, const std::string& calling,
                            const std::string& called, const std::string& why);

  // Where a CUPS job stands, as the job watcher last saw it: "pending",
  // "printing", "done", "failed" or "" (not known).
  using JobProgress = std::function<std::string(const std::string& queue, int job)>;
  // Asks `progress` about each film row whose CUPS job has not ended and
  // stores the state that changed; a job ended is no longer asked about. A
  // null `progress` asks the process's job watcher.
  void FollowCupsJobs(const JobProgress& progress = nullptr);

  // From now on keeps rows `keep_days` days (> 0) and kept films
  // `keep_printed_days` days (0: none are kept), as a reload asks; what is
  // older goes at once.
  void SetRetention(int keep_days, int keep_printed_days);

  // Deletes the rows (and thumbnails) older than `keep_days` days before
  // `now`; the number deleted, -1 on failure. Done by itself once a day.
  int Prune(int keep_days, std::time_t now);

  // The rows `query` asks for, newest first; false with `*error` set when
  // the file cannot be read.
  bool Query(const JobQuery& query, std::vector<JobRow>* rows, std::string* error) const;

  // The row with `id`; false when there is none or it cannot be read.
  bool Row(int64_t id, JobRow* row) const;

  // The thumbnail JPEG of row `id`; false when it has none. A JPEG or PDF
  // rule's film has none stored when it is recorded (its page is in its film
  // file): the first call makes it from that file and, in the service, stores
  // it. A film file gone before that leaves the row without a picture.
  bool Thumbnail(int64_t id, std::vector<uint8_t>* jpeg);

  // A larger picture of row `id` for its detail page (512 pixels on its long
  // side at most), made from its film file while that is there, or from the
  // kept document of a CUPS film or the kept JPEG of a PACS film, else its
  // thumbnail; false when it has none.
  bool Preview(int64_t id, std::vector<uint8_t>* jpeg);

 private:
  JobHistory(sqlite3* db, std::string path, bool writer, int keep_days, int keep_printed_days);
  int64_t Insert(const JobRow& row, const std::vector<uint8_t>& thumbnail);
  // The statements each row uses, prepared at their first use and kept; null
  // when one cannot be prepared.
  enum PreparedStatement { kBegin, kCommit, kInsertRow, kInsertThumbnail, kPreparedCount };
  sqlite3_stmt* Prepared(PreparedStatement which);
  // Logs the first failure of an episode; `what` names the operation.
  void Failed(const std::string& what);
  void PruneIfDue(std::time_t now);
  bool StoredThumbnail(int64_t id, std::vector<uint8_t>* jpeg) const;
  void StoreThumbnail(int64_t id, const std::vector<uint8_t>& jpeg);

  sqlite3* const db_;  // null: nothing is recorded
  const std::string path_;
  const bool writer_;
  std::atomic<int> keep_days_;
  std::atomic<int> keep_printed_days_;
  const std::string printed_folder_;  // ends with "/"
  mutable std::mutex mutex_;
  sqlite3_stmt* prepared_[kPreparedCount] = {};
  bool failing_ = false;        // an ERROR line was written for the current episode
  std::time_t last_prune_ = 0;  // when rows were last pruned
  struct FollowedJob {
    int64_t id;
    std::string queue;
    int job;
    std::string state;
  };
  std::vector<FollowedJob> followed_;
};

// The service's history: set by the service start (and stop, to null), read by
// each association when it starts. Null when no history is kept.
std::shared_ptr<JobHistory> ServiceJobHistory();
void SetServiceJobHistory(std::shared_ptr<JobHistory> history);

// The history file of a service folder (ending with "/").
std::string JobHistoryPath(const std::string& service_folder);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_JOBHISTORY_H_
