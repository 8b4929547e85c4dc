// N-GET: reading the request and answering it.
#ifndef LUMAXO_NET_NGET_H_
#define LUMAXO_NET_NGET_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"
#include "net/NResponse.h"
#include "net/PDU_Service.h"

namespace lumaxo {

class NGet {
 public:
  // True when `rq` has elements and its command field is 0x0110. Reads no data set.
  static bool ReadRQ(const DcmObj& rq);
  // Sends the N-GET-RSP, followed by `data` when it has elements (see WriteNRSP).
  static bool WriteRSP(PDU_Service& pdu, const DcmObj& rq, DcmObj* data,
                       const std::string& instance_uid, const std::string& class_uid,
                       uint16_t status);
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_NGET_H_
