#include "output/SendSCU.h"

#include "net/CStore.h"
#include "net/StoreSCU.h"
#include "platform/Log.h"

namespace lumaxo {

bool SendSCU(const std::string& calling_ae, const std::string& called_ae, const std::string& host,
             const std::string& port, DcmObj& data, uint32_t timeout_seconds) {
  const std::string sop_class = data.GetString(0x0008, 0x0016);
  if (sop_class.empty()) return false;
  PDU_Service pdu;
  bool sent = false;
  if (!OpenAssociation(pdu, calling_ae, called_ae, host, port, sop_class, data.transferSyntax(),
                       timeout_seconds)) {
    WriteLog("ERROR, SendSCU, OpenAssoc failed");
    if (RefusedEveryContext(pdu)) {
      WriteLog("ERROR, SendSCU, the PACS accepted no presentation context for " + sop_class);
    }
  } else if (StoreSCU(pdu, data, sop_class) != StoreResult::kSent) {
    WriteLog("ERROR, SendSCU, WriteStoreRQ failed");
  } else {
    sent = CStore::ReadRSP(pdu) == 0;
  }
  pdu.CloseAssociation();
  return sent;
}

}  // namespace lumaxo
