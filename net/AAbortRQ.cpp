/*
 * Serializes an A-ABORT as type 7, a zero byte, length 4, two zero bytes, then source and reason.
 */
#include "net/AAbortRQ.h"

namespace lumaxo {

bool AAbortRQ::Write(Buffer& link) {
  link.Put8(0x07);
  link.Put8(0);
  link.Put32(4);
  link.Put8(0);
  link.Put8(0);
  link.Put8(source_);
  link.Put8(reason_);
  return link.Flush();
}

}  // namespace lumaxo
