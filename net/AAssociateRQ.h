// A-ASSOCIATE-RQ (PDU type 1): received as acceptor, built and sent as requestor.
#ifndef LUMAXO_NET_AASSOCIATERQ_H_
#define LUMAXO_NET_AASSOCIATERQ_H_

#include <vector>

#include "net/AAssociatePDU.h"
#include "net/PresentationContext.h"

namespace lumaxo {

class AAssociateRQ : public AAssociatePDU {
 public:
  AAssociateRQ() : AAssociatePDU(0x01) {}

  std::vector<PresentationContext>& PresentationContexts() { return contexts_; }
  const std::vector<PresentationContext>& PresentationContexts() const { return contexts_; }
  void AddPresentationContext(const PresentationContext& item) { contexts_.push_back(item); }

  // Reads the type byte; anything but 1 is refused (logged) without reading on.
  bool ReadDynamic(Buffer& link) override;

 protected:
  const char* Name() const override { return "AAssociateRQ"; }
  uint8_t ContextItemType() const override { return 0x20; }
  int64_t ReadContext(BoundedReader& in) override;
  uint32_t ContextsSize() override;
  bool CanWriteContexts() const override;
  void WriteContexts(Buffer& link) override;
  void ClearContexts() override { contexts_.clear(); }
  bool WritesUserIdentity() const override { return true; }
  int ReadDumpLevel() const override { return 2; }
  int64_t UnknownItem(Buffer& link, int64_t remaining) override;
  void CountMismatch(int64_t remaining) override;

 private:
  std::vector<PresentationContext> contexts_;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_AASSOCIATERQ_H_
