/*
 * Runs a background loop that wakes once per period to let the job history follow its CUPS jobs
 * and, every kTicksPerCheck ticks, moves logging to a new daily file when the day of the month has
 * changed. Resume starts Execute on a thread of its own. Terminate sets terminated_ under mutex_
 * and wakes the wait. The destructor does both and then joins. history_ is shared with
 * SetJobHistory under mutex_.
 */
#include "service/TimerThread.h"

#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "service/DailyLog.h"

namespace lumaxo {

// A null clock falls back to LocalNow, so Execute can always call clock_ without a check.
TimerThread::TimerThread(std::string logs_folder, Clock clock, std::chrono::milliseconds period,
                         std::shared_ptr<JobHistory> history)
    : logs_folder_(std::move(logs_folder)),
      clock_(clock ? std::move(clock) : Clock(LocalNow)),
      period_(period),
      history_(std::move(history)) {}

void TimerThread::SetJobHistory(std::shared_ptr<JobHistory> history) {
  std::lock_guard<std::mutex> lock(mutex_);
  history_ = std::move(history);
}

TimerThread::~TimerThread() {
  // Terminate must come before the join: without it, the thread's wait would only end with
  // terminated_ set, and the join would never return.
  Terminate();
  if (thread_.joinable()) thread_.join();
}

void TimerThread::Resume() {
  if (!thread_.joinable()) thread_ = std::thread(&TimerThread::Execute, this);
}

void TimerThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
  }
  wake_.notify_all();
}

void TimerThread::Execute() {
  for (;;) {
    std::shared_ptr<JobHistory> history;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate makes the wait return true as soon as terminated_ is set, even in the middle
      // of a period, so the thread exits without a further tick.
      if (wake_.wait_for(lock, period_, [this] { return terminated_; })) return;
      // The history is copied under the lock so that a SetJobHistory during FollowCupsJobs cannot
      // destroy the object still in use.
      history = history_;
    }
    ++ticks_;
    // CUPS jobs' ends, as the job watcher learns them, reach their history rows.
    if (history) history->FollowCupsJobs();
    if (ticks_ % kTicksPerCheck != 0) continue;
    const std::tm now = clock_();
    const std::string day = FormatLocalTime(now, "dd");
    // day_ starts empty, so the first check always sets the file; after that, only a change of day
    // does.
    if (day_ != day) SetLogFile(DailyLogFileName(logs_folder_, now));
    day_ = day;
  }
}

}  // namespace lumaxo
