/*
 * N-EVENT-REPORT as sender. WriteRQ sends the command set and any event information on a chosen
 * presentation context, then restores the PDU's previous context. ReadRSP checks a received
 * response and drains any data set it announces.
 */
#include "net/NEventReport.h"

#include "net/CommandSet.h"

namespace lumaxo {

bool NEventReport::WriteRQ(PDU_Service& pdu, uint8_t context_id, const std::string& class_uid,
                           const std::string& instance_uid, uint16_t event_type,
                           uint16_t message_id, DcmObj* info) {
  // An info object with no elements counts as no data set, so the Data Set Type becomes 0x0101.
  const bool with_data = info != nullptr && info->Count() > 0;
  DcmObj rq;
  command::AddUL(
      rq, 0x0000,
      command::UILength(class_uid) + command::UILength(instance_uid) + 4 * command::kUSLength);
  command::AddUI(rq, 0x0002, class_uid);
  command::AddUS(rq, 0x0100, command::kNEventReportRQ);
  command::AddUS(rq, 0x0110, message_id);
  command::AddUS(rq, 0x0800, with_data ? command::kDataSetFollows : command::kNoDataSet);
  command::AddUI(rq, 0x1000, instance_uid);
  command::AddUS(rq, 0x1002, event_type);
  PDataTF& pdata = pdu.PData();
  const uint8_t kept = pdata.PresentationContextID();
  pdata.SetPresentationContextID(context_id);
  bool sent = pdu.Write(rq, 1) == 1;
  if (sent && with_data) sent = pdu.Write(*info, 0) == 1;
  // The previous context is restored even after a failed send, so later writes keep their own
  // context.
  pdata.SetPresentationContextID(kept);
  return sent;
}

bool NEventReport::ReadRSP(const DcmObj& rsp, PDU_Service& pdu, uint16_t* answered_id,
                           uint16_t* status) {
  if (rsp.GetUS(0x0000, 0x0100) != command::kNEventReportRSP) return false;
  // On false, neither output is written.
  if (!rsp.HasTag(0x0000, 0x0120) || !rsp.HasTag(0x0000, 0x0900)) return false;
  *answered_id = rsp.GetUS(0x0000, 0x0120);
  *status = rsp.GetUS(0x0000, 0x0900);
  // An announced data set is read and discarded so that the next read starts at the following
  // message.
  if (rsp.HasTag(0x0000, 0x0800) && rsp.GetUS(0x0000, 0x0800) != command::kNoDataSet) {
    DcmObj ignored;
    return pdu.Read(ignored);
  }
  return true;
}

}  // namespace lumaxo
