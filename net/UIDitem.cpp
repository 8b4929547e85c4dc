/*
 * Sets, parses and writes one UID item. Read and Write follow the same layout: type, reserved,
 * 16-bit length, UID. Because Set cuts at BoundedReader::kMaxText, Length() always matches the
 * stored UID.
 */
#include "net/UIDitem.h"

#include "net/BoundedReader.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {

void UIDitem::Set(uint8_t type, const std::string& uid) {
  item_type_ = type;
  reserved_ = 0;
  uid_ = uid.substr(0, BoundedReader::kMaxText);
}

bool UIDitem::Read(BoundedReader& in, uint8_t type, uint16_t* wire_length) {
  item_type_ = type;
  reserved_ = in.Get8();
  const uint16_t length = in.Get16();
  // Assigned before the checks, so the announced length is available to the caller even when the
  // UID cannot be read.
  if (wire_length != nullptr) *wire_length = length;
  if (!in.Ok()) return false;
  bool cut = false;
  if (!in.Text(length, uid_, &cut)) {
    WriteLog("WARNING, UIDitem::Read, length " + std::to_string(length) + " exceeds its item, " +
             std::to_string(in.Left()) + " bytes left");
    return false;
  }
  if (cut) {
    WriteLog("WARNING, UIDitem::Read, UID of " + std::to_string(length) +
             " bytes cut to 64: " + Printable(uid_));
  }
  return true;
}

void UIDitem::Write(Buffer& link) const {
  link.Put8(item_type_);
  link.Put8(reserved_);
  // Taken from the stored UID, so a UID that was cut is written with a length that matches it.
  link.Put16(Length());
  link.Write(uid_.data(), uid_.size());
}

}  // namespace lumaxo
