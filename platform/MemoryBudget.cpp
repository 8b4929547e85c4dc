#include "platform/MemoryBudget.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumaxo {
namespace {

std::atomic<size_t> g_limit{0};  // 0: not set yet, the default applies
std::atomic<size_t> g_held{0};
std::atomic<size_t> g_passing{0};  // part of g_held taken by GrowWaiting

// Wakes GrowWaiting when passing work gives its share back.
std::mutex g_wait_mutex;
std::condition_variable g_freed;

bool Take(size_t bytes) {
  const size_t limit = MemoryBudget::Limit();
  size_t held = g_held.load();
  do {
    if (bytes > limit || held > limit - bytes) return false;
  } while (!g_held.compare_exchange_weak(held, held + bytes));
  return true;
}

void Give(size_t bytes) { g_held.fetch_sub(bytes); }

void GivePassing(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(g_wait_mutex);
    g_passing.fetch_sub(bytes);
    g_held.fetch_sub(bytes);
  }
  g_freed.notify_all();
}

}  // namespace

void MemoryBudget::SetLimit(size_t bytes) { g_limit = bytes == 0 ? DefaultLimit() : bytes; }

size_t MemoryBudget::Limit() {
  const size_t limit = g_limit.load();
  return limit == 0 ? DefaultLimit() : limit;
}

size_t MemoryBudget::Held() { return g_held.load(); }

size_t MemoryBudget::HeldPassing() { return g_passing.load(); }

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
  passing_ = other.passing_;
  other.bytes_ = 0;
  other.passing_ = false;
}

BudgetReservation& BudgetReservation::operator=(BudgetReservation&& other) noexcept {
  if (this != &other) {
    Release();
    bytes_ = other.bytes_;
    passing_ = other.passing_;
    other.bytes_ = 0;
    other.passing_ = false;
  }
  return *this;
}

bool BudgetReservation::Grow(size_t bytes) {
  if (bytes == 0) return true;
  if (!Take(bytes)) return false;
  if (passing_) g_passing.fetch_add(bytes);
  bytes_ += bytes;
  return true;
}

bool BudgetReservation::GrowWaiting(size_t bytes, std::chrono::milliseconds max_wait) {
  if (bytes == 0) return true;
  if (bytes_ > 0 && !passing_) return false;  // one kind of share per reservation
  auto deadline = std::chrono::steady_clock::now() + max_wait;
  size_t last_others = SIZE_MAX;
  std::unique_lock<std::mutex> lock(g_wait_mutex);
  for (;;) {
    if (Take(bytes)) {
      g_passing.fetch_add(bytes);
      bytes_ += bytes;
      passing_ = true;
      return true;
    }
    // Waiting helps only when passing work other than this one holds enough
    // that, once given back, the bytes would fit beside what stays held.
    const size_t others = g_passing.load() - (passing_ ? bytes_ : 0);
    const size_t staying = g_held.load() - others;
    const size_t limit = MemoryBudget::Limit();
    if (bytes_ > 0 || others == 0 || bytes > limit || staying > limit - bytes) return false;
    // A queue of films that moves is no reason to give up: on a slow machine
    // the last of many waits longer than `max_wait` in all, but never that
    // long without another film giving its share back.
    const auto now = std::chrono::steady_clock::now();
    if (others < last_others) deadline = now + max_wait;
    last_others = others;
    if (now >= deadline) return false;
    g_freed.wait_until(lock, deadline);
  }
}

bool BudgetReservation::Resize(size_t bytes) {
  if (bytes > bytes_) return Grow(bytes - bytes_);
  if (passing_) {
    GivePassing(bytes_ - bytes);
  } else {
    Give(bytes_ - bytes);
  }
  bytes_ = bytes;
  return true;
}

void BudgetReservation::Release() {
  if (bytes_ > 0) {
    if (passing_) {
      GivePassing(bytes_);
    } else {
      Give(bytes_);
    }
  }
  bytes_ = 0;
  passing_ = false;
}

}  // namespace lumaxo
