// The housekeeping timer: moves the log to a new file when the date changes,
// and has the job history it was handed follow the CUPS jobs of its films.
//
// Every period (10 seconds) it counts a tick and the history (if any) follows
// its CUPS jobs; every 60th tick (ten minutes) it compares the day of the month
// with the one it saw last and, when it differs (always at the first check),
// sets the log file to the current day's file.
// Tests may give the clock and the period; the service uses the defaults.
#ifndef LUMAXO_SERVICE_TIMERTHREAD_H_
#define LUMAXO_SERVICE_TIMERTHREAD_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "output/JobHistory.h"

namespace lumaxo {

class TimerThread {
 public:
  using Clock = std::function<std::tm()>;  // returns the current local time
  static constexpr std::chrono::milliseconds kPeriod{10000};
  static constexpr int kTicksPerCheck = 60;

  // A suspended timer for the log files of `logs_folder` (ending with "/"),
  // and for `history` (null: none is kept).
  explicit TimerThread(std::string logs_folder, Clock clock = nullptr,
                       std::chrono::milliseconds period = kPeriod,
                       std::shared_ptr<JobHistory> history = nullptr);
  // Asks the thread to terminate and waits for it (it ends at once).
  ~TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Starts the thread; later calls do nothing. Not thread-safe against itself.
  void Resume();
  // Asks the thread to terminate; returns at once. The thread ends without
  // finishing its current sleep. Thread-safe.
  void Terminate();
  // The job history from the next tick on (a reload); null: none. Thread-safe.
  void SetJobHistory(std::shared_ptr<JobHistory> history);

 private:
  void Execute();

  const std::string logs_folder_;
  const Clock clock_;
  const std::chrono::milliseconds period_;
  std::string day_;    // "dd" at the last check; empty before it
  int64_t ticks_ = 0;  // ticks since the thread started
  std::mutex mutex_;
  std::condition_variable wake_;
  bool terminated_ = false;
  std::shared_ptr<JobHistory> history_;  // under mutex_
  std::thread thread_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_TIMERTHREAD_H_
