// The presentation context item (0x21) of an A-ASSOCIATE-AC: an ID, a result and
// exactly one transfer syntax. The abstract syntax is held for logging only.
#ifndef LUMAXO_NET_PRESENTATIONCONTEXTACCEPT_H_
#define LUMAXO_NET_PRESENTATIONCONTEXTACCEPT_H_

#include <cstdint>
#include <string>

#include "net/Buffer.h"
#include "net/UIDitem.h"

namespace lumaxo {

class BoundedReader;

class PresentationContextAccept {
 public:
  // Results of a presentation context.
  static constexpr uint8_t kAcceptance = 0;
  static constexpr uint8_t kUserRejection = 1;
  static constexpr uint8_t kNoReason = 2;
  static constexpr uint8_t kAbstractSyntaxNotSupported = 3;
  static constexpr uint8_t kTransferSyntaxesNotSupported = 4;

  // Takes its ID from the process-wide NextId; result 2 (no reason).
  PresentationContextAccept();

  uint8_t ID() const { return id_; }
  void SetID(uint8_t id) { id_ = id; }
  uint8_t Result() const { return result_; }
  void SetResult(uint8_t result) { result_ = result; }
  const std::string& AbstractSyntax() const { return abstract_syntax_.Uid(); }
  const std::string& TransferSyntax() const { return transfer_syntax_.Uid(); }
  void SetAbstractSyntax(const std::string& uid) { abstract_syntax_.Set(0x30, uid); }
  void SetTransferSyntax(const std::string& uid) { transfer_syntax_.Set(0x40, uid); }

  // Reads everything after the type byte, consuming exactly the announced item
  // length when `in` holds it; false when it does not fit (ItemLength() tells
  // the announced length) or the transfer syntax sub-item overruns the item.
  bool Read(BoundedReader& in);
  // Appends the wire form (no flush).
  void Write(Buffer& link);
  // Computes the item length; returns the size on the wire.
  uint32_t Size();
  uint16_t ItemLength() const { return length_; }

 private:
  void Dump(const char* title) const;

  uint8_t item_type_ = 0x21;
  uint8_t reserved1_ = 0;
  uint16_t length_ = 0;
  uint8_t id_;
  uint8_t reserved2_ = 0;
  uint8_t result_ = kNoReason;
  uint8_t reserved4_ = 0;
  UIDitem abstract_syntax_{0x30};
  UIDitem transfer_syntax_{0x40};
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_PRESENTATIONCONTEXTACCEPT_H_
