// N-DELETE: reading the request and answering it.
#ifndef LUMAXO_NET_NDELETE_H_
#define LUMAXO_NET_NDELETE_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"
#include "net/NResponse.h"
#include "net/PDU_Service.h"

namespace lumaxo {

class NDelete {
 public:
  // True when `rq` has elements and its command field is 0x0150. Never reads a
  // data set.
  static bool ReadRQ(const DcmObj& rq);
  // Sends the N-DELETE-RSP, never with a data set (see WriteNRSP).
  static bool WriteRSP(PDU_Service& pdu, const DcmObj& rq, const std::string& instance_uid,
                       const std::string& class_uid, uint16_t status);
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_NDELETE_H_
