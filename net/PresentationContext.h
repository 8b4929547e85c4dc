// The presentation context item (0x20) of an A-ASSOCIATE-RQ: an ID, one abstract
// syntax and one or more transfer syntaxes.
#ifndef LUMAXO_NET_PRESENTATIONCONTEXT_H_
#define LUMAXO_NET_PRESENTATIONCONTEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/Buffer.h"
#include "net/UIDitem.h"

namespace lumaxo {

class BoundedReader;

class PresentationContext {
 public:
  // Takes its ID from the low byte of the process-wide NextOddId.
  PresentationContext();

  uint8_t ID() const { return id_; }
  void SetID(uint8_t id) { id_ = id; }
  const std::string& AbstractSyntax() const { return abstract_syntax_.Uid(); }
  const std::vector<UIDitem>& TransferSyntaxes() const { return transfer_syntaxes_; }

  void SetAbstractSyntax(const std::string& uid) { abstract_syntax_.Set(0x30, uid); }
  void AddTransferSyntax(const std::string& uid);

  // Reads everything after the type byte from `in` and consumes exactly the
  // item's announced length when `in` holds it. False when the length does not
  // fit `in` (nothing more read; ItemLength() tells the announced length) or its
  // sub-items do not add up ("WARNING, PresentationContext::Read Count=").
  bool Read(BoundedReader& in);
  // Appends the wire form. False (logged), writing nothing, without a transfer syntax.
  bool Write(Buffer& link);
  // Computes the item length; returns the size on the wire (length + 4).
  uint32_t Size();
  uint16_t ItemLength() const { return length_; }

 private:
  void Dump(const char* title) const;

  uint8_t item_type_ = 0x20;
  uint8_t reserved1_ = 0;
  uint16_t length_ = 0;
  uint8_t id_;
  uint8_t reserved2_ = 0, reserved3_ = 0, reserved4_ = 0;
  UIDitem abstract_syntax_{0x30};
  std::vector<UIDitem> transfer_syntaxes_;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_PRESENTATIONCONTEXT_H_
