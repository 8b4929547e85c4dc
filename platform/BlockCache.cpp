#include "platform/BlockCache.h"

#include <sanitizer/asan_interface.h>  // the poisoning macros do nothing without AddressSanitizer
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace lumaxo {

namespace {

struct FreeBlock {
  uint8_t* data;
  size_t capacity;
};

struct Cache {
  std::mutex mutex;
  std::vector<FreeBlock> free;  // guarded by mutex, the most recently freed last
  size_t cached = 0;            // bytes in free, guarded by mutex
  size_t in_use = 0;            // bytes of mapped blocks in use, guarded by mutex
  size_t peak_in_use = 0;       // the most of in_use since the last release, guarded by mutex
};

// Never destroyed: blocks of static bitmaps are freed during the process's
// exit, possibly after this file's statics would be gone.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

// Counts `grown` more bytes of mapped blocks in use (negative: fewer).
void CountInUse(long long grown) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.in_use = static_cast<size_t>(static_cast<long long>(cache.in_use) + grown);
  cache.peak_in_use = std::max(cache.peak_in_use, cache.in_use);
}

// Under AddressSanitizer the bytes of a mapped block that are not in use (its
// slack past the size asked for, the whole block while cached) are poisoned, so
// that writing past a raster or reading a freed one is still caught, as it is
// for heap blocks.
void MarkInUse(uint8_t* data, size_t size, size_t capacity) {
  ASAN_UNPOISON_MEMORY_REGION(data, size);
  ASAN_POISON_MEMORY_REGION(data + size, capacity - size);
}

void Unmap(uint8_t* data, size_t capacity) {
  ASAN_UNPOISON_MEMORY_REGION(data, capacity);  // the addresses may be mapped again
  ::munmap(data, capacity);
}

size_t PageRounded(size_t size) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

// The smallest cached block that holds `size` bytes and is at most twice as
// large, taken out of the cache; null when there is none.
uint8_t* TakeCached(size_t size, size_t* capacity) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  size_t best = cache.free.size();
  for (size_t i = 0; i < cache.free.size(); ++i) {
    const size_t c = cache.free[i].capacity;
    if (c >= size && c / 2 <= size && (best == cache.free.size() || c < cache.free[best].capacity))
      best = i;
  }
  if (best == cache.free.size()) return nullptr;
  uint8_t* data = cache.free[best].data;
  *capacity = cache.free[best].capacity;
  cache.cached -= *capacity;
  cache.free.erase(cache.free.begin() + static_cast<std::ptrdiff_t>(best));
  return data;
}

// Keeps the block for reuse, or unmaps it when the cache is full.
void GiveBack(uint8_t* data, size_t capacity) {
  Cache& cache = TheCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.in_use -= capacity;
    if (cache.cached + capacity <= kMaxCachedBytes) {
      try {
        cache.free.push_back({data, capacity});
        cache.cached += capacity;
        ASAN_POISON_MEMORY_REGION(data, capacity);
        return;
      } catch (...) {
        // no room to note it: it is unmapped below
      }
    }
  }
  Unmap(data, capacity);
}

}  // namespace

Block::Block(size_t size) {
  if (size == 0) return;
  if (size < kMinCachedBytes) {
    data_ = static_cast<uint8_t*>(std::malloc(size));
    if (data_ != nullptr) size_ = size;
    return;
  }
  size_t capacity = 0;
  uint8_t* data = TakeCached(size, &capacity);
  if (data == nullptr) {
    capacity = PageRounded(size);
    void* mapped =
        ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    data = static_cast<uint8_t*>(mapped);
  }
  data_ = data;
  size_ = size;
  capacity_ = capacity;
  CountInUse(static_cast<long long>(capacity));
  MarkInUse(data_, size_, capacity_);
}

Block::~Block() { Free(); }

bool Block::Grow(size_t size) {
  if (size <= size_) {
    size_ = size;
    if (capacity_ != 0) MarkInUse(data_, size_, capacity_);
    return true;
  }
  if (capacity_ != 0) {
    const size_t capacity = PageRounded(size);
    if (capacity > capacity_) {
      ASAN_UNPOISON_MEMORY_REGION(data_, capacity_);  // the old addresses may be mapped again
      void* moved = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) {
        MarkInUse(data_, size_, capacity_);
        return false;
      }
      data_ = static_cast<uint8_t*>(moved);
      CountInUse(static_cast<long long>(capacity - capacity_));
      capacity_ = capacity;
    }
    size_ = size;
    MarkInUse(data_, size_, capacity_);
    return true;
  }
  Block bigger(size);
  if (bigger.Data() == nullptr) return false;
  if (size_ > 0) std::memcpy(bigger.Data(), data_, size_);
  *this = std::move(bigger);
  return true;
}

Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Block& Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void Block::Free() {
  if (data_ == nullptr) return;
  if (capacity_ == 0) {
    std::free(data_);
  } else {
    GiveBack(data_, capacity_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void ReleaseCachedBlocks(size_t keep_bytes) {
  Cache& cache = TheCache();
  std::vector<FreeBlock> blocks;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    blocks.swap(cache.free);
    cache.cached = 0;
    // The most recently freed blocks are the likeliest fits for the next job.
    size_t kept = 0;
    for (size_t i = blocks.size(); i-- > 0;) {
      if (kept + blocks[i].capacity > keep_bytes) continue;
      kept += blocks[i].capacity;
      cache.free.push_back(blocks[i]);
      blocks[i].capacity = 0;
    }
    std::reverse(cache.free.begin(), cache.free.end());
    cache.cached = kept;
    cache.peak_in_use = cache.in_use;
  }
  for (const FreeBlock& b : blocks) {
    if (b.capacity != 0) Unmap(b.data, b.capacity);
  }
}

size_t PeakBlockBytes() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.peak_in_use;
}

size_t CachedBlockBytes() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.cached;
}

}  // namespace lumaxo
