/*
 * Runs the single writer thread over the bounded queue. Push takes rows in under the mutex and
 * adds their size to bytes_. Run pops them in order, calls the owner's function, and retries a
 * busy row with short pauses. Finish resolves the row's promise and advances finished_, which
 * Flush compares with pushed_. Stop sets the deadline once; rows popped after it are counted as
 * not recorded, with one line at the end.
 */
#include "output/HistoryWriter.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/Log.h"

namespace lumaxo {
namespace {

// Between two tries of a held file: the store's own wait for the lock does
// the waiting; this leaves the console's reads a turn at the connection.
constexpr std::chrono::milliseconds kBusyPause{20};

// One decimal: a held time of 2.345 s reads "2.3".
std::string Seconds(std::chrono::steady_clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace

HistoryWriter::HistoryWriter(std::string path, WriteRow write, size_t max_rows, size_t max_bytes)
    : path_(std::move(path)),
      write_(std::move(write)),
      max_rows_(max_rows),
      max_bytes_(max_bytes),
      thread_([this] { Run(); }) {}

HistoryWriter::~HistoryWriter() { Stop(kDrainLimit); }

// Push and Run both use this sum, so bytes_ falls back to zero only if it stays the same between
// them.
size_t HistoryWriter::BytesOf(const PendingRow& pending) {
  const JobRow& row = pending.row;
  return sizeof(PendingRow) + pending.pictures.thumbnail.size() + pending.pictures.preview.size() +
         row.peer.size() + row.calling.size() + row.called.size() + row.rule.size() +
         row.output.size() + row.outcome.size() + row.queue.size() + row.file.size() +
         row.spooled.size() + pending.kept_aside.size();
}

bool HistoryWriter::Push(PendingRow pending) {
  size_t bytes = BytesOf(pending);
  bool first_overflow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Example: max 10 MB, 9.9 MB queued, a 200 KB row with a 190 KB preview drops to 10 KB and
    // fits; the row is still refused if the rest is too big.
    if (!stopping_ && bytes_ + bytes > max_bytes_ && !pending.pictures.preview.empty()) {
      // A row matters more than its larger picture: its page shows the
      // thumbnail instead, and a queue of rows lasts ten times longer.
      bytes -= pending.pictures.preview.size();
      // Done before the move into the queue, so BytesOf at pop also counts no preview and bytes_
      // stays balanced.
      std::vector<uint8_t>().swap(pending.pictures.preview);
    }
    if (!stopping_ && queue_.size() < max_rows_ && bytes_ + bytes <= max_bytes_) {
      queue_.push_back(std::move(pending));
      bytes_ += bytes;
      ++pushed_;
      wake_.notify_one();
      return true;
    }
    // Rows refused after Stop are counted too, but they open no overflow episode and log nothing.
    not_recorded_.fetch_add(1);
    if (!stopping_) first_overflow = overflowed_++ == 0;
  }
  // Outside the lock, so the file removal does not hold up the writer or other pushers.
  if (!pending.kept_aside.empty()) std::remove(pending.kept_aside.c_str());
  if (first_overflow) {
    WriteLog("ERROR, JobHistory, the queue of rows for " + path_ + " is full (" +
             std::to_string(max_rows_) + " rows or " + std::to_string(max_bytes_ >> 20) +
             " MB): rows not recorded until it has room; films print as before");
  }
  return false;
}

bool HistoryWriter::Flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Fixed at the call: rows pushed while waiting do not lengthen the wait.
  const uint64_t target = pushed_;
  return written_.wait_for(lock, limit, [&] { return finished_ >= target; });
}

void HistoryWriter::Stop(std::chrono::milliseconds limit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The deadline is set only once, so the destructor's Stop after an explicit Stop keeps the
    // first limit; join then returns at once.
    if (!stopping_) {
      stopping_ = true;
      deadline_ = std::chrono::steady_clock::now() + limit;
    }
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void HistoryWriter::Finish(PendingRow& pending, int64_t id) {
  if (id == 0 && !pending.kept_aside.empty()) std::remove(pending.kept_aside.c_str());
  // The promise is set before finished_ rises, so after Flush returns true each row's id is
  // already ready.
  if (pending.id) pending.id->set_value(id);
  std::lock_guard<std::mutex> lock(mutex_);
  ++finished_;
  written_.notify_all();
}

void HistoryWriter::Run() {
  bool held = false;  // the file is held by another process: logged once
  std::chrono::steady_clock::time_point held_since{};
  uint64_t left_at_stop = 0;
  for (;;) {
    PendingRow pending;
    uint64_t overflow_ended = 0;
    bool past_deadline = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Reached only when stopping: the queue is drained before the thread ends.
      if (queue_.empty()) break;
      pending = std::move(queue_.front());
      queue_.pop_front();
      bytes_ -= BytesOf(pending);
      // The episode ends once the queue has room to spare, not at the first
      // free place: a queue at its brim would log a pair of lines per row.
      if (overflowed_ > 0 && queue_.size() <= max_rows_ / 2 && bytes_ <= max_bytes_ / 2) {
        overflow_ended = overflowed_;
        overflowed_ = 0;
      }
      // Checked at each pop; a row taken after the deadline is never tried and ends as lost.
      past_deadline = stopping_ && std::chrono::steady_clock::now() >= deadline_;
    }
    if (overflow_ended > 0) {
      WriteLog("WARNING, JobHistory, " + std::to_string(overflow_ended) +
               " rows not recorded while the queue of rows for " + path_ + " was full");
    }
    RowWrite result = RowWrite::kLost;
    while (!past_deadline) {
      result = write_(pending);
      if (result != RowWrite::kBusy) break;
      if (!held) {
        held = true;
        held_since = std::chrono::steady_clock::now();
        WriteLog("WARNING, JobHistory, " + path_ +
                 " is held by another process: rows wait in the queue until it is free");
      }
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate wakes the pause early on Stop, so the deadline is checked at once.
      wake_.wait_for(lock, kBusyPause, [this] { return stopping_; });
      past_deadline = stopping_ && std::chrono::steady_clock::now() >= deadline_;
    }
    if (held && result != RowWrite::kBusy) {
      held = false;
      size_t waiting = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting = queue_.size();
      }
      // The +1 counts the row just written, which was out of the queue while it waited.
      WriteLog("INFO, JobHistory, " + path_ + " is free again after " +
               Seconds(std::chrono::steady_clock::now() - held_since) + " s; " +
               std::to_string(waiting + 1) + " rows waited");
    }
    if (past_deadline) {
      ++left_at_stop;
      not_recorded_.fetch_add(1);
    }
    // A lost or never-tried row reports id 0.
    Finish(pending, result == RowWrite::kWritten ? pending.row.id : 0);
  }
  if (left_at_stop > 0) {
    WriteLog("ERROR, JobHistory, " + std::to_string(left_at_stop) + " rows not recorded: " + path_ +
             " could not take them before the stop");
  }
}

}  // namespace lumaxo
