// C-ECHO: reading the request and answering it.
#ifndef LUMAXO_NET_CECHO_H_
#define LUMAXO_NET_CECHO_H_

#include "dicom/DcmObj.h"
#include "net/PDU_Service.h"

namespace lumaxo {

class CEcho {
 public:
  // True when the command field is 0x0030.
  static bool ReadRQ(const DcmObj& rq);
  // Sends the C-ECHO-RSP (status 0) for `rq`. False without sending when the
  // request has no Affected SOP Class UID; otherwise the result of sending.
  static bool WriteRSP(PDU_Service& pdu, const DcmObj& rq);
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_CECHO_H_
