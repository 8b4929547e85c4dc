#include "scp/IdleMemoryRelease.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "platform/BlockCache.h"

namespace lumaxo {
namespace {

std::atomic<long> g_live_threads{0};

// How long the service must have had no association before it hands its
// cached blocks and the allocator's free memory back to the system. Doing it
// the moment the last association ends made every job of a modality printing
// one film after another start from fresh memory (a page fault per 4 KiB of
// message, cell and page: a fifth of a film's time).
constexpr auto kIdleReleaseDelay = std::chrono::seconds(1);
// Blocks kept warm across an idle gap: what the service held at the most at
// once since the last release (one film, for a modality printing one job at a
// time), at most kMaxWarmBytes. Starting a lone job from fresh memory cost a
// fifth more CPU than a job right after another; this stays within the cache's
// share of the memory beyond the budget (kMemoryOverheadBytes).
void ReleaseIdleMemory() {
  ReleaseCachedBlocks(std::min(PeakBlockBytes(), kMaxWarmBytes));
  ::malloc_trim(0);
}

// One thread that releases the memory kIdleReleaseDelay after the last
// association ended, unless another is running by then. Never destroyed, so
// that no thread waits on a destroyed mutex at exit.
class IdleMemoryRelease {
 public:
  static void Schedule() {
    static IdleMemoryRelease* const instance = Make();
    if (instance == nullptr) {
      ReleaseIdleMemory();
      return;
    }
    std::lock_guard<std::mutex> lock(instance->mutex_);
    instance->due_ = std::chrono::steady_clock::now() + kIdleReleaseDelay;
    instance->pending_ = true;
    instance->wake_.notify_one();
  }

 private:
  static IdleMemoryRelease* Make() {
    // Called from an association's thread, where nothing may escape.
    auto* release = new (std::nothrow) IdleMemoryRelease;
    if (release == nullptr) return nullptr;
    try {
      std::thread([release] { release->Run(); }).detach();
    } catch (const std::exception&) {
      delete release;
      return nullptr;  // no thread to spare: release at once, as before
    }
    return release;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_; });
      // A later end of an association moves the deadline on.
      while (std::chrono::steady_clock::now() < due_) wake_.wait_until(lock, due_);
      pending_ = false;
      lock.unlock();
      if (g_live_threads.load() == 0) ReleaseIdleMemory();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point due_{};
  bool pending_ = false;
};

}  // namespace

void AssociationThreadStarted() { g_live_threads.fetch_add(1); }

void AssociationThreadEnded() {
  if (g_live_threads.fetch_sub(1) == 1) IdleMemoryRelease::Schedule();
}

}  // namespace lumaxo
