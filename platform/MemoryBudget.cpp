#include "platform/MemoryBudget.h"

#include <unistd.h>

#include <atomic>

namespace lumaxo {
namespace {

std::atomic<size_t> g_limit{0};  // 0: not set yet, the default applies
std::atomic<size_t> g_held{0};

bool Take(size_t bytes) {
  const size_t limit = MemoryBudget::Limit();
  size_t held = g_held.load();
  do {
    if (bytes > limit || held > limit - bytes) return false;
  } while (!g_held.compare_exchange_weak(held, held + bytes));
  return true;
}

void Give(size_t bytes) { g_held.fetch_sub(bytes); }

}  // namespace

void MemoryBudget::SetLimit(size_t bytes) { g_limit = bytes == 0 ? DefaultLimit() : bytes; }

size_t MemoryBudget::Limit() {
  const size_t limit = g_limit.load();
  return limit == 0 ? DefaultLimit() : limit;
}

size_t MemoryBudget::Held() { return g_held.load(); }

size_t MemoryBudget::DefaultLimit() {
  static const size_t quarter = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return size_t{1} << 30;
    return static_cast<size_t>(pages) / 4 * static_cast<size_t>(page_size);
  }();
  return quarter;
}

BudgetReservation::BudgetReservation(BudgetReservation&& other) noexcept : bytes_(other.bytes_) {
  other.bytes_ = 0;
}

BudgetReservation& BudgetReservation::operator=(BudgetReservation&& other) noexcept {
  if (this != &other) {
    Release();
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

bool BudgetReservation::Grow(size_t bytes) {
  if (bytes == 0) return true;
  if (!Take(bytes)) return false;
  bytes_ += bytes;
  return true;
}

bool BudgetReservation::Resize(size_t bytes) {
  if (bytes > bytes_) return Grow(bytes - bytes_);
  Give(bytes_ - bytes);
  bytes_ = bytes;
  return true;
}

void BudgetReservation::Release() {
  if (bytes_ > 0) Give(bytes_);
  bytes_ = 0;
}

}  // namespace lumaxo
