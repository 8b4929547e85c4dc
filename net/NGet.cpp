/*
 * Checks an incoming command set as an N-GET-RQ and answers it by setting the N-GET-RSP command
 * field on a response record passed to WriteNRSP.
 */
#include "net/NGet.h"

#include "net/CommandSet.h"

namespace lumaxo {

bool NGet::ReadRQ(const DcmObj& rq) {
  return rq.Count() > 0 && rq.GetUS(0x0000, 0x0100) == command::kNGetRQ;
}

bool NGet::WriteRSP(PDU_Service& pdu, const DcmObj& rq, DcmObj* data,
                    const std::string& instance_uid, const std::string& class_uid,
                    uint16_t status) {
  NResponse record;
  record.CommandField = command::kNGetRSP;
  return WriteNRSP(record, pdu, rq, data, instance_uid, class_uid, status);
}

}  // namespace lumaxo
