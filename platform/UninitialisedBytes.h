// Byte vectors whose new elements are left as they are instead of zeroed:
// std::vector<uint8_t> value-initialises what resize() adds, a pass over
// memory that a caller about to write every byte pays for nothing.
#ifndef LUMAXO_PLATFORM_UNINITIALISEDBYTES_H_
#define LUMAXO_PLATFORM_UNINITIALISEDBYTES_H_

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumaxo {

// std::allocator whose construct() without arguments default-initialises
// (leaves a byte's value unspecified); with arguments it constructs as usual.
template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() noexcept = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* where) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(where)) U;
  }
  template <typename U, typename... Args>
  void construct(U* where, Args&&... args) {
    ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
  }
};

// Bytes that resize() adds are unspecified until written; otherwise a
// std::vector<uint8_t> (compare with one through its iterators).
using UninitialisedBytes = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_UNINITIALISEDBYTES_H_
