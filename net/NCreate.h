// N-CREATE: reading the request and answering it.
#ifndef LUMAXO_NET_NCREATE_H_
#define LUMAXO_NET_NCREATE_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"
#include "net/NResponse.h"
#include "net/PDU_Service.h"

namespace lumaxo {

class NCreate {
 public:
  // False when `rq` is empty or not an N-CREATE-RQ; reads the data set into
  // `data` unless the Data Set Type is 0x0101, returning the result of that read.
  static bool ReadRQ(const DcmObj& rq, PDU_Service& pdu, DcmObj& data);
  // Sends the N-CREATE-RSP, followed by `data` when it has elements (see WriteNRSP).
  static bool WriteRSP(PDU_Service& pdu, const DcmObj& rq, DcmObj* data,
                       const std::string& instance_uid, const std::string& class_uid,
                       uint16_t status);
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_NCREATE_H_
