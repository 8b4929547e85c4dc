/*
 * Reassembles incoming P-DATA-TF PDVs into the message buffer, and cuts the outgoing message
 * buffer into PDUs that carry one PDV each. ReadDynamic keeps remaining_ across calls, so a PDU
 * that stops part way continues on the next call without reading a new PDU length. Buffered bytes
 * are charged to held_ against the shared memory budget. Once a part is refused, refusing_ makes
 * its later fragments be skipped until the last fragment arrives. Write takes message_'s outgoing
 * queue and stamps every PDU with the current context ID and message control header.
 */
#include "net/PDataTF.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/Log.h"

namespace lumaxo {

namespace {

// The size of the last message that came in more than one fragment (an image,
// as a rule), for any association: the next such message starts with room for
// as much, usually a warm block freed by the last one, instead of growing
// through fresh memory. Bounded, so that one huge message cannot make every
// later one reserve as much.
std::atomic<size_t> g_long_message_bytes{0};
// Caps the reserve hint, so a 200 MB message stores 64 MB (64 << 20 bytes).
constexpr size_t kMaxReservedBytes = size_t{64} << 20;

}  // namespace

bool PDataTF::ReadDynamic(Buffer& link) {
  link.ClearReadFailed();
  protocol_error_ = false;
  // A new PDU starts here, with a reserved byte and then the 32-bit PDU length. Otherwise the PDU
  // already in progress continues with the remaining_ left by the last call.
  if (remaining_ == 0) {
    link.Get8();  // reserved
    remaining_ = link.Get32();
    if (link.ReadFailed()) {
      remaining_ = 0;
      return false;
    }
  }
  complete_ = false;
  refused_ = Refusal::kNone;
  while (remaining_ > 0) {
    // Every PDV needs at least 6 bytes: the 4-byte item length, the context ID and the control
    // header.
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
    // The item length counts the context ID and the header, so it is at least 2, and together with
    // its own 4 length bytes it must fit the PDU. For example, remaining_ 1000 allows item lengths
    // from 2 to 996.
    if (item_length_ < 2 || static_cast<uint64_t>(item_length_) + 4 > remaining_) {
      WriteLog("ERROR, PDataTF::ReadDynamic, PDV item length " + std::to_string(item_length_) +
               " does not fit its PDU (" + std::to_string(remaining_ - 4) + " bytes left)");
      remaining_ = 0;
      protocol_error_ = true;
      return false;
    }
    // Only the PDV's data bytes are charged to the budget, and nothing is charged while the part
    // is already being refused.
    const size_t value = item_length_ - 2;
    if (refusing_ == Refusal::kNone && !held_.Grow(value)) {
      WriteLog("ERROR, PDataTF::ReadDynamic, a message beyond the memory budget of " +
               std::to_string(MemoryBudget::Limit() >> 20) + " MB for all associations (" +
               std::to_string(MemoryBudget::Held() >> 20) + " MB held) is dropped");
      StartRefusing(Refusal::kBudget);
    }
    const bool last = (pdv_header_ & kLastFragment) != 0;
    // On the first of several fragments, room is reserved for as much as the last long message
    // took.
    if (refusing_ == Refusal::kNone && !last && message_.IncomingCount() == 0) {
      message_.ReserveContiguous(g_long_message_bytes.load(std::memory_order_relaxed));
    }
    const bool moved =
        refusing_ != Refusal::kNone ? link.Skip(value) : message_.MoveIn(link, value);
    // A failed move or skip leaves the stream in the middle of a PDV, so all state of the part is
    // dropped and the next part starts from nothing.
    if (!moved) {
      if (!link.PeerClosed()) WriteLog("ERROR, PDataTF::ReadDynamic, VRBuffer.MoveIn");
      remaining_ = 0;
      message_.Reset();
      held_.Release();
      refusing_ = Refusal::kNone;
      judged_ = false;
      return false;
    }
    // This cannot go below zero, because the length check above ensured item_length_ + 4 <=
    // remaining_.
    remaining_ -= static_cast<uint64_t>(item_length_) + 4;
    // Command PDVs are never checked. For data, the check sees up to kCheckBytes of the incoming
    // bytes and is asked again on each fragment until it accepts or refuses.
    if (refusing_ == Refusal::kNone && !judged_ && check_ && !(pdv_header_ & kCommand)) {
      const Verdict verdict = check_(message_.PeekIncoming(kCheckBytes), last);
      if (verdict == Verdict::kRefuse) StartRefusing(Refusal::kTooLarge);
      judged_ = verdict == Verdict::kAccept;
    }
    if (last) {
      // Only a message that took more than this one fragment updates the hint.
      if (refusing_ == Refusal::kNone && message_.IncomingCount() > value) {
        g_long_message_bytes.store(std::min(message_.IncomingCount(), kMaxReservedBytes),
                                   std::memory_order_relaxed);
      }
      complete_ = true;
      refused_ = refusing_;
      refusing_ = Refusal::kNone;
      judged_ = false;
      presentation_context_id_ = pdv_context_id_;
      return true;
    }
  }
  // The PDU ran out before a last fragment, so Complete() stays false and the next call reads a
  // new PDU.
  presentation_context_id_ = pdv_context_id_;
  return true;
}

void PDataTF::StartRefusing(Refusal why) {
  refusing_ = why;
  message_.Reset();
  held_.Release();
}

// Fragment sizes example: a total of 10000 with fragment 4096 gives 4096, 4096 and 1808, and only
// the last has kLastFragment set.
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
    // Writes PDU type 4 and a reserved byte, then the PDU length (data + 4 item-length bytes + 2
    // header bytes), then the item length (data + context ID + control header).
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
