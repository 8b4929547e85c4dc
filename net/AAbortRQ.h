// A-ABORT (PDU type 7): ten bytes, length 4, source and reason in the last two.
#ifndef LUMAXO_NET_AABORTRQ_H_
#define LUMAXO_NET_AABORTRQ_H_

#include <cstdint>

#include "net/Buffer.h"

namespace lumaxo {

class AAbortRQ {
 public:
  // Source and reason/diagnostic bytes. By default the service provider (2)
  // with "unrecognized PDU" (1), the standard's values for a protocol error.
  void SetSource(uint8_t source) { source_ = source; }
  void SetReason(uint8_t reason) { reason_ = reason; }

  // Writes the ten bytes and flushes; false when the send fails.
  bool Write(Buffer& link);

 private:
  uint8_t source_ = 2;
  uint8_t reason_ = 1;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_AABORTRQ_H_
