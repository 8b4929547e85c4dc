/*
 * N-DELETE, which has no data set in either direction: ReadRQ only inspects the command set.
 */
#include "net/NDelete.h"

#include "net/CommandSet.h"

namespace lumaxo {

bool NDelete::ReadRQ(const DcmObj& rq) {
  return rq.Count() > 0 && rq.GetUS(0x0000, 0x0100) == command::kNDeleteRQ;
}

bool NDelete::WriteRSP(PDU_Service& pdu, const DcmObj& rq, const std::string& instance_uid,
                       const std::string& class_uid, uint16_t status) {
  NResponse record;
  record.CommandField = command::kNDeleteRSP;
  // The null data pointer keeps WriteNRSP from sending any data set.
  return WriteNRSP(record, pdu, rq, nullptr, instance_uid, class_uid, status);
}

}  // namespace lumaxo
