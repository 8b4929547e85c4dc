// N-EVENT-REPORT as requestor: the print SCP tells its SCU that the printer or
// a print job changed state, and reads the SCU's answer.
#ifndef LUMAXO_NET_NEVENTREPORT_H_
#define LUMAXO_NET_NEVENTREPORT_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"
#include "net/PDU_Service.h"

namespace lumaxo {

class NEventReport {
 public:
  // Sends an N-EVENT-REPORT-RQ with `message_id` for instance `instance_uid`
  // of `class_uid` with `event_type`, followed by `info` when it has elements,
  // on presentation context `context_id` (the one of the message read last is
  // kept for the responses that follow). True when every part was sent.
  static bool WriteRQ(PDU_Service& pdu, uint8_t context_id, const std::string& class_uid,
                      const std::string& instance_uid, uint16_t event_type, uint16_t message_id,
                      DcmObj* info);

  // Checks a command set read from the SCU as an N-EVENT-REPORT-RSP: true when
  // its command field is 0x8100 and it carries the message ID it answers and a
  // status (set into the outputs). A data set the response announces is read
  // from `pdu` and dropped; false when it cannot be read.
  static bool ReadRSP(const DcmObj& rsp, PDU_Service& pdu, uint16_t* answered_id, uint16_t* status);
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_NEVENTREPORT_H_
