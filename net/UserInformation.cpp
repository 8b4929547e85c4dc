/*
 * Reads and writes the user information item with its sub-items. Compute alone derives the item
 * length: Size calls it for callers and for logging, and Write calls it silently first, so the
 * length field matches the sub-items Write then emits in the same order and under the same
 * conditions. Read bounds the item and each sub-item with its own reader, sends each sub-item by
 * type to one of the free reader functions, and requires the announced length to be used up
 * exactly.
 */
#include "net/UserInformation.h"

#include "net/BoundedReader.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {
namespace {

std::string Quoted(const std::string& text) { return "\"" + Printable(text) + "\""; }

void PutText(Buffer& link, uint8_t type, const std::string& text) {
  link.Put8(type);
  link.Put8(0);
  // Callers keep the text within 16 bits, through the setters or the 64-byte cut on read.
  link.Put16(static_cast<uint16_t>(text.size()));
  link.Write(text.data(), text.size());
}

uint32_t IdentityLength(const UserIdentity& id) {
  // 6 is the type byte, the response byte and two 16-bit lengths. User "ann" with passcode "pw"
  // gives 11.
  return 6 + static_cast<uint32_t>(id.PrimaryField.size() + id.SecondaryField.size());
}

// One reader per sub-item. Each reads the sub-item's value from `sub` (bounded by
// its length) and, at log level 2 (`log`), logs it with `count`, what the item
// still holds after it.

void ReadMaxLength(BoundedReader& sub, const std::string& count, bool log, MaxSubLength* out) {
  out->MaximumLength = sub.Get32();
  if (log) {
    WriteLog("INFO, MaxSubLength::ReadDynamic, Count=" + count +
             ", MaxSubLength.MaximumLength=" + std::to_string(out->MaximumLength));
  }
}

void ReadImpClass(BoundedReader& sub, uint16_t length, const std::string& count, bool log,
                  std::string* uid) {
  bool cut = false;
  // The sub-item length is the UID length. A longer UID keeps its first 64 bytes and sets cut.
  sub.Text(length, *uid, &cut);
  if (cut) WriteLog("WARNING, ImpClass::ReadDynamic, UID cut to 64: " + Printable(*uid));
  if (log) WriteLog("INFO, ImpClass::ReadDynamic, Count=" + count + ", " + Quoted(*uid));
}

void ReadAsyncWindow(BoundedReader& sub, const std::string& count, bool log, AsyncOpWindow* out) {
  out->MaxOperationsInvoked = sub.Get16();
  out->MaxOperationsPerformed = sub.Get16();
  if (log) WriteLog("INFO, AsyncOpWindow::ReadDynamic, Count=" + count);
}

void ReadRole(BoundedReader& sub, const std::string& count, bool log, SCPSCURole* out) {
  // Inside the sub-item the UID carries its own 16-bit length, followed by the SCU and SCP role
  // bytes.
  const uint16_t uid_length = sub.Get16();
  sub.Text(uid_length, out->SopClassUid);
  out->ScuRole = sub.Get8();
  out->ScpRole = sub.Get8();
  if (log) WriteLog("INFO, SCPSCURole::ReadDynamic, Count=" + count);
}

void ReadImpVersion(BoundedReader& sub, uint16_t length, const std::string& count, bool log,
                    std::string* name) {
  bool cut = false;
  sub.Text(length, *name, &cut);
  if (cut) WriteLog("WARNING, ImpVersion::ReadDynamic, name cut to 64: " + Printable(*name));
  if (log) WriteLog("INFO, ImpVersion::ReadDynamic, Count=" + count + ", " + Quoted(*name));
}

void ReadIdentity(BoundedReader& sub, const std::string& count, bool log, UserIdentity* out) {
  out->IdentityType = sub.Get8();
  out->PositiveResponseRequested = sub.Get8();
  // The length is read first, because it is an argument of Text.
  sub.Text(sub.Get16(), out->PrimaryField);
  sub.Text(sub.Get16(), out->SecondaryField);
  if (log) WriteLog("INFO, UserIdent::ReadDynamic, Count=" + count);
}

void ReadIdentityResponse(BoundedReader& sub, const std::string& count, bool log,
                          UserIdentityResponse* out) {
  sub.Text(sub.Get16(), out->ServerResponse);
  if (log) {
    WriteLog("INFO, UserIdentRes::ReadDynamic, Count=" + count + ", " +
             Printable(out->ServerResponse));
  }
}

}  // namespace

void UserInformation::SetImpClass(const std::string& uid) {
  imp_class_ = uid.substr(0, BoundedReader::kMaxText);
}

void UserInformation::SetImpVersion(const std::string& name) {
  imp_version_ = name.substr(0, BoundedReader::kMaxText);
}

void UserInformation::SetUserIdentity(const std::string& user, const std::string& passcode) {
  user_identity_.IdentityType = 2;
  user_identity_.PositiveResponseRequested = 1;
  // Cut to 0xFFFF so that the 16-bit length fields written for them hold their true sizes.
  user_identity_.PrimaryField = user.substr(0, 0xFFFF);
  user_identity_.SecondaryField = passcode.substr(0, 0xFFFF);
}

uint32_t UserInformation::Size(bool with_identity) { return Compute(with_identity, LogAt(2)); }

