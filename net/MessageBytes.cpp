#include "net/MessageBytes.h"

#include <sanitizer/asan_interface.h>  // the poisoning macros do nothing without AddressSanitizer
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lumaxo {

// Under AddressSanitizer the reserved bytes past the message are poisoned, so
// that a reader running past a received message is caught as it would be in a
// heap block. Poison is lifted before the block is freed or grown.

namespace {

size_t PageRounded(size_t size) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

MessageBytes::~MessageBytes() {
  if (block_.Data() != nullptr) ASAN_UNPOISON_MEMORY_REGION(block_.Data(), block_.Size());
}

void MessageBytes::Reserve(size_t capacity) {
  if (size_ != 0 || block_.Data() != nullptr || capacity == 0) return;
  Block block(PageRounded(capacity));
  if (block.Data() == nullptr) return;
  block_ = std::move(block);
  ASAN_POISON_MEMORY_REGION(block_.Data(), block_.Size());
}

uint8_t* MessageBytes::Extend(size_t count) {
  const size_t capacity = block_.Size();
  if (count > capacity - size_) {
    // Only touched pages count: doubling the reserved range costs nothing.
    const size_t wanted = PageRounded(std::max({size_t{65536}, capacity * 2, size_ + count}));
    if (block_.Data() == nullptr) {
      Block block(wanted);
      if (block.Data() == nullptr) return nullptr;
      block_ = std::move(block);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(block_.Data(), capacity);
      if (!block_.Grow(wanted)) {
        ASAN_POISON_MEMORY_REGION(block_.Data() + size_, capacity - size_);
        return nullptr;
      }
    }
    ASAN_POISON_MEMORY_REGION(block_.Data() + size_, block_.Size() - size_);
  }
  ASAN_UNPOISON_MEMORY_REGION(block_.Data() + size_, count);
  return block_.Data() + size_;
}

void MessageBytes::Commit(size_t count) {
  size_ += count;
  ASAN_POISON_MEMORY_REGION(block_.Data() + size_, block_.Size() - size_);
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
