#include "net/IdCounter.h"

namespace lumaxo {

uint8_t IdCounter::NextId() { return static_cast<uint8_t>(value_.fetch_add(1) & 0xFF); }

uint32_t IdCounter::NextOddId() {
  uint32_t current = value_.load();
  uint32_t odd;
  // The even-to-odd step and the draw must be one atomic step, or two threads
  // could both be handed the same odd value.
  do {
    odd = (current % 2 == 0) ? current + 1 : current;
  } while (!value_.compare_exchange_weak(current, odd + 1));
  return odd;
}

IdCounter& ProcessIdCounter() {
  static IdCounter counter;
  return counter;
}

}  // namespace lumaxo
