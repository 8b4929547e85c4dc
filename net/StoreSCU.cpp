#include "net/StoreSCU.h"

#include "net/CStore.h"
#include "net/PresentationContext.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {
namespace {

std::string Padded16(const std::string& title) {
  std::string padded = title.substr(0, 16);
  padded.resize(16, ' ');
  return padded;
}

}  // namespace

bool OpenAssociation(PDU_Service& pdu, const std::string& calling_ae, const std::string& called_ae,
                     const std::string& host, const std::string& port,
                     const std::string& abstract_syntax, const std::string& transfer_syntax,
                     uint32_t timeout_seconds) {
  AAssociateRQ& rq = pdu.AssocRQ();
  const std::string calling = Padded16(calling_ae);
  const std::string called = Padded16(called_ae);
  rq.SetCallingApTitle(calling);
  rq.SetCalledApTitle(called);
  rq.SetApplicationContext(AAssociatePDU::kApplicationContext);
  pdu.Link().GetSocket().SetTimeOut(timeout_seconds);
  if (LogAt(2)) {
    WriteLog("INFO, OpenAssociation, Calling Ap. Title: " + calling);
    WriteLog("INFO, OpenAssociation, Called Ap. Title: " + called);
  }
  PresentationContext context;
  context.SetAbstractSyntax(abstract_syntax);
  if (!transfer_syntax.empty() && transfer_syntax != kImplicitVRLittleEndian) {
    context.AddTransferSyntax(transfer_syntax);
  }
  context.AddTransferSyntax(kImplicitVRLittleEndian);
  rq.PresentationContexts().clear();
  rq.AddPresentationContext(context);
  return pdu.Connect(host, port);
}

int StoreSCU(PDU_Service& pdu, DcmObj& data, const std::string& sop_class_uid) {
  if (pdu.AcceptedContexts().empty()) return -1;
  std::string accepted;
  if (!pdu.GetTransferSyntaxUID(pdu.PData().PresentationContextID(), accepted) ||
      accepted.empty()) {
    return -2;
  }
  if (accepted != data.transferSyntax()) {
    if (accepted == kImplicitVRLittleEndian && data.transferSyntax() == kExplicitVRLittleEndian) {
      // Explicit and implicit little endian differ only in the VR bytes.
      data.SetTransferSyntax(kImplicitVRLittleEndian);
      data.SetExplicitVR(false);
    } else {
      WriteLog("ERROR, StoreSCU, accepted transfer syntax " + Printable(accepted) +
               " cannot carry a data set in " + data.transferSyntax());
      return -3;
    }
  }
  if (!CStore::WriteRQ(pdu, data, sop_class_uid)) return -4;
  return 0;
}

}  // namespace lumaxo
