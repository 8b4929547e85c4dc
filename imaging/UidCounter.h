// The stepping rule shared by the film session and film box UID counters.
#ifndef LUMAXO_IMAGING_UIDCOUNTER_H_
#define LUMAXO_IMAGING_UIDCOUNTER_H_

#include <atomic>

namespace lumaxo {

// Returns the counter's current value and advances it by one, a value above
// 10000 becoming 1, as one atomic operation. Thread-safe.
int StepUidCounter(std::atomic<int>& counter);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_UIDCOUNTER_H_
