/*
 * Builds, sends and checks the requestor side of normalized-service messages. WriteNRQ turns an
 * NRequest into a command set through BuildNRQ and sends it, then any data set; ReadNRSP checks
 * the reply against the same record and reads the data set it announces.
 */
#include "net/NRequest.h"

#include "net/CommandSet.h"

namespace lumaxo {

void BuildNRQ(const NRequest& record, bool with_data, DcmObj* set) {
  const bool affected = record.CommandField == command::kNCreateRQ;
  // The fixed part counts the class UID plus the three US elements always added (0100, 0110,
  // 0800).
  uint32_t group_length = command::UILength(record.SOPClassUID) + 3 * command::kUSLength;
  if (!record.SOPInstanceUID.empty()) group_length += command::UILength(record.SOPInstanceUID);
  if (record.ActionTypeID != 0) group_length += command::kUSLength;
  DcmObj& rq = *set;
  command::AddUL(rq, 0x0000, group_length);
  command::AddUI(rq, affected ? 0x0002 : 0x0003, record.SOPClassUID);
  command::AddUS(rq, 0x0100, record.CommandField);
  command::AddUS(rq, 0x0110, record.MessageID);
  command::AddUS(rq, 0x0800, with_data ? command::kDataSetFollows : command::kNoDataSet);
  if (!record.SOPInstanceUID.empty()) {
    command::AddUI(rq, affected ? 0x1000 : 0x1001, record.SOPInstanceUID);
  }
  if (record.ActionTypeID != 0) command::AddUS(rq, 0x1008, record.ActionTypeID);
}

bool WriteNRQ(const NRequest& record, PDU_Service& pdu, DcmObj* data) {
  const bool with_data = data != nullptr && data->Count() > 0;
  DcmObj rq;
  BuildNRQ(record, with_data, &rq);
  if (pdu.Write(rq, 1) != 1) return false;
  return !with_data || pdu.Write(*data, 0) == 1;
}

bool ReadNRSP(const DcmObj& rsp, const NRequest& record, PDU_Service& pdu, DcmObj* data,
              uint16_t* status, std::string* affected_uid) {
  // A response's command field is the request's with bit 0x8000 set, e.g. N-GET-RQ 0x0110 expects
  // 0x8110.
  if (rsp.GetUS(0x0000, 0x0100) != (record.CommandField | 0x8000) ||
      rsp.GetUS(0x0000, 0x0120) != record.MessageID || !rsp.HasTag(0x0000, 0x0900)) {
    return false;
  }
  *status = rsp.GetUS(0x0000, 0x0900);
  *affected_uid = rsp.GetString(0x0000, 0x1000);
  if (rsp.GetUS(0x0000, 0x0800) == command::kNoDataSet) return true;
  DcmObj ignored;
  // An announced data set must still be taken off the connection when the caller wants none, so it
  // is read into a local object.
  return pdu.Read(data != nullptr ? *data : ignored);
}

}  // namespace lumaxo
