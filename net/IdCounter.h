// The counter behind presentation context IDs and DIMSE message IDs.
//
// One instance, reached through NextId()/NextOddId(), is shared by every
// association of the process; its updates are atomic, so any thread may draw.
#ifndef LUMAXO_NET_IDCOUNTER_H_
#define LUMAXO_NET_IDCOUNTER_H_

#include <atomic>
#include <cstdint>

namespace lumaxo {

class IdCounter {
 public:
  IdCounter() = default;
  IdCounter(const IdCounter&) = delete;
  IdCounter& operator=(const IdCounter&) = delete;

  // Returns the low byte of the counter and advances it by one.
  uint8_t NextId();
  // Makes the counter odd (advancing it when even), returns that odd value and
  // advances past it. Two calls with nothing in between differ by 2.
  uint32_t NextOddId();

 private:
  std::atomic<uint32_t> value_{1};
};

// The process-wide counter. Thread-safe.
IdCounter& ProcessIdCounter();
inline uint8_t NextId() { return ProcessIdCounter().NextId(); }
inline uint32_t NextOddId() { return ProcessIdCounter().NextOddId(); }

}  // namespace lumaxo

#endif  // LUMAXO_NET_IDCOUNTER_H_
