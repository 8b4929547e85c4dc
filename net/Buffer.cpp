/*
 * Buffers one socket connection in both directions. Unread incoming bytes are queued either as a
 * deque of blocks, each with its own read offset, or, in contiguous mode, in one MessageBytes
 * region with a single read offset; in_count_ counts them in either form. Outgoing bytes gather in
 * blocks of at most kBlockSize until Flush sends and empties them, or MoveOut hands them to
 * another buffer. The socket is read only when too few bytes are queued, and failures set
 * read_failed_ so callers can check once after a run of Get calls.
 */
#include "net/Buffer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Log.h"

namespace lumaxo {

uint8_t Buffer::Get8() {
  uint8_t b = 0;
  if (!Read(&b, 1)) return 0;
  return b;
}

uint16_t Buffer::Get16() {
  uint8_t b[2] = {0, 0};
  if (!Read(b, 2)) return 0;
  // An in_order_ of 1 reads little-endian, anything else big-endian; e.g. bytes 0x12 0x34 give
  // 0x3412 or 0x1234.
  if (in_order_ == 1) return static_cast<uint16_t>(b[0] | (b[1] << 8));
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t Buffer::Get32() {
  // Built from two 16-bit reads; a failed read yields 0 for its half and sets read_failed_.
  const uint32_t first = Get16();
  const uint32_t second = Get16();
  if (in_order_ == 1) return first | (second << 16);
  return (first << 16) | second;
}

void Buffer::Put8(uint8_t value) { Write(&value, 1); }

void Buffer::Put16(uint16_t value) {
  uint8_t b[2];
  if (out_order_ == 1) {
    b[0] = static_cast<uint8_t>(value & 0xFF);
    b[1] = static_cast<uint8_t>(value >> 8);
  } else {
    b[0] = static_cast<uint8_t>(value >> 8);
    b[1] = static_cast<uint8_t>(value & 0xFF);
  }
  Write(b, 2);
}

void Buffer::Put32(uint32_t value) {
  const uint16_t low = static_cast<uint16_t>(value & 0xFFFF);
  const uint16_t high = static_cast<uint16_t>(value >> 16);
  // Word order follows byte order, so 0x11223344 goes out as 44 33 22 11 when out_order_ is 1 and
  // as 11 22 33 44 otherwise.
  if (out_order_ == 1) {
    Put16(low);
    Put16(high);
  } else {
    Put16(high);
    Put16(low);
  }
}

void Buffer::Write(const void* bytes, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    // A new block starts when the last is full, so no block exceeds kBlockSize and a large write
    // spans several.
    if (out_.empty() || out_.back().bytes.size() >= kBlockSize) {
      out_.emplace_back();
      out_.back().bytes.reserve(kBlockSize);
    }
    std::vector<uint8_t>& block = out_.back().bytes;
    const size_t room = kBlockSize - block.size();
    const size_t n = std::min(room, count);
    block.insert(block.end(), p, p + n);
    p += n;
    count -= n;
    out_total_ += n;
  }
}

void Buffer::ReserveContiguous(size_t bytes) {
  // Only in contiguous mode and only while no unread bytes are queued.
  if (!contiguous_ || in_count_ != 0) return;
  if (!region_) region_ = std::make_unique<MessageBytes>();
  region_->Reserve(bytes);
}

bool Buffer::ReadBlock() { return ReceiveBlock(kReceiveSize); }

bool Buffer::ReceiveBlock(size_t limit) {
  // The receive area of the last block taken whole is used again: a fresh one
  // per receive cost an allocation and zeroing it (only the part beyond what
  // it held last is zeroed here).
  std::vector<uint8_t> block = std::move(spare_);
  spare_ = std::vector<uint8_t>();
  // The receive size never exceeds kReceiveSize, whatever limit is asked.
  block.resize(std::min<size_t>(limit, kReceiveSize));
  long n;
  // A zero-byte read is retried; only a negative count is a failure.
  do {
    n = socket_.ReadBinary(block.data(), block.size());
  } while (n == 0);
  if (n < 0) {
    // On failure the area is kept as the spare for the next receive.
    spare_ = std::move(block);
    LogReadFailure("ERROR, Buffer::ReadBlock, Error from ReadBinary()");
    return false;
  }
  block.resize(static_cast<size_t>(n));
  // A short read must not keep a whole receive area alive in the queue: its
  // bytes are queued as a copy and the area kept for the next receive.
  if (block.capacity() - block.size() > 4096) {
    AppendIncoming(std::vector<uint8_t>(block.begin(), block.end()));
    spare_ = std::move(block);
    return true;
  }
  AppendIncoming(std::move(block));
  return true;
}

void Buffer::PopFrontBlock() {
  std::vector<uint8_t>& bytes = in_.front().bytes;
  // A used-up block with at least kReceiveSize capacity becomes the spare receive area when none
  // is held.
  if (spare_.capacity() == 0 && bytes.capacity() >= kReceiveSize) spare_ = std::move(bytes);
  in_.pop_front();
}

void Buffer::LogReadFailure(const char* line) const {
  // A failure after the peer closed the connection is not logged.
  if (!PeerClosed()) WriteLog(line);
}

Socket::ReadEnd Buffer::AwaitIncoming() {
  // With bytes already queued, kNone is returned without asking the socket.
  if (in_count_ > 0) return Socket::ReadEnd::kNone;
  return socket_.AwaitData();
}

bool Buffer::AppendIncoming(const uint8_t* bytes, size_t count) {
  // In contiguous mode the only failure is the region refusing to grow; block mode always
  // succeeds.
  if (count == 0) return true;
  if (!contiguous_) {
    AppendIncoming(std::vector<uint8_t>(bytes, bytes + count));
    return true;
  }
  if (!region_) region_ = std::make_unique<MessageBytes>();
  if (!region_->Append(bytes, count)) return false;
  in_count_ += count;
  return true;
}

void Buffer::AppendIncoming(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return;
  if (contiguous_) {
    AppendIncoming(bytes.data(), bytes.size());
    return;
  }
  in_count_ += bytes.size();
  // A peer that trickles tiny chunks would otherwise cost a block header per
  // byte; small pieces join the last block instead.
  if (!in_.empty() && in_.back().bytes.size() < 16384 && bytes.size() < 16384) {
    std::vector<uint8_t>& last = in_.back().bytes;
    last.insert(last.end(), bytes.begin(), bytes.end());
    return;
  }
  in_.push_back(InBlock{std::move(bytes), 0});
}

bool Buffer::EnsureIncoming() {
  if (in_count_ > 0) return true;
  if (!ReadBlock()) {
    LogReadFailure("ERROR, Buffer::Read, failed ReadBlock");
    read_failed_ = true;
    return false;
  }
  return true;
}

bool Buffer::Read(void* destination, size_t count) {
  // Blocks are received until enough are queued; bytes received before a failure stay queued.
  while (in_count_ < count) {
    if (!ReadBlock()) {
      LogReadFailure("ERROR, Buffer::Read, failed ReadBlock");
      read_failed_ = true;
      return false;
    }
  }
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (contiguous_) {
    // Contiguous mode copies from the region and only advances region_read_.
    if (count > 0) std::memcpy(out, ContiguousStart(), count);
    region_read_ += count;
    in_count_ -= count;
    return true;
  }
  while (count > 0) {
    InBlock& block = in_.front();
    const size_t n = std::min(count, block.bytes.size() - block.read);
    std::memcpy(out, block.bytes.data() + block.read, n);
    out += n;
    count -= n;
    block.read += n;
    in_count_ -= n;
    // An exhausted block is popped, and its area may become the spare.
    if (block.read == block.bytes.size()) PopFrontBlock();
  }
  return true;
}

bool Buffer::Skip(size_t count) {
  if (contiguous_) {
    while (in_count_ < count) {
      if (!ReadBlock()) {
        LogReadFailure("ERROR, Buffer::Read, failed ReadBlock");
        read_failed_ = true;
        return false;
      }
    }
    region_read_ += count;
    in_count_ -= count;
    return true;
  }
  // Skips block by block, receiving more only when the queue runs empty, so a large skip never
  // needs all its bytes queued at once.
  while (count > 0) {
    if (!EnsureIncoming()) return false;
    InBlock& block = in_.front();
    const size_t n = std::min(count, block.bytes.size() - block.read);
    block.read += n;
    in_count_ -= n;
    count -= n;
    if (block.read == block.bytes.size()) PopFrontBlock();
  }
  return true;
}

bool Buffer::Flush() {
  bool ok = true;
  // Every block is sent even after one fails, and the queue is emptied either way.
  for (OutBlock& block : out_) {
    const size_t n = block.bytes.size() - block.start;
    if (n == 0) continue;
    if (!socket_.SendBinary(block.bytes.data() + block.start, n)) {
      WriteLog("ERROR, Buffer::Flush, failed socket::SendBinary, mem=" +
               std::to_string(UsedMemoryMB()));
      ok = false;
    }
  }
  out_.clear();
  out_total_ = 0;
  return ok;
}

bool Buffer::MoveIn(Buffer& source, size_t count) {
  while (count > 0) {
    if (source.in_count_ == 0) {
      // Nothing queued at the source: receive straight into this buffer, never
      // more than is asked for, so the source keeps no bytes of later PDUs.
      long n;
      // Each receive asks for at most kReceiveSize bytes.
      const size_t want = std::min<size_t>(count, kReceiveSize);
      if (contiguous_) {
        if (!region_) region_ = std::make_unique<MessageBytes>();
        // The receive goes straight into the region's extension; Commit then keeps only the n
        // bytes that arrived.
        uint8_t* area = region_->Extend(want);
        if (area == nullptr) {
          WriteLog("ERROR, Buffer::MoveIn, no memory for " + std::to_string(want) + " bytes");
          return false;
        }
        do {
          n = source.socket_.ReadBinary(area, want);
        } while (n == 0);
        if (n > 0) {
          region_->Commit(static_cast<size_t>(n));
          in_count_ += static_cast<size_t>(n);
          count -= static_cast<size_t>(n);
          continue;
        }
      } else {
        std::vector<uint8_t> block(want);
        do {
          n = source.socket_.ReadBinary(block.data(), block.size());
        } while (n == 0);
        if (n > 0) {
          block.resize(static_cast<size_t>(n));
          // A short receive gives back its unused capacity when more than 4096 bytes would be
          // wasted.
          if (block.capacity() - block.size() > 4096) block.shrink_to_fit();
          count -= block.size();
          AppendIncoming(std::move(block));
          continue;
        }
      }
      // The failure is logged as the separate read steps would log it and is marked on the source,
      // not on this buffer.
      if (n < 0) {
        source.LogReadFailure("ERROR, Buffer::ReadBlock, Error from ReadBinary()");
        source.LogReadFailure("ERROR, Buffer::Read, failed ReadBlock");
        source.read_failed_ = true;
        source.LogReadFailure("ERROR, Buffer::MoveIn, in->Read");
        return false;
      }
    }
    // Bytes already queued at the source are taken first, so nothing it read ahead is lost.
    InBlock& block = source.in_.front();
    const size_t available = block.bytes.size() - block.read;
    const size_t n = std::min(count, available);
    if (contiguous_) {
      if (!AppendIncoming(block.bytes.data() + block.read, n)) {
        WriteLog("ERROR, Buffer::MoveIn, no memory for " + std::to_string(n) + " bytes");
        return false;
      }
      block.read += n;
      if (block.read == block.bytes.size()) source.PopFrontBlock();
    } else if (block.read == 0 && n == available) {
      AppendIncoming(std::move(block.bytes));
      source.in_.pop_front();
    } else {
      AppendIncoming(std::vector<uint8_t>(block.bytes.begin() + block.read,
                                          block.bytes.begin() + block.read + n));
      block.read += n;
      if (block.read == block.bytes.size()) source.PopFrontBlock();
    }
    source.in_count_ -= n;
    count -= n;
  }
  return true;
}

bool Buffer::MoveOut(Buffer& target, size_t count) {
  // The whole count must be queued, or nothing moves.
  if (out_total_ < count) {
    WriteLog("ERROR, Buffer::MoveOut, Outsize<Byte");
    return false;
  }
  out_total_ -= count;
  while (count > 0) {
    OutBlock& block = out_.front();
    const size_t available = block.bytes.size() - block.start;
    const size_t n = std::min(count, available);
    target.Write(block.bytes.data() + block.start, n);
    block.start += n;
    count -= n;
    // A partly moved block keeps its start offset, which Flush honours.
    if (block.start == block.bytes.size()) out_.pop_front();
  }
  return true;
}

std::vector<uint8_t> Buffer::PeekIncoming(size_t limit) const {
  std::vector<uint8_t> start;
  // Copies at most limit unread bytes without consuming them.
  start.reserve(std::min(limit, in_count_));
  if (contiguous_) {
    if (in_count_ > 0)
      start.assign(ContiguousStart(), ContiguousStart() + std::min(limit, in_count_));
    return start;
  }
  for (const InBlock& block : in_) {
    if (start.size() >= limit) break;
    const size_t n = std::min(limit - start.size(), block.bytes.size() - block.read);
    start.insert(start.end(), block.bytes.begin() + block.read,
                 block.bytes.begin() + block.read + n);
  }
  return start;
}

std::vector<uint8_t> Buffer::TakeIncoming() {
  if (contiguous_) {
    std::vector<uint8_t> all;
    if (in_count_ > 0) all.assign(ContiguousStart(), ContiguousStart() + in_count_);
    region_.reset();
    region_read_ = 0;
    in_count_ = 0;
    return all;
  }
  // A single unread block is handed over without copying.
  if (in_.size() == 1 && in_.front().read == 0) {
    std::vector<uint8_t> all = std::move(in_.front().bytes);
    in_.clear();
    in_count_ = 0;
    return all;
  }
  std::vector<uint8_t> all;
  all.reserve(in_count_);
  while (!in_.empty()) {
    InBlock& block = in_.front();
    all.insert(all.end(), block.bytes.begin() + block.read, block.bytes.end());
    in_.pop_front();
  }
  in_count_ = 0;
  return all;
}

std::shared_ptr<const void> Buffer::TakeIncomingShared(const uint8_t** begin, size_t* count) {
  // In contiguous mode the region itself becomes the owner and begin points into it without a
  // copy; otherwise the bytes are collected into a shared vector.
  if (contiguous_ && region_ && in_count_ > 0) {
    *begin = ContiguousStart();
    *count = in_count_;
    std::shared_ptr<const void> owner(std::move(region_));
    region_read_ = 0;
    in_count_ = 0;
    return owner;
  }
  auto bytes = std::make_shared<const std::vector<uint8_t>>(TakeIncoming());
  *begin = bytes->data();
  *count = bytes->size();
  return bytes;
}

// Drops every queued byte in both directions and clears read_failed_; the socket itself is not
// touched.
void Buffer::Reset() {
  region_.reset();
  region_read_ = 0;
  in_.clear();
  spare_ = std::vector<uint8_t>();
  out_.clear();
  in_count_ = 0;
  out_total_ = 0;
  read_failed_ = false;
}

}  // namespace lumaxo
