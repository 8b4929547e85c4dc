// The response builder shared by the normalized services (N-GET, N-SET,
// N-ACTION, N-CREATE, N-DELETE).
#ifndef LUMAXO_NET_NRESPONSE_H_
#define LUMAXO_NET_NRESPONSE_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"
#include "net/PDU_Service.h"

namespace lumaxo {

// One response: WriteNRSP fills in the message ID and data set type.
struct NResponse {
  uint16_t CommandField = 0;
  uint16_t MessageIDBeingRespondedTo = 0;
  uint16_t DataSetType = 0x0101;
  uint16_t ActionTypeID = 0;  // 0 = none, no (0000,1008)
};

// Builds and sends the response command set to `rq`, then `data` when it has
// elements. (0000,1000) only when `instance_uid` is not empty, (0000,1008) only
// when the record's action type ID is not 0; the group length counts what is
// present. False without sending when `rq` is empty; otherwise true only when
// every send succeeded.
bool WriteNRSP(NResponse& record, PDU_Service& pdu, const DcmObj& rq, DcmObj* data,
               const std::string& instance_uid, const std::string& class_uid, uint16_t status);

// Reads the data set of an N-SET/N-ACTION/N-CREATE request: false when `rq` is
// empty or not `command_field`; when the Data Set Type is not 0x0101 the result
// of reading the data set into `data`; otherwise true.
bool ReadNRQWithData(const DcmObj& rq, uint16_t command_field, PDU_Service& pdu, DcmObj& data);

}  // namespace lumaxo

#endif  // LUMAXO_NET_NRESPONSE_H_
