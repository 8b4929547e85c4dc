// Reads the fields of one PDU item from a Buffer without ever passing the end
// that the item's own length allows. Used by the association PDU readers so that
// a length announced by a peer is checked against what its container holds
// before any byte is read or any memory is taken for it.
#ifndef LUMAXO_NET_BOUNDEDREADER_H_
#define LUMAXO_NET_BOUNDEDREADER_H_

#include <cstdint>
#include <string>

#include "net/Buffer.h"

namespace lumaxo {

class BoundedReader {
 public:
  // Longest UID, AE-like name or text field held; longer ones are cut.
  static constexpr uint32_t kMaxText = 64;

  BoundedReader(Buffer& link, int64_t left) : link_(link), left_(left < 0 ? 0 : left) {}

  int64_t Left() const { return left_; }
  Buffer& Link() { return link_; }
  // Accounts for `n` bytes that a nested reader takes from the same link.
  // False, consuming nothing, when fewer are left.
  bool Consume(int64_t n) { return Take(n); }
  // False once a read asked for more than was left or the connection failed.
  bool Ok() const { return ok_ && !link_.ReadFailed(); }

  uint8_t Get8() { return Take(1) ? link_.Get8() : 0; }
  uint16_t Get16() { return Take(2) ? link_.Get16() : 0; }
  uint32_t Get32() { return Take(4) ? link_.Get32() : 0; }

  // Reads `length` bytes as text. Holds at most kMaxText bytes (the rest is
  // skipped and `cut` set), ending at the first zero byte as a C string would.
  // False, reading nothing, when `length` exceeds what is left.
  bool Text(uint32_t length, std::string& out, bool* cut = nullptr, uint32_t max = kMaxText) {
    out.clear();
    if (cut != nullptr) *cut = false;
    if (!Take(length)) return false;
    const uint32_t kept = length > max ? max : length;
    out.resize(kept);
    if (kept > 0 && !link_.Read(out.data(), kept)) {
      out.clear();
      return false;
    }
    if (length > kept) {
      if (cut != nullptr) *cut = true;
      if (!link_.Skip(length - kept)) return false;
    }
    const size_t zero = out.find('\0');
    if (zero != std::string::npos) out.resize(zero);
    return true;
  }

  // Discards whatever the item still holds.
  void SkipRest() {
    if (left_ > 0) link_.Skip(static_cast<size_t>(left_));
    left_ = 0;
  }

 private:
  bool Take(int64_t n) {
    if (n > left_) {
      ok_ = false;
      return false;
    }
    left_ -= n;
    return true;
  }

  Buffer& link_;
  int64_t left_;
  bool ok_ = true;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_BOUNDEDREADER_H_
