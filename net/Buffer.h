// Byte queues between the PDU classes and a Socket.
//
// Reads pull from an incoming queue that is filled from the socket in chunks of
// at most kReceiveSize bytes; writes append to an outgoing queue (blocks of 32600 bytes)
// that Flush sends. 16/32-bit numbers use a byte order chosen per direction
// (1 = little-endian, anything else big-endian). A Buffer whose socket is never
// connected works purely in memory: reading past what was moved in fails at once.
// Memory grows only with bytes actually received or written, never with a
// count asked for by Skip or MoveIn. One thread at a time.
#ifndef LUMAXO_NET_BUFFER_H_
#define LUMAXO_NET_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "net/MessageBytes.h"
#include "net/Socket.h"

namespace lumaxo {

class Buffer {
 public:
  static constexpr uint32_t kBlockSize = 32600;
  static constexpr uint32_t kChunkSize = 1024;
  // Largest single receive from the socket. Peers see no difference from
  // kChunkSize reads; a large message simply takes fewer system calls.
  static constexpr uint32_t kReceiveSize = 65536;

  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Incoming bytes are then collected in one MessageBytes instead of blocks
  // (for a buffer that assembles messages). Call before anything is queued.
  void CollectContiguous() { contiguous_ = true; }
  // For such a buffer holding nothing yet: room for `bytes` at once (see
  // MessageBytes::Reserve).
  void ReserveContiguous(size_t bytes);

  void SetInOrder(int order) { in_order_ = order; }
  void SetOutOrder(int order) { out_order_ = order; }

  // Reads one number. When the read fails (connection gone) the value is 0 and
  // ReadFailed() turns true.
  uint8_t Get8();
  uint16_t Get16();
  uint32_t Get32();

  void Put8(uint8_t value);
  void Put16(uint16_t value);
  void Put32(uint32_t value);

  // Appends bytes to the outgoing queue.
  void Write(const void* bytes, size_t count);
  // Takes `count` bytes from the incoming queue, receiving first as needed.
  // The caller bounds `count`; false (logged) when the socket fails.
  bool Read(void* destination, size_t count);
  // Discards `count` bytes, receiving them chunk by chunk.
  bool Skip(size_t count);
  // Receives one chunk (<= kReceiveSize bytes) from the socket into the
  // incoming queue.
  bool ReadBlock();
  // kNone when an incoming byte is queued or arrives within the socket's read
  // time-out; otherwise why the connection ended (it is then closed). Logs nothing.
  Socket::ReadEnd AwaitIncoming();
  // The last socket read failed because the peer closed or reset the
  // connection. Such an end is the caller's to report: the read failure lines
  // of this class are then left out.
  bool PeerClosed() const { return socket_.LastReadEnd() == Socket::ReadEnd::kPeerClosed; }
  // Sends every outgoing block; the queue is emptied even when a send fails.
  // True when every send succeeded.
  bool Flush();
  // Reads `count` bytes from `source` (receiving as they come, straight into
  // this buffer once the source's queue is used up) and appends them to this
  // buffer's incoming queue. False (logged) when the source fails;
  // bytes moved before the failure stay.
  bool MoveIn(Buffer& source, size_t count);
  // Moves `count` bytes from the front of the outgoing queue to `target`'s
  // outgoing queue. False (logged), moving nothing, when fewer are queued.
  bool MoveOut(Buffer& target, size_t count);

  // A copy of the first min(`limit`, IncomingCount()) incoming bytes, left queued.
  std::vector<uint8_t> PeekIncoming(size_t limit) const;
  // Removes and returns every byte of the incoming queue, freeing each block as
  // soon as it is copied (the bytes are held about once, not twice).
  std::vector<uint8_t> TakeIncoming();
  // Removes every byte of the incoming queue without copying them when they
  // were collected contiguously: the result owns them, `*begin` and `*count`
  // say where they are.
  std::shared_ptr<const void> TakeIncomingShared(const uint8_t** begin, size_t* count);
  // Drops both queues.
  void Reset();

  size_t IncomingCount() const { return in_count_; }
  size_t OutgoingTotal() const { return out_total_; }
  bool ReadFailed() const { return read_failed_; }
  void ClearReadFailed() { read_failed_ = false; }

  Socket& GetSocket() { return socket_; }

 private:
  struct InBlock {
    std::vector<uint8_t> bytes;
    size_t read = 0;  // bytes already taken from the front
  };
  struct OutBlock {
    std::vector<uint8_t> bytes;  // filled part; capacity kBlockSize
    size_t start = 0;            // bytes already moved out from the front
  };

  // Makes at least one unread incoming byte available.
  bool EnsureIncoming();
  // Receives at most `limit` bytes into a new block; false (logged) on failure.
  bool ReceiveBlock(size_t limit);
  // Drops the fully read front block of the incoming queue, keeping its
  // memory as the next receive area when it is one.
  void PopFrontBlock();
  // Logs a read failure line unless the peer closed the connection.
  void LogReadFailure(const char* line) const;
  void AppendIncoming(std::vector<uint8_t> bytes);
  // Appends a copy of `count` bytes; false when no memory can be had.
  bool AppendIncoming(const uint8_t* bytes, size_t count);
  // The unread contiguous bytes.
  const uint8_t* ContiguousStart() const { return region_->data() + region_read_; }

  int in_order_ = 1;
  int out_order_ = 1;
  std::deque<InBlock> in_;
  std::vector<uint8_t> spare_;  // a receive area kept for the next receive
  std::deque<OutBlock> out_;
  size_t in_count_ = 0;
  size_t out_total_ = 0;
  bool read_failed_ = false;
  bool contiguous_ = false;
  std::unique_ptr<MessageBytes> region_;  // the incoming bytes when contiguous_
  size_t region_read_ = 0;
  Socket socket_;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_BUFFER_H_