uint32_t UserInformation::Compute(bool with_identity, bool log) {
  // The maximum length sub-item is always sent: a 4-byte header plus a 4-byte value.
  uint32_t length = 8;
  if (log) {
    WriteLog("INFO, MaxSubLength::Size, Length=8, MaxSubLength.MaximumLength=" +
             std::to_string(max_length_.MaximumLength));
  }
  // The implementation class is counted even when empty, because Write always sends it.
  length += 4 + static_cast<uint32_t>(imp_class_.size());
  if (log) {
    WriteLog("INFO, ImpClass::Size, Length=" + std::to_string(4 + imp_class_.size()) + ", " +
             Quoted(imp_class_));
  }
  if (!imp_version_.empty()) {
    length += 4 + static_cast<uint32_t>(imp_version_.size());
    if (log) {
      WriteLog("INFO, ImpVersion::Size, Length=" + std::to_string(4 + imp_version_.size()) + ", " +
               Quoted(imp_version_));
    }
  }
  // The same condition Write uses, so the length never counts an identity that is not sent.
  if (with_identity && !user_identity_.PrimaryField.empty()) {
    length += 4 + IdentityLength(user_identity_);
    if (log) {
      WriteLog("INFO, UserIdent::Size, Length=" +
               std::to_string(4 + IdentityLength(user_identity_)));
    }
  }
  // length_ excludes the item's own 4-byte header, which the return adds. Class "1.2.3" alone
  // gives 8 + 9 = 17, so the result is 21.
  length_ = static_cast<uint16_t>(length);
  if (log) WriteLog("INFO, UserInformation::Size, Length=" + std::to_string(length_));
  return length + 4;
}

void UserInformation::Write(Buffer& link, bool with_identity) {
  // Runs first so that the header written next carries the length of what follows.
  Compute(with_identity, false);
  link.Put8(item_type_);
  link.Put8(reserved_);
  link.Put16(length_);
  link.Put8(0x51);
  link.Put8(0);
  link.Put16(4);
  link.Put32(max_length_.MaximumLength);
  PutText(link, 0x52, imp_class_);
  if (!imp_version_.empty()) PutText(link, 0x55, imp_version_);
  if (with_identity && !user_identity_.PrimaryField.empty()) {
    link.Put8(0x58);
    link.Put8(0);
    link.Put16(static_cast<uint16_t>(IdentityLength(user_identity_)));
    link.Put8(user_identity_.IdentityType);
    link.Put8(user_identity_.PositiveResponseRequested);
    link.Put16(static_cast<uint16_t>(user_identity_.PrimaryField.size()));
    link.Write(user_identity_.PrimaryField.data(), user_identity_.PrimaryField.size());
    link.Put16(static_cast<uint16_t>(user_identity_.SecondaryField.size()));
    link.Write(user_identity_.SecondaryField.data(), user_identity_.SecondaryField.size());
  }
}

bool UserInformation::Read(BoundedReader& outer) {
  reserved_ = outer.Get8();
  length_ = outer.Get16();
  // Fails before any sub-item is read. length_ keeps the announced value for ItemLength.
  if (!outer.Ok() || length_ > outer.Left()) return false;
  BoundedReader in(outer.Link(), length_);
  // outer is charged with the whole item at once; in and sub then bound every read to the item and
  // to each sub-item.
  outer.Consume(length_);
  const bool log = LogAt(2);
  if (log) WriteLog("INFO, UserInformation::ReadDynamic, Count=" + std::to_string(length_));
  // Bytes of the item still unaccounted for, held in 64 bits so that overruns go negative. For
  // length 20, sub-item 0x51 (4+4) leaves 12 and an 8-byte class UID (4+8) leaves 0, so the read
  // succeeds.
  int64_t count = length_;
  bool unknown = false;
  while (count > 0 && in.Ok()) {
    const uint8_t type = in.Get8();
    in.Get8();  // reserved
    const uint16_t sub_length = in.Get16();
    if (!in.Ok()) {
      // A cut-off header counts as 4 bytes, and the loop stops.
      count -= 4;
      break;
    }
    count -= 4 + static_cast<int64_t>(sub_length);
    if (sub_length > in.Left()) break;  // overruns the item: Count goes negative
    BoundedReader sub(in.Link(), sub_length);
    in.Consume(sub_length);
    // What the item still holds after this sub-item, passed to the reader for its log line.
    const std::string counted = std::to_string(count);
    switch (type) {
      case 0x51:
        ReadMaxLength(sub, counted, log, &max_length_);
        break;
      case 0x52:
        ReadImpClass(sub, sub_length, counted, log, &imp_class_);
        break;
      case 0x53:
        ReadAsyncWindow(sub, counted, log, &async_);
        break;
      case 0x54:
        ReadRole(sub, counted, log, &role_);
        break;
      case 0x55:
        ReadImpVersion(sub, sub_length, counted, log, &imp_version_);
        break;
      case 0x58:
        ReadIdentity(sub, counted, log, &user_identity_);
        break;
      case 0x59:
        ReadIdentityResponse(sub, counted, log, &identity_response_);
        break;
      default:
        WriteLog("WARNING, UserInformation::Read Unknown Packet");
        // -1 forces failure. The unknown sub-item is still skipped below before the loop stops.
        count = -1;
        unknown = true;
        break;
    }
    // Skips whatever the reader left, so the next header starts where this sub-item ends.
    sub.SkipRest();
    if (unknown) break;
  }
  // On an early stop, nothing of the item is left behind for the next reader of the link.
  in.SkipRest();
  // Any remainder, whether positive (sub-items short of the length) or negative (an overrun or an
  // unknown type), makes the read fail.
  if (count != 0) {
    WriteLog("WARNING, UserInformation::Read Count=" + std::to_string(count));
    return false;
  }
  return true;
}

}  // namespace lumaxo
