/*
 * Both ends of C-STORE on a PDU_Service. An acceptor validates the received command set with
 * ReadRQ, which then reads the data set, and answers with WriteRSP, echoing the request's UIDs and
 * message ID. A requestor sends WriteRQ (command, then data set) and reads the answer with
 * ReadRSP. ReadRSP's status check, StatusOfRSP, also serves callers that already hold a decoded
 * command set. The negative returns mark local failures and cannot collide with the 16-bit Status
 * values, which range from 0 to 65535.
 */
#include "net/CStore.h"

#include "net/CommandSet.h"
#include "net/IdCounter.h"
#include "platform/Log.h"

namespace lumaxo {

bool CStore::ReadRQ(const DcmObj& rq, PDU_Service& pdu, DcmObj* data) {
  if (rq.Count() == 0) {
    WriteLog("ERROR, CStore::ReadRQ, DCO->Count == 0");
    return false;
  }
  if (rq.GetUS(0x0000, 0x0100) != command::kCStoreRQ) {
    WriteLog("ERROR, CStore::ReadRQ, not a C-Store RQ");
    return false;
  }
  // Every check runs before any read, so a rejected request leaves its data set unread on the
  // connection.
  if (rq.GetUS(0x0000, 0x0800) == command::kNoDataSet) {
    WriteLog("ERROR, CStore::ReadRQ, C-Store Request without data section");
    return false;
  }
  // A null `data` only validates and leaves reading the data set to the caller.
  if (data == nullptr) return true;
  return pdu.Read(*data);
}

int CStore::ReadRSP(PDU_Service& pdu) {
  DcmObj rsp;
  if (!pdu.Read(rsp)) {
    WriteLog("ERROR, CStore::ReadRSP, PDU->Read DCO failed");
    return -1;
  }
  return StatusOfRSP(rsp);
}

int CStore::StatusOfRSP(const DcmObj& rsp) {
  if (rsp.GetUS(0x0000, 0x0100) != command::kCStoreRSP) {
    WriteLog("ERROR, CStore::ReadRSP, not a C-Store RSP");
    return -2;
  }
  // A response without a readable Status must not pass for success.
  const DcmTag* status_tag = nullptr;
  // The element is looked up directly so that an absent or wrongly sized Status yields -3 rather
  // than a value.
  for (int i = 0; i < rsp.Count(); ++i) {
    const DcmTag* tag = rsp.GetTag(i);
    if (tag->group() == 0x0000 && tag->element() == 0x0900) {
      status_tag = tag;
      break;
    }
  }
  if (status_tag == nullptr || status_tag->length() != 2) {
    WriteLog("ERROR, CStore::ReadRSP, C-Store RSP without status");
    return -3;
  }
  const uint16_t status = status_tag->GetUS();
  if (status != 0) WriteLog("ERROR, CStore::ReadRSP, status == " + std::to_string(status));
  return status;
}

bool CStore::WriteRSP(PDU_Service& pdu, const DcmObj* rq, uint16_t status) {
  if (rq == nullptr) {
    WriteLog("ERROR, CStore::WriteRSP, DCO is NULL");
    return false;
  }
  const std::string class_uid = rq->GetString(0x0000, 0x0002);
  if (class_uid.empty()) {
    WriteLog("ERROR, CStore::WriteRSP, SOP Class UID is empty");
    return false;
  }
  const std::string instance_uid = rq->GetString(0x0000, 0x1000);
  if (instance_uid.empty()) {
    WriteLog("ERROR, CStore::WriteRSP, SOP Instance UID is empty");
    return false;
  }
  DcmObj rsp;
  // The group length counts two UI and four US elements: a 20-byte class UID and a 25-byte
  // instance UID give 28 + 34 + 40 = 102.
  command::AddUL(
      rsp, 0x0000,
      command::UILength(class_uid) + command::UILength(instance_uid) + 4 * command::kUSLength);
  command::AddUI(rsp, 0x0002, class_uid);
  command::AddUS(rsp, 0x0100, command::kCStoreRSP);
  command::AddUS(rsp, 0x0120, rq->GetUS(0x0000, 0x0110));
  // This response never carries a data set.
  command::AddUS(rsp, 0x0800, command::kNoDataSet);
  command::AddUS(rsp, 0x0900, status);
  command::AddUI(rsp, 0x1000, instance_uid);
  if (pdu.Write(rsp, 1) != 1) {
    WriteLog("ERROR, CStore::WriteRSP, PDU->Write for DCOR failed");
    return false;
  }
  return true;
}

bool CStore::WriteRQ(PDU_Service& pdu, DcmObj& data, const std::string& sop_class_uid) {
  const std::string instance_uid = data.GetString(0x0008, 0x0018);
  // The instance UID is optional: when (0008,0018) is empty, neither its element nor its 8 +
  // length enters the group length.
  uint32_t group_length = command::UILength(sop_class_uid) + 4 * command::kUSLength;
  if (!instance_uid.empty()) group_length += command::UILength(instance_uid);
  DcmObj rq;
  command::AddUL(rq, 0x0000, group_length);
  command::AddUI(rq, 0x0002, sop_class_uid);
  command::AddUS(rq, 0x0100, command::kCStoreRQ);
  // Only the low 16 bits of the odd ID fit the US Message ID.
  command::AddUS(rq, 0x0110, static_cast<uint16_t>(NextOddId() & 0xFFFF));
  command::AddUS(rq, 0x0700, 0);
  command::AddUS(rq, 0x0800, command::kDataSetFollows);
  if (!instance_uid.empty()) command::AddUI(rq, 0x1000, instance_uid);
  if (pdu.Write(rq, 1) != 1) {
    WriteLog("ERROR, CStore::WriteRQ, PDU->Write DCO failed");
    return false;
  }
  // The data set goes out with flag 0 after the command set; a failure here is returned but not
  // logged.
  return pdu.Write(data, 0) == 1;
}

}  // namespace lumaxo
