// Bytes that peers make the service hold (messages being received, image box
// pixels), counted process-wide against one limit, so that what all
// associations together hold stays within a known budget.
//
// Thread-safe. A BudgetReservation belongs to one thread at a time.
#ifndef LUMAXO_PLATFORM_MEMORYBUDGET_H_
#define LUMAXO_PLATFORM_MEMORYBUDGET_H_

#include <cstddef>

namespace lumaxo {

class MemoryBudget {
 public:
  // The limit in bytes; 0 sets the default, a quarter of the physical memory.
  static void SetLimit(size_t bytes);
  static size_t Limit();
  // Bytes currently reserved by all holders.
  static size_t Held();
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
  // Makes this reservation exactly `bytes`; false (unchanged) when growing fails.
  bool Resize(size_t bytes);
  void Release();
  size_t Bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
};

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_MEMORYBUDGET_H_
