/*
 * Writes A-RELEASE-RP as type 6, a zero byte, length 4 and four zero bytes; reading only consumes
 * the nine bytes after the type.
 */
#include "net/AReleaseRP.h"

namespace lumaxo {

bool AReleaseRP::Write(Buffer& link) {
  link.Put8(0x06);
  link.Put8(0);
  link.Put32(4);
  link.Put32(0);
  return link.Flush();
}

bool AReleaseRP::Read(Buffer& link) {
  uint8_t rest[9];
  return link.Read(rest, sizeof rest);
}

bool AReleaseRP::ReadDynamic(Buffer& link) {
  if (!link.Read(&pdu_type_, 1)) return false;
  return Read(link);
}

}  // namespace lumaxo
