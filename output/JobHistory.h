// The job history: one row per film printed or recorded, one per try of a
// film kept in a spool, and one per association that printed nothing
// (refused, aborted, timed out), in an SQLite file beside the day logs
// ("logs/history.db"), each film row with a thumbnail and a preview of its
// composed page. Read by `lumaxod --history` and the web console.
//
// This class fronts the parts, each in its own file: the file and its rows
// (HistoryStore, JobRow), the pictures (HistoryPictures), the CUPS jobs
// followed (CupsJobFollower), and what is kept how long (HistoryRetention).
// It records what it is handed (the film's record, the spool's try) and
// never reads another module's files or texts to learn more.
//
// The history never stops or delays a film: rows are handed to one writer
// thread through a bounded queue (HistoryWriter) and the film goes on at
// once. A file held by another process (an operator's sqlite3 shell, a
// backup) makes rows wait in the queue until it is free; what the queue
// cannot hold is counted and logged. A file that cannot be opened or written
// (full disk, corrupt) gives one ERROR line, and the film is printed and
// answered as before; the next write that succeeds ends the episode. A file
// found corrupt when it is opened for writing is moved aside
// ("history.db.corrupt-<time>") and a new one started. A file deleted,
// replaced or truncated under the service is noticed at the next row (as the
// day log notices its file), or when SQLite finds it damaged, and the history
// goes on in a new file, with one line; a truncated or damaged one is moved
// aside first ("history.db.truncated-<time>", "history.db.corrupt-<time>").
//
// One writer per file (the service); any number of readers. All member
// functions are thread-safe.
#ifndef LUMAXO_OUTPUT_JOBHISTORY_H_
#define LUMAXO_OUTPUT_JOBHISTORY_H_

#include <chrono>
#include <cstdint>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/FilmRecord.h"
#include "output/CupsJobFollower.h"
#include "output/HistoryPictures.h"
#include "output/HistoryRetention.h"
#include "output/HistoryWriter.h"
#include "output/JobRow.h"

namespace lumaxo {

class HistoryStore;

// A row handed to the history's writer. Cheap to copy; holding it keeps
// nothing of the history alive.
class QueuedRow {
 public:
  QueuedRow() = default;
  explicit QueuedRow(std::shared_future<int64_t> id) : id_(std::move(id)) {}

  // True when the writer took the row (it is written unless the file fails);
  // false when nothing is recorded or the queue was full.
  bool Queued() const { return id_.valid(); }

  // The row's id once written, waiting for the writer at most `wait`; 0 when
  // it was not queued, was lost, or is not written within `wait`. A film's
  // thread never asks: its answer does not wait for its row.
  int64_t Id(std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

 private:
  std::shared_future<int64_t> id_;
};

class JobHistory {
 public:
  // The history of the service at `path`, created when missing (mode 0640),
  // or brought up to date when an older version wrote it, pruned to
  // `keep_days` days (0: rows are never pruned). Never null: when the file
  // cannot be opened one ERROR line says why and the object records nothing
  // (Recording() is false). A corrupt file is moved aside first (one ERROR
  // line names where) and a new one started. What printing a film again
  // takes is kept `keep_printed_days` days (0: not kept; HistoryRetention.h).
  // Starts the writer thread; its queue holds at most `queue_rows` rows and
  // `queue_bytes` bytes (pictures included).
  static std::shared_ptr<JobHistory> OpenForService(const std::string& path, int keep_days,
                                                    int keep_printed_days = 7,
                                                    size_t queue_rows = kQueueRows,
                                                    size_t queue_bytes = kQueueBytes);

  // About a minute of films at full speed (some 130 a second on two cores):
  // an operator's shell or a backup holding the file that long costs no row.
  // The bytes run short first, after some 2,000 rows with a 30 KB preview
  // each; later rows go without theirs (HistoryWriter.h).
  static constexpr size_t kQueueRows = 8192;
  static constexpr size_t kQueueBytes = size_t{64} << 20;

  // For readers: the history at `path`, read-only, also as an older version
  // left it; null with `*error` set when it is missing or cannot be read.
  static std::unique_ptr<JobHistory> OpenForReading(const std::string& path, std::string* error);

  // Drains the queue (at most HistoryWriter::kDrainLimit) and ends the writer.
  ~JobHistory();
  JobHistory(const JobHistory&) = delete;
  JobHistory& operator=(const JobHistory&) = delete;

  // True when rows are being written (opened for the service and usable).
  bool Recording() const;

  // Queues one film's row (kind film, or reprint when `reprint`) with its
  // pictures, made here from the record's page (the preview only when
  // printed films are kept), and its document written aside, and returns
  // without waiting for the file. The row is written by the writer (one
  // ERROR line per episode of failures); a film on a CUPS queue is then
  // followed until FollowCupsJobs learns its end.
  QueuedRow RecordFilm(const FilmRecord& record, const std::string& peer, bool reprint = false);

