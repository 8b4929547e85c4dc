// A UID item of an association PDU: application context (0x10), abstract syntax
// (0x30) or transfer syntax (0x40). Wire form: type, reserved, 16-bit length,
// the UID without padding or terminating zero.
#ifndef LUMAXO_NET_UIDITEM_H_
#define LUMAXO_NET_UIDITEM_H_

#include <cstdint>
#include <string>

#include "net/Buffer.h"

namespace lumaxo {

class BoundedReader;

class UIDitem {
 public:
  explicit UIDitem(uint8_t type = 0x10) : item_type_(type) {}

  // Sets the type, a zero reserved byte, the UID (cut at 64 characters) and its length.
  void Set(uint8_t type, const std::string& uid);

  uint8_t ItemType() const { return item_type_; }
  const std::string& Uid() const { return uid_; }
  uint16_t Length() const { return static_cast<uint16_t>(uid_.size()); }

  // Reads reserved, length and UID after the type byte, which the caller read
  // into ItemType via `type`. A length beyond what `in` still holds fails
  // without reading it; a UID longer than 64 bytes is cut to 64 (logged).
  // `wire_length` receives the announced length.
  bool Read(BoundedReader& in, uint8_t type, uint16_t* wire_length = nullptr);
  // Appends the wire form to the outgoing queue (no flush).
  void Write(Buffer& link) const;
  // Bytes on the wire: length + 4.
  uint32_t Size() const { return static_cast<uint32_t>(uid_.size()) + 4; }

 private:
  uint8_t item_type_;
  uint8_t reserved_ = 0;
  std::string uid_;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_UIDITEM_H_
