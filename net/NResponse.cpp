/*
 * Answers normalized-service requests and reads their data sets. WriteNRSP copies the request's
 * message ID into the record, builds the response command set and sends it, then any data set;
 * ReadNRQWithData checks a request's command field and reads the data set it announces.
 */
#include "net/NResponse.h"

#include "net/CommandSet.h"

namespace lumaxo {

bool WriteNRSP(NResponse& record, PDU_Service& pdu, const DcmObj& rq, DcmObj* data,
               const std::string& instance_uid, const std::string& class_uid, uint16_t status) {
  // An empty request has no message ID to answer, so nothing is sent.
  if (rq.Count() == 0) return false;
  record.MessageIDBeingRespondedTo = rq.GetUS(0x0000, 0x0110);
  const bool with_data = data != nullptr && data->Count() > 0;
  record.DataSetType = with_data ? command::kDataSetFollows : command::kNoDataSet;

  // Four US elements are always present: command field, message ID responded to, data set type and
  // status.
  uint32_t group_length = command::UILength(class_uid) + 4 * command::kUSLength;
  if (!instance_uid.empty()) group_length += command::UILength(instance_uid);
  if (record.ActionTypeID != 0) group_length += command::kUSLength;

  DcmObj rsp;
  command::AddUL(rsp, 0x0000, group_length);
  command::AddUI(rsp, 0x0002, class_uid);
  command::AddUS(rsp, 0x0100, record.CommandField);
  command::AddUS(rsp, 0x0120, record.MessageIDBeingRespondedTo);
  command::AddUS(rsp, 0x0800, record.DataSetType);
  command::AddUS(rsp, 0x0900, status);
  if (!instance_uid.empty()) command::AddUI(rsp, 0x1000, instance_uid);
  if (record.ActionTypeID != 0) command::AddUS(rsp, 0x1008, record.ActionTypeID);
  bool ok = pdu.Write(rsp, 1) == 1;
  if (ok && with_data) ok = pdu.Write(*data, 0) == 1;
  return ok;
}

bool ReadNRQWithData(const DcmObj& rq, uint16_t command_field, PDU_Service& pdu, DcmObj& data) {
  if (rq.Count() == 0 || rq.GetUS(0x0000, 0x0100) != command_field) return false;
  if (rq.GetUS(0x0000, 0x0800) != command::kNoDataSet) return pdu.Read(data);
  return true;
}

}  // namespace lumaxo
