#include "net/AAssociateRJ.h"

namespace lumaxo {

bool AAssociateRJ::Read(Buffer& link) {
  link.ClearReadFailed();
  link.Get8();  // reserved
  length_ = link.Get32();
  link.Get8();  // reserved
  result_ = link.Get8();
  source_ = link.Get8();
  reason_ = link.Get8();
  return !link.ReadFailed();
}

bool AAssociateRJ::Write(Buffer& link, uint8_t result, uint8_t source, uint8_t reason) {
  link.Put8(0x03);
  link.Put8(0);
  link.Put32(4);
  link.Put8(0);
  link.Put8(result);
  link.Put8(source);
  link.Put8(reason);
  return link.Flush();
}

}  // namespace lumaxo
