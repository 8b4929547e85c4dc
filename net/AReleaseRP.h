// A-RELEASE-RP (PDU type 6): ten bytes, length 4.
#ifndef LUMAXO_NET_ARELEASERP_H_
#define LUMAXO_NET_ARELEASERP_H_

#include <cstdint>

#include "net/Buffer.h"

namespace lumaxo {

class AReleaseRP {
 public:
  // Writes the ten bytes and flushes; false when the send fails.
  bool Write(Buffer& link);
  // Reads the nine bytes after the type byte; false when the connection fails.
  bool Read(Buffer& link);
  // Reads the type byte (not compared; see PduType) and then Read.
  bool ReadDynamic(Buffer& link);
  uint8_t PduType() const { return pdu_type_; }

 private:
  uint8_t pdu_type_ = 0x06;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_ARELEASERP_H_
