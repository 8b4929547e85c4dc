/*
 * Supplies the A-ASSOCIATE-AC hooks that AAssociatePDU::Read and Write call: reading, sizing and
 * writing presentation context accept items, and giving up on an item type it does not know.
 */
#include "net/AAssociateAC.h"

#include "net/BoundedReader.h"

namespace lumaxo {

int64_t AAssociateAC::ReadContext(BoundedReader& in) {
  PresentationContextAccept item;
  const int64_t before = in.Left();
  const bool ok = item.Read(in);
  const int64_t announced = static_cast<int64_t>(item.ItemLength()) + 4;
  // An item is kept only if it read cleanly and took exactly its announced bytes minus the type
  // byte already read; e.g. item length 25 announces 29, so Left must fall by 28.
  if (ok && in.Left() == before - (announced - 1)) contexts_.push_back(item);
  return announced;
}

uint32_t AAssociateAC::ContextsSize() {
  uint32_t total = 0;
  for (PresentationContextAccept& item : contexts_) total += item.Size();
  return total;
}

void AAssociateAC::WriteContexts(Buffer& link) {
  for (PresentationContextAccept& item : contexts_) item.Write(link);
}

int64_t AAssociateAC::UnknownItem(Buffer& link, int64_t remaining) {
  // The type byte is already read; the rest of the PDU is dropped.
  if (remaining > 1) link.Skip(static_cast<size_t>(remaining - 1));
  // Returning -1 makes the final count check in AAssociatePDU::Read fail, so the whole read
  // returns false.
  return -1;
}

}  // namespace lumaxo
