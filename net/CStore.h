// C-STORE as acceptor (read the request, answer it) and as requestor (send the
// request, read the answer).
#ifndef LUMAXO_NET_CSTORE_H_
#define LUMAXO_NET_CSTORE_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"
#include "net/PDU_Service.h"

namespace lumaxo {

class CStore {
 public:
  // Checks that `rq` is a C-STORE-RQ announcing a data set (each failure logged,
  // false). Then, when `data` is given, reads the data set into it and returns
  // the read's result; otherwise true.
  static bool ReadRQ(const DcmObj& rq, PDU_Service& pdu, DcmObj* data);
  // Reads the next message as a C-STORE-RSP: its Status, -1 when nothing could be
  // read, -2 when it is not a C-STORE-RSP, -3 when it has no Status (each logged; a
  // non-zero status too).
  static int ReadRSP(PDU_Service& pdu);
  // The Status of a received command set as ReadRSP judges it: -2 when it is
  // not a C-STORE-RSP, -3 when it has no 2-byte Status (each logged); a
  // non-zero status is logged. Reads nothing else; safe on any decoded set.
  static int StatusOfRSP(const DcmObj& rsp);
  // Sends the C-STORE-RSP for `rq` with `status`. False (logged) when `rq` is
  // null, lacks its class or instance UID, or the send fails.
  static bool WriteRSP(PDU_Service& pdu, const DcmObj* rq, uint16_t status);
  // Sends a C-STORE-RQ for `data` (instance UID from (0008,0018)), message ID
  // from NextOddId, then the data set. False (logged when the command fails)
  // when a send fails.
  static bool WriteRQ(PDU_Service& pdu, DcmObj& data, const std::string& sop_class_uid);
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_CSTORE_H_