  // Writes the row of a film printed again from row `original`: its fields,
  // kind reprint, linked to `original`, its pictures, with the new CUPS job
  // (0 when it failed or the output is no CUPS queue), `status` and
  // `outcome`. Waits for its own row at most `wait` (the console shows it):
  // its id, or 0 when it was not written by then (it may still be later).
  int64_t RecordReprint(const JobRow& original, int cups_job, uint16_t status,
                        const std::string& outcome,
                        std::chrono::milliseconds wait = std::chrono::seconds(2));

  // Queues `row` as it is but for its id (and its time, when 0): a row of a
  // kind of its own, such as a retry (one try of a film kept for a later
  // try; output/FilmSpool.h). A retry naming its spool file (`spooled`) and
  // no film is linked, when written, to the film row that names the same
  // file (queued before it, so written before it).
  QueuedRow Record(JobRow row);

  // The path of the kept film of row `id`; empty when there is none
  // (HistoryRetention::KeptDocument).
  std::string KeptDocument(int64_t id) const;

  // Queues an association row: nothing was printed, for `why`.
  QueuedRow RecordAssociation(int association, const std::string& peer, const std::string& calling,
                              const std::string& called, const std::string& why);

  // Waits until every row queued before the call is written or lost, at
  // most `limit` (the service's stop, tests); false when some still wait.
  bool Flush(std::chrono::milliseconds limit);

  // Rows not recorded because the queue was full or they were left at the
  // end (each episode logged once).
  uint64_t RowsNotRecorded() const;

  // Where a CUPS job stands, as the job watcher last saw it; kNone: not known.
  using JobProgress = CupsJobProgress;
  // Asks `progress` about each film row whose CUPS job has not ended and
  // stores the state that changed; a job ended is no longer asked about. A
  // null `progress` asks the process's job watcher.
  void FollowCupsJobs(const JobProgress& progress = nullptr);

  // From now on keeps rows `keep_days` days (> 0) and kept films
  // `keep_printed_days` days (0: none are kept), as a reload asks; what is
  // older goes at once.
  void SetRetention(int keep_days, int keep_printed_days);

  // Deletes the rows (and pictures) older than `keep_days` days before
  // `now`; the number deleted, -1 on failure. Done by itself once a day. Rows
  // still queued are not among them.
  int Prune(int keep_days, std::time_t now);

  // The rows `query` asks for, newest first (the written ones: a row still
  // queued is not there yet); false with `*error` set when the file cannot
  // be read.
  bool Query(const JobQuery& query, std::vector<JobRow>* rows, std::string* error) const;

  // The row with `id`; false when there is none or it cannot be read.
  bool Row(int64_t id, JobRow* row) const;

  // The thumbnail JPEG of row `id` (kThumbnailLongSide pixels on its long
  // side at most); false when it has none.
  bool Thumbnail(int64_t id, std::vector<uint8_t>* jpeg) const;

  // The larger picture of row `id` for its detail page (kPreviewLongSide
  // pixels on its long side at most), kept as long as printed films; its
  // thumbnail when there is none (an older row, an older version's row, a
  // small page, no films kept); false when it has neither.
  bool Preview(int64_t id, std::vector<uint8_t>* jpeg) const;

 private:
  // The file's identity when it was opened for writing, to notice it gone.
  struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;  // the largest seen: a file shorter than that was cut
  };

  JobHistory(std::unique_ptr<HistoryStore> store, const std::string& path, bool writer,
             int keep_days, int keep_printed_days);
  std::shared_ptr<HistoryStore> Store() const;
  QueuedRow Queue(PendingRow pending);
  // On the writer thread: writes one row, after making sure the file is
  // still the one opened.
  RowWrite Write(PendingRow& pending);
  RowWrite WriteOnce(PendingRow& pending);
  std::shared_ptr<HistoryStore> StoreForWriting();

  const std::string path_;
  const bool writer_;
  mutable std::mutex store_mutex_;
  std::shared_ptr<HistoryStore> store_;  // null: nothing is recorded or read
  FileIdentity identity_;                // the writer thread's own
  bool reopen_failing_ = false;          // the writer thread's own
  bool damaged_ = false;                 // the writer thread's own: replace the file
  HistoryRetention retention_;
  CupsJobFollower cups_jobs_;
  std::unique_ptr<HistoryWriter> writer_thread_;  // null: not recording
};

// The history file of a service folder (ending with "/").
std::string JobHistoryPath(const std::string& service_folder);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_JOBHISTORY_H_
