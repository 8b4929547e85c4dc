// P-DATA-TF (PDU type 4): cuts an outgoing command or data set into PDV
// fragments, one PDV per PDU, and reassembles incoming fragments in an in-memory
// message buffer.
#ifndef LUMAXO_NET_PDATATF_H_
#define LUMAXO_NET_PDATATF_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "net/Buffer.h"
#include "platform/MemoryBudget.h"

namespace lumaxo {

class PDataTF {
 public:
  // Why the last completed message part was dropped instead of buffered
  // (kTooManyElements: PDU_Service drops it when decoding, see its Refusal()).
  enum class Refusal { kNone, kTooLarge, kBudget, kTooManyElements };
  // Looks at the first bytes of a data set as they arrive (at most
  // kCheckBytes, `complete` when they are all of it): kRefuse drops the rest of
  // the message unbuffered, kAccept stops asking, kUndecided asks again with
  // more bytes. The check logs its own refusal.
  enum class Verdict { kUndecided, kAccept, kRefuse };
  using DataSetCheck = std::function<Verdict(const std::vector<uint8_t>& start, bool complete)>;
  static constexpr size_t kCheckBytes = 65536;

  PDataTF() { message_.CollectContiguous(); }

  // Message control header bits.
  static constexpr uint8_t kCommand = 0x01;
  static constexpr uint8_t kLastFragment = 0x02;

  // Reads P-DATA-TF content after the type byte (or continues the PDU still in
  // progress) until a PDV with the last-fragment bit is moved into the message
  // buffer or the PDU is used up. Message bytes are taken from the memory
  // budget as they arrive; past it (logged), or when the data set check refuses,
  // the rest of the message part is read and dropped. True unless the connection fails or the PDU
  // is malformed; Complete() then tells whether a whole message part is buffered. A PDV whose item
  // length is below 2 or runs past its PDU sets ProtocolError().
  bool ReadDynamic(Buffer& link);
  // Sends the whole message buffer as P-DATA-TF PDUs of at most FragmentSize()
  // data bytes (4096 when 0). Returns 1, or 0 when a flush fails. An empty
  // message buffer sends nothing.
  int Write(Buffer& link);

  bool InProgress() const { return remaining_ > 0; }
  void ClearRemaining() { remaining_ = 0; }
  bool Complete() const { return complete_; }
  void ClearComplete() { complete_ = false; }
  bool ProtocolError() const { return protocol_error_; }
  // Kind of refusal of the message part that Complete() reports; its bytes
  // were read and dropped, the message buffer holds none of them.
  Refusal Refused() const { return refused_; }
  void SetDataSetCheck(DataSetCheck check) { check_ = std::move(check); }
  // Gives back the budget share of the message bytes buffered so far (once the
  // message was taken from the message buffer).
  void ReleaseHeld() { held_.Release(); }

  uint8_t PresentationContextID() const { return presentation_context_id_; }
  void SetPresentationContextID(uint8_t id) { presentation_context_id_ = id; }
  // Message control header of the last PDV read.
  uint8_t LastMessageControlHeader() const { return pdv_header_; }
  uint8_t MessageControlHeader() const { return message_control_header_; }
  void SetMessageControlHeader(uint8_t header) { message_control_header_ = header; }
  uint32_t FragmentSize() const { return fragment_size_; }
  void SetFragmentSize(uint32_t size) { fragment_size_ = size; }

  // Where incoming fragments collect (incoming queue) and outgoing bytes are
  // staged (outgoing queue). Never connected.
  Buffer& MessageBuffer() { return message_; }

 private:
  uint64_t remaining_ = 0;
  uint32_t fragment_size_ = 0;
  bool complete_ = false;
  bool protocol_error_ = false;
  uint32_t item_length_ = 0;
  uint8_t pdv_context_id_ = 0;
  uint8_t pdv_header_ = 0;
  uint8_t presentation_context_id_ = 0;
  uint8_t message_control_header_ = 0;
  Buffer message_;
  DataSetCheck check_;
  BudgetReservation held_;             // the bytes of message_ being assembled
  Refusal refusing_ = Refusal::kNone;  // the current message part is being dropped
  Refusal refused_ = Refusal::kNone;
  bool judged_ = false;  // check_ said kAccept for the current part
  // Drops the message part being assembled for `why`.
  void StartRefusing(Refusal why);
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_PDATATF_H_
