// A-RELEASE-RQ (PDU type 5): ten bytes, length 4.
#ifndef LUMAXO_NET_ARELEASERQ_H_
#define LUMAXO_NET_ARELEASERQ_H_

#include "net/Buffer.h"

namespace lumaxo {

class AReleaseRQ {
 public:
  // Writes the ten bytes and flushes; false when the send fails.
  bool Write(Buffer& link);
  // Reads the nine bytes after the type byte; false when the connection fails.
  bool Read(Buffer& link);
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_ARELEASERQ_H_
