/*
 * Writes A-RELEASE-RQ as type 5, a zero byte, length 4 and four zero bytes; Read discards the nine
 * bytes after the type.
 */
#include "net/AReleaseRQ.h"

namespace lumaxo {

bool AReleaseRQ::Write(Buffer& link) {
  link.Put8(0x05);
  link.Put8(0);
  link.Put32(4);
  link.Put32(0);
  return link.Flush();
}

bool AReleaseRQ::Read(Buffer& link) {
  uint8_t rest[9];
  return link.Read(rest, sizeof rest);
}

}  // namespace lumaxo
