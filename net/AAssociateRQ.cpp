/*
 * Supplies the A-ASSOCIATE-RQ side of the shared reader. ReadDynamic checks the type byte and
 * resets the per-request flags before calling Read. TakesLength refuses an oversized or
 * over-budget request after the header but before any item. ReadContext keeps at most
 * kMaxPresentationContexts contexts and counts the rest, and CanWriteContexts refuses a request
 * holding a context without transfer syntaxes.
 */
#include "net/AAssociateRQ.h"

#include "net/BoundedReader.h"
#include "platform/Log.h"

namespace lumaxo {

bool AAssociateRQ::ReadDynamic(Buffer& link) {
  link.ClearReadFailed();
  const uint8_t type = link.Get8();
  if (link.ReadFailed()) return false;
  if (type != 0x01) {
    WriteLog("WARNING, AAssociateRQ::ReadDynamic, PDU type " + std::to_string(type) +
             " is not an A-ASSOCIATE-RQ");
    return false;
  }
  // Flags are reset only after the type check, so a refused type leaves those of the last request
  // read.
  pdu_type_ = type;
  oversized_ = false;
  over_budget_ = false;
  contexts_beyond_limit_ = 0;
  return Read(link);
}

bool AAssociateRQ::TakesLength(uint32_t length) {
  // Checked before the budget, so an overlong length never asks MemoryBudget for its bytes.
  if (length > kMaxReadLength) {
    oversized_ = true;
    WriteLog("WARNING, AAssociateRQ::Read, a request of " + std::to_string(length) +
             " bytes is refused unread (at most " + std::to_string(kMaxReadLength) + ")");
    return false;
  }
  // The reservation is sized to the whole PDU length and stays in held_ with this object.
  if (!held_.Resize(length)) {
    over_budget_ = true;
    WriteLog("WARNING, AAssociateRQ::Read, the memory budget of " +
             std::to_string(MemoryBudget::Limit() >> 20) +
             " MB for all associations cannot hold a request of " + std::to_string(length) +
             " bytes");
    return false;
  }
  return true;
}

int64_t AAssociateRQ::ReadContext(BoundedReader& in) {
  PresentationContext item;
  const int64_t before = in.Left();
  item.Read(in);
  const int64_t announced = static_cast<int64_t>(item.ItemLength()) + 4;
  // A context that would run past the PDU is not kept (nor read); one whose
  // sub-items merely do not add up is kept, and the request read on.
  if (in.Ok() && in.Left() == before - (announced - 1)) {
    // Past the limit the context has still been read, so the link stays in step, but it is only
    // counted.
    if (contexts_.size() < kMaxPresentationContexts) {
      contexts_.push_back(item);
    } else {
      ++contexts_beyond_limit_;
    }
  }
  return announced;
}

uint32_t AAssociateRQ::ContextsSize() {
  uint32_t total = 0;
  for (PresentationContext& item : contexts_) total += item.Size();
  return total;
}

// A single context without transfer syntaxes stops the whole write before any byte is appended.
bool AAssociateRQ::CanWriteContexts() const {
  for (const PresentationContext& item : contexts_) {
    if (item.TransferSyntaxes().empty()) {
      WriteLog("ERROR, PresentationContext::Write");
      return false;
    }
  }
  return true;
}

void AAssociateRQ::WriteContexts(Buffer& link) {
  for (PresentationContext& item : contexts_) item.Write(link);
}

int64_t AAssociateRQ::UnknownItem(Buffer&, int64_t) {
  WriteLog("WARNING, AAssociateRQ::Read Unknown Packet");
  // Returning -1 makes the count check in Read fail after this warning.
  return -1;
}

void AAssociateRQ::CountMismatch(int64_t remaining) {
  WriteLog("WARNING, AAssociateRQ::Read Count=" + std::to_string(remaining));
}

}  // namespace lumaxo
