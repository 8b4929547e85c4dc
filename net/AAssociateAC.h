// A-ASSOCIATE-AC (PDU type 2): built and sent as acceptor, received as requestor.
// Its user information's maximum length limits outgoing P-DATA-TF PDUs.
#ifndef LUMAXO_NET_AASSOCIATEAC_H_
#define LUMAXO_NET_AASSOCIATEAC_H_

#include <vector>

#include "net/AAssociatePDU.h"
#include "net/PresentationContextAccept.h"

namespace lumaxo {

// Holds the accepted presentation contexts, filled from items of type 0x21; AAssociatePDU::Read
// clears them before reading a new PDU.
class AAssociateAC : public AAssociatePDU {
 public:
  AAssociateAC() : AAssociatePDU(0x02) {}

  std::vector<PresentationContextAccept>& PresentationContextAccepts() { return contexts_; }
  const std::vector<PresentationContextAccept>& PresentationContextAccepts() const {
    return contexts_;
  }
  void AddPresentationContext(const PresentationContextAccept& item) { contexts_.push_back(item); }

 protected:
  const char* Name() const override { return "AAssociateAC"; }
  uint8_t ContextItemType() const override { return 0x21; }
  int64_t ReadContext(BoundedReader& in) override;
  uint32_t ContextsSize() override;
  // No accept item is checked before writing, unlike the request, which refuses contexts without
  // transfer syntaxes.
  bool CanWriteContexts() const override { return true; }
  void WriteContexts(Buffer& link) override;
  void ClearContexts() override { contexts_.clear(); }
  // The user identity sub-item is never written in an accept.
  bool WritesUserIdentity() const override { return false; }
  // Received accept headers are dumped at log level 3, one level above the request's.
  int ReadDumpLevel() const override { return 3; }
  int64_t UnknownItem(Buffer& link, int64_t remaining) override;
  // A count mismatch is not logged here, but Read still returns false.
  void CountMismatch(int64_t) override {}

 private:
  std::vector<PresentationContextAccept> contexts_;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_AASSOCIATEAC_H_
