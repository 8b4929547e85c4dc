// N-ACTION: reading the request and answering it.
#ifndef LUMAXO_NET_NACTION_H_
#define LUMAXO_NET_NACTION_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"
#include "net/NResponse.h"
#include "net/PDU_Service.h"

namespace lumaxo {

class NAction {
 public:
  // False when `rq` is empty or not an N-ACTION-RQ; reads the data set into
  // `data` unless the Data Set Type is 0x0101, returning the result of that read.
  static bool ReadRQ(const DcmObj& rq, PDU_Service& pdu, DcmObj& data);
  // Sends the N-ACTION-RSP with (0000,1008) when `action_type_id` is not 0,
  // followed by `data` when it has elements (see WriteNRSP).
  static bool WriteRSP(PDU_Service& pdu, const DcmObj& rq, DcmObj* data,
                       const std::string& instance_uid, const std::string& class_uid,
                       uint16_t status, uint16_t action_type_id);
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_NACTION_H_
