/*
 * One verification round trip as requestor: open an association, send a C-ECHO-RQ, read and judge
 * the reply, then close. The operator text starts as "no answer" and is replaced at the stage that
 * decides the outcome.
 */
#include "net/EchoSCU.h"

#include <cstdio>

#include "net/CommandSet.h"
#include "net/IdCounter.h"
#include "net/PDU_Service.h"
#include "net/StoreSCU.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

constexpr char kVerification[] = "1.2.840.10008.1.1";

}  // namespace

bool EchoSCU(const std::string& calling_ae, const std::string& called_ae, const std::string& host,
             const std::string& port, uint32_t timeout_seconds, std::string* answer,
             std::shared_ptr<const TlsContext> tls) {
  std::string told;
  // `said` refers to the caller's string or a local one, so later lines need no null checks.
  std::string& said = answer != nullptr ? *answer : told;
  said = "no answer";
  PDU_Service pdu;
  pdu.Link().GetSocket().UseTlsOnConnect(std::move(tls));
  if (!OpenAssociation(pdu, calling_ae, called_ae, host, port, kVerification,
                       kImplicitVRLittleEndian, timeout_seconds)) {
    WriteLog("ERROR, EchoSCU, OpenAssoc failed");
    const AAssociateRJ& rj = pdu.AssocRJ();
    // A non-zero rejection result means the peer refused; zero means no association was reached.
    said = rj.Result() != 0 ? "the association was rejected: " + rj.InWords() : "no association";
    return false;
  }
  DcmObj rq;
  // Three US elements (0100, 0110, 0800) follow the UI.
  command::AddUL(rq, 0x0000, command::UILength(kVerification) + 3 * command::kUSLength);
  command::AddUI(rq, 0x0002, kVerification);
  command::AddUS(rq, 0x0100, command::kCEchoRQ);
  command::AddUS(rq, 0x0110, static_cast<uint16_t>(NextOddId() & 0xFFFF));
  command::AddUS(rq, 0x0800, command::kNoDataSet);
  bool answered = false;
  DcmObj rsp;
  if (pdu.Write(rq, 1) != 1) {
    WriteLog("ERROR, EchoSCU, C-ECHO-RQ not sent");
  } else if (!pdu.Read(rsp)) {
    WriteLog("ERROR, EchoSCU, no C-ECHO response");
  } else if (rsp.GetUS(0x0000, 0x0100) != command::kCEchoRSP || !rsp.HasTag(0x0000, 0x0900)) {
    WriteLog("ERROR, EchoSCU, not a C-ECHO response");
  } else if (const uint16_t status = rsp.GetUS(0x0000, 0x0900); status != 0) {
    WriteLog("ERROR, EchoSCU, status == " + std::to_string(status));
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(status));
    said = std::string("status ") + hex;
  } else {
    said = "status 0";
    answered = true;
  }
  // Reached on every path once the association is open, answered or not.
  pdu.CloseAssociation();
  return answered;
}

}  // namespace lumaxo
