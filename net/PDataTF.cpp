#include "net/PDataTF.h"

#include <string>

#include "platform/Log.h"

namespace lumaxo {

bool PDataTF::ReadDynamic(Buffer& link) {
  link.ClearReadFailed();
  protocol_error_ = false;
  if (remaining_ == 0) {
    link.Get8();  // reserved
    remaining_ = link.Get32();
    if (link.ReadFailed()) {
      remaining_ = 0;
      return false;
    }
  }
  complete_ = false;
  while (remaining_ > 0) {
    if (remaining_ < 6) {
      WriteLog("ERROR, PDataTF::ReadDynamic, " + std::to_string(remaining_) +
               " bytes left in the PDU, too few for a PDV");
      remaining_ = 0;
      protocol_error_ = true;
      return false;
    }
    item_length_ = link.Get32();
    pdv_context_id_ = link.Get8();
    pdv_header_ = link.Get8();
    if (link.ReadFailed()) {
      remaining_ = 0;
      return false;
    }
    if (item_length_ < 2 || static_cast<uint64_t>(item_length_) + 4 > remaining_) {
      WriteLog("ERROR, PDataTF::ReadDynamic, PDV item length " + std::to_string(item_length_) +
               " does not fit its PDU (" + std::to_string(remaining_ - 4) + " bytes left)");
      remaining_ = 0;
      protocol_error_ = true;
      return false;
    }
    if (!message_.MoveIn(link, item_length_ - 2)) {
      if (!link.PeerClosed()) WriteLog("ERROR, PDataTF::ReadDynamic, VRBuffer.MoveIn");
      remaining_ = 0;
      return false;
    }
    remaining_ -= static_cast<uint64_t>(item_length_) + 4;
    if (pdv_header_ & kLastFragment) {
      complete_ = true;
      presentation_context_id_ = pdv_context_id_;
      return true;
    }
  }
  presentation_context_id_ = pdv_context_id_;
  return true;
}

int PDataTF::Write(Buffer& link) {
  const size_t total = message_.OutgoingTotal();
  size_t fragment = fragment_size_ == 0 ? 4096 : fragment_size_;
  size_t sent = 0;
  while (sent < total) {
    if (total - sent < fragment) fragment = total - sent;
    if (sent + fragment == total) {
      message_control_header_ |= kLastFragment;
    } else {
      message_control_header_ &= static_cast<uint8_t>(~kLastFragment);
    }
    link.Put8(0x04);
    link.Put8(0);
    link.Put32(static_cast<uint32_t>(fragment + 6));
    link.Put32(static_cast<uint32_t>(fragment + 2));
    link.Put8(presentation_context_id_);
    link.Put8(message_control_header_);
    message_.MoveOut(link, fragment);
    if (!link.Flush()) {
      WriteLog("ERROR, PDataTF::Write, failed Link.Flush");
      // What was not sent belongs to a message that can no longer arrive whole.
      message_.Reset();
      return 0;
    }
    sent += fragment;
  }
  return 1;
}

}  // namespace lumaxo
