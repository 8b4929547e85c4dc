/*
 * Implements the association header and item loop shared by the request and the accept. Read takes
 * the fixed 74-byte header, then dispatches each item by its type byte to the application context,
 * the derived class's context reader or the user information, subtracting each item's announced
 * size from what the PDU length leaves. The derived class decides, through virtual hooks, whether
 * a length is taken, what an unknown item does and how a mismatch is reported. Write first calls
 * Size so the length field matches the current items, then appends header and items and flushes.
 */
#include "net/AAssociatePDU.h"

#include "net/BoundedReader.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {
namespace {

// Cuts at the first zero byte; with none, the whole string is returned.
std::string UpToZero(const std::string& bytes) {
  const size_t zero = bytes.find('\0');
  return zero == std::string::npos ? bytes : bytes.substr(0, zero);
}

// Longer titles are truncated to 16 characters and shorter ones space-padded; e.g. "PACS" becomes
// "PACS" followed by 12 spaces.
std::string Padded16(const std::string& title) {
  std::string held = title.substr(0, 16);
  held.resize(16, ' ');
  return held;
}

}  // namespace

// Titles start as 16 spaces and reserved3 as 32 zero bytes, so Write always has the fixed widths
// to send.
AAssociatePDU::AAssociatePDU(uint8_t type)
    : pdu_type_(type), called_(16, ' '), calling_(16, ' '), reserved3_(32, '\0') {
  app_context_.Set(0x10, kApplicationContext);
}

std::string AAssociatePDU::CalledApTitle() const { return UpToZero(called_); }
std::string AAssociatePDU::CallingApTitle() const { return UpToZero(calling_); }
void AAssociatePDU::SetCalledApTitle(const std::string& title) { called_ = Padded16(title); }
void AAssociatePDU::SetCallingApTitle(const std::string& title) { calling_ = Padded16(title); }

void AAssociatePDU::DumpHeader(const std::string& title) const {
  WriteLog(title);
  WriteLog("ItemType: " + std::to_string(pdu_type_));
  WriteLog("Reserved1: " + std::to_string(reserved1_));
  WriteLog("Length: " + std::to_string(length_));
  WriteLog("ProtocolVersion: " + std::to_string(protocol_version_));
  WriteLog("Reserved2: " + std::to_string(reserved2_));
  WriteLog("CalledApTitle: " + Printable(CalledApTitle()));
  WriteLog("CallingApTitle: " + Printable(CallingApTitle()));
  WriteLog("Reserved3: " + Printable(UpToZero(reserved3_)));
}

uint32_t AAssociatePDU::Size() {
  // The 68 covers version, reserved2, both titles and reserved3; the 6 added on return are the
  // type, reserved1 and the four length bytes.
  length_ = 68 + app_context_.Size() + ContextsSize() + user_info_.Size(WritesUserIdentity());
  return length_ + 6;
}

bool AAssociatePDU::ReadDynamic(Buffer& link) {
  link.ClearReadFailed();
  pdu_type_ = link.Get8();
  if (link.ReadFailed()) return false;
  return Read(link);
}

bool AAssociatePDU::Read(Buffer& link) {
  link.ClearReadFailed();
  ClearContexts();
  reserved1_ = link.Get8();
  length_ = link.Get32();
  protocol_version_ = link.Get16();
  reserved2_ = link.Get16();
  // One 32-byte scratch area serves all three reads; each title takes only its first 16 bytes.
  char bytes[32] = {};
  link.Read(bytes, 16);
  called_.assign(bytes, 16);
  link.Read(bytes, 16);
  calling_.assign(bytes, 16);
  link.Read(bytes, 32);
  reserved3_.assign(bytes, 32);
  if (link.ReadFailed()) return false;
  if (LogAt(ReadDumpLevel())) DumpHeader(std::string("INFO, ") + Name() + "::Read");
  // This hook runs before any item is read, so a refused length stops the read before its items
  // are touched.
  if (!TakesLength(length_)) return false;

  // Items must fill what the length leaves after the 68 fixed bytes; e.g. length 200 leaves 132.
  int64_t remaining = static_cast<int64_t>(length_) - 68;
  while (remaining > 0) {
    const uint8_t type = link.Get8();
    if (link.ReadFailed()) return false;
    // The item reader may use what is left minus the type byte just read.
    BoundedReader in(link, remaining - 1);
    if (type == 0x10) {
      uint16_t announced = 0;
      app_context_.Read(in, type, &announced);
      // Each item costs its length plus 4: type, reserved byte and two length bytes.
      remaining -= static_cast<int64_t>(announced) + 4;
    } else if (type == ContextItemType()) {
      remaining -= ReadContext(in);
    } else if (type == 0x50) {
      user_info_.Read(in);
      remaining -= static_cast<int64_t>(user_info_.ItemLength()) + 4;
    } else {
      remaining = UnknownItem(link, remaining);
      // The loop stops at an unknown item; the hook's return value decides the count check below.
      break;
    }
    if (link.ReadFailed()) return false;
  }
  // A shortfall or an overrun, such as an item announcing more than was left, fails the read.
  if (remaining != 0) {
    CountMismatch(remaining);
    return false;
  }
  return true;
}

bool AAssociatePDU::Write(Buffer& link) {
  // Checked before anything is appended, so a refused context list writes nothing.
  if (!CanWriteContexts()) return false;
  Size();
  if (LogAt(2)) DumpHeader(std::string("INFO, ") + Name() + "::Write");
  link.Put8(pdu_type_);
  link.Put8(reserved1_);
  link.Put32(length_);
  link.Put16(protocol_version_);
  link.Put16(reserved2_);
  link.Write(called_.data(), 16);
  link.Write(calling_.data(), 16);
  link.Write(reserved3_.data(), 32);
  app_context_.Write(link);
  WriteContexts(link);
  user_info_.Write(link, WritesUserIdentity());
  if (!link.Flush()) {
    WriteLog(std::string("ERROR, ") + Name() + "::Write Link.Flush()");
    return false;
  }
  return true;
}

}  // namespace lumaxo
