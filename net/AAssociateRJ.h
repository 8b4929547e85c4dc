// A-ASSOCIATE-RJ (PDU type 3): read by the requestor; sent by the acceptor only
// when it cannot take one more association.
#ifndef LUMAXO_NET_AASSOCIATERJ_H_
#define LUMAXO_NET_AASSOCIATERJ_H_

#include <cstdint>
#include <string>

#include "net/Buffer.h"

namespace lumaxo {

class AAssociateRJ {
 public:
  // Reads the nine bytes after the type byte (the connection is closed after a
  // reject, so a longer PDU is not read on). False when the connection fails.
  bool Read(Buffer& link);
  // Sends a reject with the given result (1 permanent, 2 transient), source and
  // reason. False when the send fails.
  static bool Write(Buffer& link, uint8_t result, uint8_t source, uint8_t reason);

  uint8_t Result() const { return result_; }
  uint8_t Source() const { return source_; }
  uint8_t Reason() const { return reason_; }

  // The three fields in words, e.g. "rejected-permanent by the service user:
  // calling AE title not recognized (result 1, source 1, reason 3)"; values
  // outside the table are named by number.
  static std::string InWords(uint8_t result, uint8_t source, uint8_t reason);
  std::string InWords() const { return InWords(result_, source_, reason_); }

 private:
  uint32_t length_ = 4;
  uint8_t result_ = 0;
  uint8_t source_ = 0;
  uint8_t reason_ = 0;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_AASSOCIATERJ_H_
