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
  pdu_type_ = type;
  return Read(link);
}

int64_t AAssociateRQ::ReadContext(BoundedReader& in) {
  PresentationContext item;
  const int64_t before = in.Left();
  item.Read(in);
  const int64_t announced = static_cast<int64_t>(item.ItemLength()) + 4;
  // A context that would run past the PDU is not kept (nor read); one whose
  // sub-items merely do not add up is kept, and the request read on.
  if (in.Ok() && in.Left() == before - (announced - 1)) contexts_.push_back(item);
  return announced;
}

uint32_t AAssociateRQ::ContextsSize() {
  uint32_t total = 0;
  for (PresentationContext& item : contexts_) total += item.Size();
  return total;
}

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
  return -1;
}

void AAssociateRQ::CountMismatch(int64_t remaining) {
  WriteLog("WARNING, AAssociateRQ::Read Count=" + std::to_string(remaining));
}

}  // namespace lumaxo
