#include "output/CupsJobFollower.h"

#include "output/HistoryStore.h"
#include "platform/PrintJobWatcher.h"

namespace lumaxo {
namespace {

CupsState StateOf(PrintJobWatcher::Phase phase) {
  switch (phase) {
    case PrintJobWatcher::Phase::kPending:
      return CupsState::kPending;
    case PrintJobWatcher::Phase::kPrinting:
      return CupsState::kPrinting;
    case PrintJobWatcher::Phase::kDone:
      return CupsState::kDone;
    case PrintJobWatcher::Phase::kFailed:
      return CupsState::kFailed;
    default:
      return CupsState::kNone;
  }
}

}  // namespace

void CupsJobFollower::Follow(int64_t id, const std::string& queue, int job, CupsState state) {
  if (queue.empty() || job <= 0 || CupsStateEnded(state)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back({id, queue, job, state});
  // A watcher that never learns an end must not make this grow for ever.
  if (jobs_.size() > PrintJobWatcher::kMaxJobs) jobs_.erase(jobs_.begin());
}

void CupsJobFollower::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.clear();
}

void CupsJobFollower::Update(const CupsJobProgress& progress, HistoryStore& store) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    const CupsState state = progress
                                ? progress(it->queue, it->job)
                                : StateOf(PrintJobWatcher::ProgressOf(it->queue, it->job).phase);
    if (state != CupsState::kNone && state != it->state) {
      // A file held by another process would hold this pass (and the
      // history's writer, waiting for this list) a quarter of a second per
      // job: the rest wait for the next pass, and this state is stored then.
      if (!store.SetCupsState(it->id, state)) break;
      it->state = state;
    }
    it = CupsStateEnded(it->state) ? jobs_.erase(it) : it + 1;
  }
}

}  // namespace lumaxo
