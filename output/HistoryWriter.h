// The job history's one writer thread and its bounded queue: the threads that
// print films hand their rows over and go on at once; the rows are written in
// the order they came, one at a time, by the function the owner gives.
//
// A row the file cannot take now (another process holds the file's lock) is
// tried again until it can, while the rows behind it wait. A row whose
// preview would not fit in the queue's bytes goes without it (its thumbnail
// stands in). A row that does not fit at all is not recorded: counted, with
// one ERROR line when the queue first overflows and one line with the count
// once it has room again.
//
// Thread-safe. The owner's function runs on the writer thread only.
#ifndef LUMAXO_OUTPUT_HISTORYWRITER_H_
#define LUMAXO_OUTPUT_HISTORYWRITER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "output/HistoryPictures.h"
#include "output/JobRow.h"

namespace lumaxo {

// A row on its way to the file, with what goes with it.
struct PendingRow {
  JobRow row;  // its id is set by the owner's function once written
  FilmPictures pictures;
  // A reprint shows the pictures of the row it printed again: copied from
  // this row when written; 0: none.
  int64_t pictures_of = 0;
  // The kept film written aside (HistoryRetention::KeepAside), named after
  // the row once it has an id, removed when the row is lost; "" none.
  std::string kept_aside;
  // Set to the row's id when written, 0 when lost; null: nobody asks.
  std::shared_ptr<std::promise<int64_t>> id;
};

// What the owner's function made of a row.
enum class RowWrite {
  kWritten,  // in the file; PendingRow::row.id is its id
  kBusy,     // the file is held by another process: try again later
  kLost,     // cannot be written (logged by the owner): go on with the next
};

class HistoryWriter {
 public:
  using WriteRow = std::function<RowWrite(PendingRow& pending)>;

  // The queue holds at most `max_rows` rows and `max_bytes` bytes of rows and
  // pictures. `path` names the file in the lines. Starts the thread.
  HistoryWriter(std::string path, WriteRow write, size_t max_rows, size_t max_bytes);

  // Drains what is queued (as Stop(kDrainLimit)) and ends the thread.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Queues `pending` for the writer without waiting for the file; false when
  // the queue is full or stopped (the row is counted as not recorded, its
  // kept film removed).
  bool Push(PendingRow pending);

  // Waits until every row queued before the call has been written or lost,
  // at most `limit`; false when some were still waiting then.
  bool Flush(std::chrono::milliseconds limit);

  // Writes what is queued for at most `limit`, then counts what is left as
  // not recorded (one line) and ends the thread; later rows are refused.
  void Stop(std::chrono::milliseconds limit);

  // Rows not recorded because they did not fit or were left at the stop.
  uint64_t RowsNotRecorded() const { return not_recorded_.load(); }

  // How long the destructor drains the queue at most.
  static constexpr std::chrono::milliseconds kDrainLimit{5000};

 private:
  void Run();
  void Finish(PendingRow& pending, int64_t id);
  static size_t BytesOf(const PendingRow& pending);

  const std::string path_;
  const WriteRow write_;
  const size_t max_rows_;
  const size_t max_bytes_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // a row came, or the stop
  std::condition_variable written_;  // a row was written or lost
  std::deque<PendingRow> queue_;
  size_t bytes_ = 0;
  uint64_t pushed_ = 0;    // rows taken into the queue
  uint64_t finished_ = 0;  // of those, written or lost
  bool stopping_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  uint64_t overflowed_ = 0;  // rows not taken in the current overflow episode
  std::atomic<uint64_t> not_recorded_{0};
  std::thread thread_;
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_HISTORYWRITER_H_
