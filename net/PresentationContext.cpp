/*
 * Encodes and decodes the presentation context item of an association request, which holds an ID,
 * one abstract syntax sub-item and its transfer syntax sub-items. Read parses through a
 * BoundedReader limited to the item's own announced length, and checks that the sub-item lengths
 * add up to it. Write calls Size first, so the header carries a length_ that matches the
 * sub-items.
 */
#include "net/PresentationContext.h"

#include "net/BoundedReader.h"
#include "net/IdCounter.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {

// Only the low byte of the counter fits the 8-bit ID.
PresentationContext::PresentationContext() : id_(static_cast<uint8_t>(NextOddId() & 0xFF)) {}

void PresentationContext::AddTransferSyntax(const std::string& uid) {
  UIDitem item(0x40);
  item.Set(0x40, uid);
  transfer_syntaxes_.push_back(item);
}

uint32_t PresentationContext::Size() {
  // For example, a Length() of 17 for the abstract syntax and 19 for one transfer syntax gives
  // length_ 48, and 52 on the wire.
  uint32_t length = 8 + abstract_syntax_.Length();
  for (const UIDitem& ts : transfer_syntaxes_) length += 4 + ts.Length();
  length_ = static_cast<uint16_t>(length);
  return length + 4;
}

void PresentationContext::Dump(const char* title) const {
  WriteLog(title);
  WriteLog("ItemType: " + std::to_string(item_type_));
  WriteLog("Reserved1: " + std::to_string(reserved1_));
  WriteLog("Length: " + std::to_string(length_));
  WriteLog("PresentationContextID: " + std::to_string(id_));
  WriteLog("Reserved2: " + std::to_string(reserved2_));
  WriteLog("Reserved3: " + std::to_string(reserved3_));
  WriteLog("Reserved4: " + std::to_string(reserved4_));
  WriteLog("AbsSyntax: " + Printable(abstract_syntax_.Uid()));
  for (const UIDitem& ts : transfer_syntaxes_) WriteLog("TrnSyntax: " + Printable(ts.Uid()));
}

bool PresentationContext::Read(BoundedReader& outer) {
  transfer_syntaxes_.clear();
  reserved1_ = outer.Get8();
  length_ = outer.Get16();
  if (!outer.Ok() || length_ > outer.Left()) return false;
  // The inner reader is confined to length_ bytes, and the outer reader is advanced past the whole
  // item at once.
  BoundedReader in(outer.Link(), length_);
  outer.Consume(length_);
  id_ = in.Get8();
  reserved2_ = in.Get8();
  reserved3_ = in.Get8();
  reserved4_ = in.Get8();
  bool ok = in.Ok();
  uint16_t abstract_length = 0;
  if (ok) ok = abstract_syntax_.Read(in, in.Get8(), &abstract_length);
  // What the transfer syntax sub-items still have to account for.
  int64_t count = static_cast<int64_t>(length_) - abstract_length - 8;
  while (ok && count > 0) {
    const uint8_t type = in.Get8();
    UIDitem ts(type);
    uint16_t ts_length = 0;
    const bool read = ts.Read(in, type, &ts_length);
    // This is subtracted before the failure check, so a sub-item that fails still moves count.
    count -= 4 + static_cast<int64_t>(ts_length);
    if (!read) break;
    transfer_syntaxes_.push_back(ts);
  }
  in.SkipRest();
  if (LogAt(2)) Dump("INFO, PresentationContext::Read");
  // count is nonzero when the sub-item lengths overshoot or fall short of length_. Such an item is
  // reported false even when every sub-item read.
  if (count != 0) {
    WriteLog("WARNING, PresentationContext::Read Count=" + std::to_string(count));
    return false;
  }
  return ok;
}

bool PresentationContext::Write(Buffer& link) {
  // An item without a transfer syntax is not written at all.
  if (transfer_syntaxes_.empty()) {
    WriteLog("ERROR, PresentationContext::Write");
    return false;
  }
  // Size must run first, because it sets length_ for the header written below.
  Size();
  if (LogAt(2)) Dump("INFO, PresentationContext::Write");
  link.Put8(item_type_);
  link.Put8(reserved1_);
  link.Put16(length_);
  link.Put8(id_);
  link.Put8(reserved2_);
  link.Put8(reserved3_);
  link.Put8(reserved4_);
  abstract_syntax_.Write(link);
  for (const UIDitem& ts : transfer_syntaxes_) ts.Write(link);
  return true;
}

}  // namespace lumaxo
