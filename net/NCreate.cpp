/*
 * N-CREATE through the shared N-service helpers: ReadRQ checks the N-CREATE-RQ field via
 * ReadNRQWithData, and WriteRSP passes WriteNRSP a record with only the command field set.
 */
#include "net/NCreate.h"

#include "net/CommandSet.h"

namespace lumaxo {

bool NCreate::ReadRQ(const DcmObj& rq, PDU_Service& pdu, DcmObj& data) {
  return ReadNRQWithData(rq, command::kNCreateRQ, pdu, data);
}

bool NCreate::WriteRSP(PDU_Service& pdu, const DcmObj& rq, DcmObj* data,
                       const std::string& instance_uid, const std::string& class_uid,
                       uint16_t status) {
  NResponse record;
  record.CommandField = command::kNCreateRSP;
  return WriteNRSP(record, pdu, rq, data, instance_uid, class_uid, status);
}

}  // namespace lumaxo
