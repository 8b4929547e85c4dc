// Bytes that peers make the service hold (messages being received and their
// decoded data sets, image box pixels, recorded Hardcopy Image pixels, film
// boxes, films being composed), counted process-wide against one limit, so
// that what all associations together hold stays within a known budget.
//
// Thread-safe. A BudgetReservation belongs to one thread at a time.
#ifndef LUMAXO_PLATFORM_MEMORYBUDGET_H_
#define LUMAXO_PLATFORM_MEMORYBUDGET_H_

#include <chrono>
#include <cstddef>

namespace lumaxo {

// What the service holds beyond its memory budget: the program with its
// libraries, threads and settings (about 10 MB at start), the cache of freed
// page and cell blocks (at most kMaxCachedBytes, 64 MB) and the allocator's
// slack. The service's resident size stays within the budget plus this.
inline constexpr size_t kMemoryOverheadBytes = size_t{96} << 20;

class MemoryBudget {
 public:
  // The limit in bytes; 0 sets the default, a quarter of the physical memory.
  static void SetLimit(size_t bytes);
  static size_t Limit();
  // Bytes currently reserved by all holders.
  static size_t Held();
  // Bytes of it held by passing work (GrowWaiting), which gives them back by
  // itself once done.
  static size_t HeldPassing();
  static size_t DefaultLimit();
};

// A share of the budget held until released or destroyed. Move-only.
class BudgetReservation {
 public:
  BudgetReservation() = default;
  ~BudgetReservation() { Release(); }
  BudgetReservation(BudgetReservation&& other) noexcept;
  BudgetReservation& operator=(BudgetReservation&& other) noexcept;
  BudgetReservation(const BudgetReservation&) = delete;
  BudgetReservation& operator=(const BudgetReservation&) = delete;

  // Adds `bytes` to this reservation; false (nothing taken) when the budget
  // cannot give them.
  bool Grow(size_t bytes);
  // Grow for passing work, such as composing one film: when the budget cannot
  // give `bytes` now but other passing work holds part of it, waits for that
  // work to give it back, at most `max_wait` since that work last gave bytes
  // back (or since the call); at once false when even that
  // could not make room. The reservation's bytes count as passing until
  // released. Never waits while this reservation holds bytes.
  bool GrowWaiting(size_t bytes, std::chrono::milliseconds max_wait);
  // Makes this reservation exactly `bytes`; false (unchanged) when growing fails.
  bool Resize(size_t bytes);
  void Release();
  size_t Bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
  bool passing_ = false;  // taken by GrowWaiting
};

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_MEMORYBUDGET_H_
