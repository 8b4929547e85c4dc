// Follows the CUPS jobs of the history's film rows until each ends, and
// stores each state learnt in the row. The states come from the process's job
// watcher (platform/PrintJobWatcher.h) or, for tests, from the caller.
#ifndef LUMAXO_OUTPUT_CUPSJOBFOLLOWER_H_
#define LUMAXO_OUTPUT_CUPSJOBFOLLOWER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "output/JobRow.h"

namespace lumaxo {

class HistoryStore;

// Where a CUPS job stands, as the job watcher last saw it; kNone: not known.
using CupsJobProgress = std::function<CupsState(const std::string& queue, int job)>;

// Thread-safe. Holds no more than the job watcher follows: the oldest job is
// dropped when a watcher never learns an end.
class CupsJobFollower {
 public:
  // Follows job `job` on `queue` of row `id`, whose state is `state` now;
  // a job ended already (or none: `job` <= 0) is not followed.
  void Follow(int64_t id, const std::string& queue, int job, CupsState state);

  // Follows nothing any more: the rows followed are in a file gone.
  void Clear();

  // Asks `progress` (null: the process's job watcher) about each job followed,
  // stores in `store` each state that changed, and stops following a job that
  // ended. A state that cannot be stored is logged by the store and ends the
  // pass: it is asked and stored again at the next.
  void Update(const CupsJobProgress& progress, HistoryStore& store);

 private:
  struct Job {
    int64_t id;
    std::string queue;
    int job;
    CupsState state;
  };
  std::mutex mutex_;
  std::vector<Job> jobs_;
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_CUPSJOBFOLLOWER_H_
