/*
 * Encodes and decodes the presentation context item of an association accept, which holds an ID, a
 * result and one transfer syntax sub-item. Read confines itself to the item's announced length, as
 * PresentationContext does. Write calls Size first, so the header carries the current length.
 */
#include "net/PresentationContextAccept.h"

#include "net/BoundedReader.h"
#include "net/IdCounter.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {

PresentationContextAccept::PresentationContextAccept() : id_(NextId()) {}

uint32_t PresentationContextAccept::Size() {
  // This is 8 plus the transfer syntax's Length(); for example, 19 gives length_ 27 and 31 on the
  // wire.
  length_ = static_cast<uint16_t>(8 + transfer_syntax_.Length());
  return length_ + 4u;
}

void PresentationContextAccept::Dump(const char* title) const {
  WriteLog(title);
  WriteLog("ItemType: " + std::to_string(item_type_));
  WriteLog("Reserved1: " + std::to_string(reserved1_));
  WriteLog("Length: " + std::to_string(length_));
  WriteLog("PresentationContextID: " + std::to_string(id_));
  WriteLog("Reserved2: " + std::to_string(reserved2_));
  WriteLog("Result: " + std::to_string(result_));
  WriteLog("Reserved4: " + std::to_string(reserved4_));
  WriteLog("AbsSyntax: " + Printable(abstract_syntax_.Uid()));
  WriteLog("TrnSyntax: " + Printable(transfer_syntax_.Uid()));
}

bool PresentationContextAccept::Read(BoundedReader& outer) {
  reserved1_ = outer.Get8();
  length_ = outer.Get16();
  if (!outer.Ok() || length_ > outer.Left()) return false;
  BoundedReader in(outer.Link(), length_);
  outer.Consume(length_);
  id_ = in.Get8();
  reserved2_ = in.Get8();
  result_ = in.Get8();
  reserved4_ = in.Get8();
  bool ok = in.Ok();
  // Cleared first, so a context that arrives without the sub-item does not keep an earlier
  // transfer syntax.
  transfer_syntax_.Set(0x40, "");
  // Some peers leave the sub-item out of a refused context.
  if (ok && in.Left() > 0) ok = transfer_syntax_.Read(in, in.Get8());
  // Skips whatever the item still holds after the fields that were read, such as bytes after the
  // transfer syntax.
  in.SkipRest();
  if (LogAt(2)) Dump("INFO, PresentationContextAccept::Read");
  return ok;
}

void PresentationContextAccept::Write(Buffer& link) {
  Size();
  if (LogAt(2)) Dump("INFO, PresentationContextAccept::Write");
  link.Put8(item_type_);
  link.Put8(reserved1_);
  link.Put16(length_);
  link.Put8(id_);
  link.Put8(reserved2_);
  link.Put8(result_);
  link.Put8(reserved4_);
  transfer_syntax_.Write(link);
}

}  // namespace lumaxo
