/*
 * Sends one DICOM data set by C-STORE on an association opened just for it. StoreOnOwnAssociation
 * opens the association, then asks a callback for the data set. It sends the set, reads the
 * response under one deadline and closes on every path. SendSCU wraps a ready data set, taking the
 * SOP class and transfer syntax from the data set itself.
 */
#include "output/SendSCU.h"

#include <chrono>

#include "net/CStore.h"
#include "net/StoreSCU.h"
#include "platform/Log.h"

namespace lumaxo {

bool StoreOnOwnAssociation(const StoreAssociation& association, const StoreDataSet& data_set) {
  PDU_Service pdu;
  bool sent = false;
  // TLS is chosen before connecting, and a null context leaves the socket plain.
  pdu.Link().GetSocket().UseTlsOnConnect(association.tls);
  if (!OpenAssociation(pdu, association.calling_ae, association.called_ae, association.host,
                       association.port, association.sop_class, association.transfer_syntax,
                       association.timeout_seconds)) {
    WriteLog("ERROR, " + association.sender + ", OpenAssoc failed");
    if (RefusedEveryContext(pdu)) {
      WriteLog("ERROR, " + association.sender + ", the PACS accepted no presentation context for " +
               association.class_name);
    }
  } else if (DcmObj* data = data_set(pdu)) {
    if (StoreSCU(pdu, *data, association.sop_class) != StoreResult::kSent) {
      WriteLog("ERROR, " + association.sender + ", WriteStoreRQ failed");
    } else {
      // One deadline for the whole response: a PACS sending a byte now and then
      // would otherwise hold the film's N-ACTION for as long as it liked.
      Socket& socket = pdu.Link().GetSocket();
      // A zero timeout sets no overall deadline on the response.
      if (association.timeout_seconds > 0) {
        socket.SetDeadline(std::chrono::steady_clock::now() +
                           std::chrono::seconds(association.timeout_seconds));
      }
      sent = CStore::ReadRSP(pdu) == 0;
      // Cleared before the association is closed, so the release is not bound by it.
      socket.ClearDeadline();
    }
  }
  // Closed on every path, including a failed open or a null data set, both of which leave `sent`
  // false.
  pdu.CloseAssociation();
  return sent;
}

bool SendSCU(const std::string& calling_ae, const std::string& called_ae, const std::string& host,
             const std::string& port, DcmObj& data, uint32_t timeout_seconds,
             std::shared_ptr<const TlsContext> tls) {
  const std::string sop_class = data.GetString(0x0008, 0x0016);
  // Without a SOP class no association is attempted.
  if (sop_class.empty()) return false;
  const StoreAssociation association{.calling_ae = calling_ae,
                                     .called_ae = called_ae,
                                     .host = host,
                                     .port = port,
                                     .sop_class = sop_class,
                                     .transfer_syntax = data.transferSyntax(),
                                     .timeout_seconds = timeout_seconds,
                                     .sender = "SendSCU",
                                     .class_name = sop_class,
                                     .tls = std::move(tls)};
  // The callback ignores the association and always hands back `data`.
  return StoreOnOwnAssociation(association, [&data](PDU_Service&) { return &data; });
}

}  // namespace lumaxo
