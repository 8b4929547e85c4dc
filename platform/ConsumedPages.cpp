#include "platform/ConsumedPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace lumaxo {
namespace {

uintptr_t PageSize() {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

ConsumedPages::ConsumedPages(const uint8_t* begin, size_t size, bool enabled)
    : begin_(reinterpret_cast<uintptr_t>(begin)),
      end_(begin_ + size),
      enabled_(enabled && begin != nullptr && size > 0) {
  // The page holding the first byte may hold other data before it.
  const uintptr_t page = PageSize();
  released_ = (begin_ + page - 1) / page * page;
}

void ConsumedPages::Consume(size_t count) {
  if (!enabled_) return;
  const uintptr_t consumed = begin_ + std::min<uintptr_t>(count, end_ - begin_);
  // The page holding the last consumed byte may hold bytes still to be read
  // (or, at the end, other data after the buffer).
  const uintptr_t upto = consumed / PageSize() * PageSize();
  if (upto <= released_) return;
  // A failure only leaves the pages held: nothing to report.
  ::madvise(reinterpret_cast<void*>(released_), upto - released_, MADV_DONTNEED);
  released_ = upto;
}

}  // namespace lumaxo
