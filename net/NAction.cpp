/*
 * N-ACTION through the shared N-service helpers: reading checks against the N-ACTION-RQ field via
 * ReadNRQWithData, and answering fills an NResponse record for WriteNRSP.
 */
#include "net/NAction.h"

#include "net/CommandSet.h"

namespace lumaxo {

bool NAction::ReadRQ(const DcmObj& rq, PDU_Service& pdu, DcmObj& data) {
  return ReadNRQWithData(rq, command::kNActionRQ, pdu, data);
}

bool NAction::WriteRSP(PDU_Service& pdu, const DcmObj& rq, DcmObj* data,
                       const std::string& instance_uid, const std::string& class_uid,
                       uint16_t status, uint16_t action_type_id) {
  NResponse record;
  record.CommandField = command::kNActionRSP;
  // WriteNRSP adds (0000,1008) only when this is not 0.
  record.ActionTypeID = action_type_id;
  return WriteNRSP(record, pdu, rq, data, instance_uid, class_uid, status);
}

}  // namespace lumaxo
