// Gives the memory pages of a buffer back to the system while the buffer is
// read once from its front (a received message being converted), so that the
// bytes read and what is made of them are not both held in full.
//
// Only for private memory of the caller's that nothing reads again once
// consumed: pages lying wholly inside the consumed bytes read as zeros
// afterwards. Not thread-safe.
#ifndef LUMAXO_PLATFORM_CONSUMEDPAGES_H_
#define LUMAXO_PLATFORM_CONSUMEDPAGES_H_

#include <cstddef>
#include <cstdint>

namespace lumaxo {

class ConsumedPages {
 public:
  // The buffer of `size` bytes at `begin`; `enabled` false makes Consume do
  // nothing (the buffer is only read).
  ConsumedPages(const uint8_t* begin, size_t size, bool enabled);

  // Bytes [0, `count`) will not be read again: the pages they cover wholly and
  // not given back yet go back to the system. `count` beyond the size is taken
  // as the size; a smaller count than before does nothing.
  void Consume(size_t count);

 private:
  uintptr_t begin_ = 0;
  uintptr_t end_ = 0;
  uintptr_t released_ = 0;  // page boundary up to which pages went back
  bool enabled_ = false;
};

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_CONSUMEDPAGES_H_
