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

}  // namespace lumaxo
