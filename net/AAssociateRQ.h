// A-ASSOCIATE-RQ (PDU type 1): received as acceptor, built and sent as requestor.
#ifndef LUMAXO_NET_AASSOCIATERQ_H_
#define LUMAXO_NET_AASSOCIATERQ_H_

#include <vector>

#include "net/AAssociatePDU.h"
#include "net/PresentationContext.h"
#include "platform/MemoryBudget.h"

namespace lumaxo {

class AAssociateRQ : public AAssociatePDU {
 public:
  // Far above any real request (a few hundred bytes to a few kilobytes): what a
  // peer can make an association hold before it is accepted.
  static constexpr uint32_t kMaxReadLength = 64 * 1024;
  // Presentation context IDs are the odd numbers 1 to 255.
  static constexpr size_t kMaxPresentationContexts = 128;

  AAssociateRQ() : AAssociatePDU(0x01) {}

  std::vector<PresentationContext>& PresentationContexts() { return contexts_; }
  const std::vector<PresentationContext>& PresentationContexts() const { return contexts_; }
  void AddPresentationContext(const PresentationContext& item) { contexts_.push_back(item); }

  // Reads the type byte; anything but 1 is refused (logged) without reading on.
  // A request longer than kMaxReadLength, or one the memory budget cannot hold
  // while the association lasts, is not read beyond its header: false, with
  // Oversized() or OverBudget() set. Presentation contexts beyond
  // kMaxPresentationContexts are read past, not kept, and counted.
  bool ReadDynamic(Buffer& link) override;

  bool Oversized() const { return oversized_; }
  bool OverBudget() const { return over_budget_; }
  // Presentation contexts of the last request read that were not kept.
  size_t ContextsBeyondLimit() const { return contexts_beyond_limit_; }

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
  bool TakesLength(uint32_t length) override;

 private:
  std::vector<PresentationContext> contexts_;
  bool oversized_ = false;
  bool over_budget_ = false;
  size_t contexts_beyond_limit_ = 0;
  // What the request's items are counted as, against the memory budget.
  BudgetReservation held_;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_AASSOCIATERQ_H_
