// What another process holding the job history's file costs the films: N
// association threads each hand a film's row (with its pictures, from a
// 512-pixel page) to the history every `period` ms for `run` seconds, while a
// second connection holds the file in an exclusive transaction from the first
// second for `lock` seconds, as an operator's sqlite3 shell or a backup would.
// The figure is how long a film's thread is held by its row: each call timed.
//
// "queued": the service's road (JobHistory::RecordFilm: the row queued for the
// writer thread). "inline": the row written on the film's thread, as the
// service did before (HistoryStore::Insert under the store's lock, waiting
// out SQLite's busy time), for comparison on the same machine.
//
// Usage: bench_history_locked [threads] [queued|inline] [lock s] [run s]
// [period ms] (default 8 queued 10 14 200; the service prints about 130
// films a second on two cores, so 32 threads every 200 ms is more than full). Prints "L1 <mode>
// <threads> calls <n> p50 <ms> p99 <ms> max <ms> rows <written> lost <n> drained <ms>", the last
// the time from the lock's end until the rows queued while it lasted were written (queued only).
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/FilmRecord.h"
#include "output/HistoryPictures.h"
#include "output/HistoryStore.h"
#include "output/JobHistory.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace lumaxo;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const bool queued = argc > 2 ? std::string(argv[2]) != "inline" : true;
  const int lock_s = argc > 3 ? std::atoi(argv[3]) : 10;
  const int run_s = argc > 4 ? std::atoi(argv[4]) : 14;
  const int period_ms = argc > 5 ? std::atoi(argv[5]) : 200;

  test_support::TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  std::shared_ptr<JobHistory> history = JobHistory::OpenForService(path, 90, 7);
  std::string error;
  bool corrupt = false;
  // The road before: one connection, written on the film's thread.
  std::unique_ptr<HistoryStore> store =
      queued ? nullptr : HistoryStore::OpenWriter(path, &error, &corrupt);

  Bitmap page(512, 512, PixelFormat::pf8bit);
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) page.ScanLine(y)[x] = static_cast<uint8_t>((x + y) / 4);
  }
  FilmSettings settings;
  settings.calling_ae_title = "CT01";
  settings.called_ae_title = "PDF";
  settings.rule.AETitle = "PDF";
  settings.rule.Printer = "PDF";

  std::mutex mutex;
  std::vector<double> calls;
  std::atomic<int> written{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(run_s);
  std::vector<std::thread> films;
  for (int t = 0; t < threads; ++t) {
    films.emplace_back([&, t] {
      std::vector<double> mine;
      auto next = start + std::chrono::milliseconds(period_ms * t / std::max(threads, 1));
      while (next < end) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(period_ms);
        FilmRecord record;
        record.settings = &settings;
        record.thumbnail = &page;
        const auto before = Clock::now();
        if (queued) {
          if (history->RecordFilm(record, "127.0.0.1").Queued()) written.fetch_add(1);
        } else {
          JobRow row;
          row.at = std::time(nullptr);
          row.calling = "CT01";
          const FilmPictures pictures = MakeFilmPictures(page, true);
          if (store->Insert(row, pictures) != 0) written.fetch_add(1);
        }
        mine.push_back(Ms(Clock::now() - before));
      }
      std::lock_guard<std::mutex> lock(mutex);
      calls.insert(calls.end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(1));
  sqlite3* other = nullptr;
  sqlite3_open(path.c_str(), &other);
  sqlite3_busy_timeout(other, 5000);
  sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  std::this_thread::sleep_for(std::chrono::seconds(lock_s));
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The rows queued while the file was held, written once it is free.
  const auto unlocked = Clock::now();
  history->Flush(std::chrono::seconds(60));
  const double drained = queued ? Ms(Clock::now() - unlocked) : 0.0;
  for (std::thread& film : films) film.join();
  history->Flush(std::chrono::seconds(60));

  std::sort(calls.begin(), calls.end());
  auto at = [&calls](double share) {
    return calls.empty() ? 0.0 : calls[std::min(calls.size() - 1, size_t(share * calls.size()))];
  };
  std::vector<JobRow> rows;
  JobQuery query;
  query.limit = 0;
  std::unique_ptr<JobHistory> reader = JobHistory::OpenForReading(path, &error);
  if (reader) reader->Query(query, &rows, &error);
  const long lost = static_cast<long>(calls.size()) - static_cast<long>(rows.size());
  std::printf("L1 %s %d calls %zu p50 %.3f p99 %.1f max %.1f rows %zu lost %ld drained %.0f\n",
              queued ? "queued" : "inline", threads, calls.size(), at(0.5), at(0.99),
              calls.empty() ? 0.0 : calls.back(), rows.size(), lost, drained);
  return 0;
}
