// What A-ASSOCIATE-RQ and A-ASSOCIATE-AC share: the 74-byte header, the
// application context item, the presentation context items (kept by the derived
// class) and the user information item. All fields are big-endian on the wire.
#ifndef LUMAXO_NET_AASSOCIATEPDU_H_
#define LUMAXO_NET_AASSOCIATEPDU_H_

#include <cstdint>
#include <string>

#include "net/Buffer.h"
#include "net/UIDitem.h"
#include "net/UserInformation.h"

namespace lumaxo {

class BoundedReader;

class AAssociatePDU {
 public:
  static constexpr const char* kApplicationContext = "1.2.840.10008.3.1.1.1";

  explicit AAssociatePDU(uint8_t type);
  virtual ~AAssociatePDU() = default;

  uint8_t PduType() const { return pdu_type_; }
  uint32_t PduLength() const { return length_; }
  uint16_t ProtocolVersion() const { return protocol_version_; }

  // The 16 title bytes as held, up to a zero byte; padding spaces are kept.
  std::string CalledApTitle() const;
  std::string CallingApTitle() const;
  // Holds the first 16 characters, padded with spaces to 16.
  void SetCalledApTitle(const std::string& title);
  void SetCallingApTitle(const std::string& title);

  const std::string& ApplicationContext() const { return app_context_.Uid(); }
  void SetApplicationContext(const std::string& uid) { app_context_.Set(0x10, uid); }

  UserInformation& UserInfo() { return user_info_; }
  const UserInformation& UserInfo() const { return user_info_; }

  // Reads the PDU type byte into the object, then Read. The type is not checked
  // here; AAssociateRQ::ReadDynamic refuses anything but 1.
  virtual bool ReadDynamic(Buffer& link);
  // Reads everything after the type byte. Every item length is checked against
  // what the PDU length leaves before the item is read. True when the items add
  // up to the PDU length exactly and the connection held.
  bool Read(Buffer& link);
  // Appends the PDU and flushes it. False (logged) when it cannot be sent.
  bool Write(Buffer& link);
  // Computes the PDU length; returns the size on the wire (length + 6).
  uint32_t Size();

 protected:
  virtual const char* Name() const = 0;
  virtual uint8_t ContextItemType() const = 0;
  // Reads one presentation context item after its type byte; returns the bytes
  // it announced (item length + 4).
  virtual int64_t ReadContext(BoundedReader& in) = 0;
  virtual uint32_t ContextsSize() = 0;
  // Called with the PDU length before any item is read: false (logged by the
  // override) stops the read there, Read then returns false.
  virtual bool TakesLength(uint32_t /*length*/) { return true; }
  virtual bool CanWriteContexts() const = 0;
  virtual void WriteContexts(Buffer& link) = 0;
  virtual void ClearContexts() = 0;
  // Level at which a received header is dumped.
  virtual int ReadDumpLevel() const = 0;
  // What to do with an unknown item type; returns the new remaining count.
  virtual int64_t UnknownItem(Buffer& link, int64_t remaining) = 0;
  virtual void CountMismatch(int64_t remaining) = 0;
  // Whether the user information's user identity goes on the wire.
  virtual bool WritesUserIdentity() const = 0;

  uint8_t pdu_type_;

 private:
  void DumpHeader(const std::string& title) const;

  uint8_t reserved1_ = 0;
  uint32_t length_ = 0;
  uint16_t protocol_version_ = 1;
  uint16_t reserved2_ = 0;
  std::string called_;     // 16 bytes
  std::string calling_;    // 16 bytes
  std::string reserved3_;  // 32 bytes
  UIDitem app_context_{0x10};
  UserInformation user_info_;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_AASSOCIATEPDU_H_
