// The bytes of one received message in one piece of memory that grows without
// copying what it holds (large blocks are remapped), so that a message is held
// once, not once per block plus once assembled. Its memory is a Block: once
// freed it is kept warm in the block cache for the next message of about its
// size. Not thread-safe; shared read-only once filled.
#ifndef LUMAXO_NET_MESSAGEBYTES_H_
#define LUMAXO_NET_MESSAGEBYTES_H_

#include <cstddef>
#include <cstdint>

#include "platform/BlockCache.h"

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
  // Before the first byte: room for `capacity` bytes at once (a cached block
  // when there is one), so that a message of about that size is not grown
  // piece by piece into fresh memory. Does nothing once bytes are held or
  // without memory.
  void Reserve(size_t capacity);

  const uint8_t* data() const { return block_.Data(); }
  size_t size() const { return size_; }

 private:
  Block block_;
  size_t size_ = 0;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_MESSAGEBYTES_H_
