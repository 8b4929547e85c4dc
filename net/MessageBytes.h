// The bytes of one received message in one piece of memory that grows without
// copying what it holds (the pages are remapped) and goes back to the system
// as soon as it is freed, so that a message is held once, not once per block
// plus once assembled. Not thread-safe; shared read-only once filled.
#ifndef LUMAXO_NET_MESSAGEBYTES_H_
#define LUMAXO_NET_MESSAGEBYTES_H_

#include <cstddef>
#include <cstdint>

namespace lumaxo {

class MessageBytes {
 public:
  MessageBytes() = default;
  ~MessageBytes();
  MessageBytes(const MessageBytes&) = delete;
  MessageBytes& operator=(const MessageBytes&) = delete;

  // A writable area of at least `count` bytes after the current end, valid
  // until the next Extend; nullptr when no memory can be had.
  uint8_t* Extend(size_t count);
  // The first `count` bytes of the area Extend gave now belong to the message.
  void Commit(size_t count);
  // Appends a copy of `count` bytes; false when no memory can be had.
  bool Append(const uint8_t* bytes, size_t count);

  const uint8_t* data() const { return base_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_MESSAGEBYTES_H_
