/*
 * Acceptor side of C-ECHO: ReadRQ checks only the command field, and WriteRSP answers with Status
 * 0, echoing the request's class UID, message ID and Data Set Type.
 */
#include "net/CEcho.h"

#include "net/CommandSet.h"

namespace lumaxo {

bool CEcho::ReadRQ(const DcmObj& rq) { return rq.GetUS(0x0000, 0x0100) == command::kCEchoRQ; }

bool CEcho::WriteRSP(PDU_Service& pdu, const DcmObj& rq) {
  const std::string class_uid = rq.GetString(0x0000, 0x0002);
  if (class_uid.empty()) return false;
  DcmObj rsp;
  // Four US elements follow the UI, so a 17-byte UID gives 8 + 18 + 40 = 66.
  command::AddUL(rsp, 0x0000, command::UILength(class_uid) + 4 * command::kUSLength);
  command::AddUI(rsp, 0x0002, class_uid);
  command::AddUS(rsp, 0x0100, command::kCEchoRSP);
  command::AddUS(rsp, 0x0120, rq.GetUS(0x0000, 0x0110));
  command::AddUS(rsp, 0x0800, rq.GetUS(0x0000, 0x0800));
  command::AddUS(rsp, 0x0900, 0);
  return pdu.Write(rsp, 1) == 1;
}

}  // namespace lumaxo
