// The request side of the normalized services (N-GET, N-SET, N-ACTION,
// N-CREATE, N-DELETE), as the print requestor sends them to a film printer,
// and the check of the response that answers each.
#ifndef LUMAXO_NET_NREQUEST_H_
#define LUMAXO_NET_NREQUEST_H_

#include <cstdint>
#include <string>
#include <utility>

#include "dicom/DcmObj.h"
#include "net/PDU_Service.h"

namespace lumaxo {

// One request. An N-CREATE names its class and instance as the affected ones
// (0000,0002)/(0000,1000), the others as the requested ones (0000,0003)/(0000,1001).
struct NRequest {
  NRequest(uint16_t command_field, std::string class_uid, std::string instance_uid = "",
           uint16_t action_type_id = 0)
      : CommandField(command_field),
        SOPClassUID(std::move(class_uid)),
        SOPInstanceUID(std::move(instance_uid)),
        ActionTypeID(action_type_id) {}

  uint16_t CommandField;
  uint16_t MessageID = 0;
  std::string SOPClassUID;
  std::string SOPInstanceUID;  // empty = none (an N-CREATE lets the SCP choose)
  uint16_t ActionTypeID;       // 0 = none, no (0000,1008)
};

// Appends the command set of `record` to the empty `set`, its Data Set Type
// saying whether a data set follows; the group length counts what is present.
void BuildNRQ(const NRequest& record, bool with_data, DcmObj* set);

// Sends the command set of `record`, then `data` when it has elements. True
// only when every send succeeded. Not thread-safe on one `pdu`.
bool WriteNRQ(const NRequest& record, PDU_Service& pdu, DcmObj* data);

// Checks a command set read from the peer as the response to `record`: its
// command field, the message ID it answers and a status (into `*status`), and
// the Affected SOP Instance UID (into `*affected_uid`, empty when absent). A
// data set the response announces is read into `*data` (dropped when null).
// False when a check fails or that data set cannot be read.
bool ReadNRSP(const DcmObj& rsp, const NRequest& record, PDU_Service& pdu, DcmObj* data,
              uint16_t* status, std::string* affected_uid);

}  // namespace lumaxo

#endif  // LUMAXO_NET_NREQUEST_H_
