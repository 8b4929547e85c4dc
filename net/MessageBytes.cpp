#include "net/MessageBytes.h"

#include <sanitizer/asan_interface.h>  // the poisoning macros do nothing without AddressSanitizer
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lumaxo {

// Under AddressSanitizer the reserved bytes past the message are poisoned, so
// that a reader running past a received message is caught as it would be in a
// heap block. Poison is lifted before the pages are unmapped or moved: their
// addresses may be mapped again for something else.

MessageBytes::~MessageBytes() {
  if (base_ == nullptr) return;
  ASAN_UNPOISON_MEMORY_REGION(base_, capacity_);
  ::munmap(base_, capacity_);
}

uint8_t* MessageBytes::Extend(size_t count) {
  if (count > capacity_ - size_) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Only touched pages count: doubling the reserved range costs nothing.
    size_t wanted = std::max({size_t{65536}, capacity_ * 2, size_ + count});
    wanted = (wanted + page - 1) / page * page;
    if (base_ != nullptr) ASAN_UNPOISON_MEMORY_REGION(base_, capacity_);
    void* grown = base_ == nullptr ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(base_, capacity_, wanted, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
      if (base_ != nullptr) ASAN_POISON_MEMORY_REGION(base_ + size_, capacity_ - size_);
      return nullptr;
    }
    base_ = static_cast<uint8_t*>(grown);
    capacity_ = wanted;
    ASAN_POISON_MEMORY_REGION(base_ + size_, capacity_ - size_);
  }
  ASAN_UNPOISON_MEMORY_REGION(base_ + size_, count);
  return base_ + size_;
}

void MessageBytes::Commit(size_t count) {
  size_ += count;
  ASAN_POISON_MEMORY_REGION(base_ + size_, capacity_ - size_);
}

bool MessageBytes::Append(const uint8_t* bytes, size_t count) {
  if (count == 0) return true;
  uint8_t* area = Extend(count);
  if (area == nullptr) return false;
  std::memcpy(area, bytes, count);
  Commit(count);
  return true;
}

}  // namespace lumaxo
