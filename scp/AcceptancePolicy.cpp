/*
 * Decides the A-ASSOCIATE-AC for a print association. Each proposed context is checked against a
 * fixed list of abstract syntaxes, three flag-gated ones and the image storage classes, and is
 * accepted only with implicit VR little endian. BuildAssociateAC fills the AC and the accepted
 * list from the request; Accept runs it on a PDU_Service's request and writes the answer to its
 * link, even when nothing was accepted.
 */
#include "scp/AcceptancePolicy.h"

#include "dicom/PrintSopClasses.h"
#include "dicom/Uid.h"
#include "net/AAssociateAC.h"
#include "net/AAssociateRQ.h"
#include "net/PDU_Service.h"
#include "net/PresentationContextAccept.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

// The only transfer syntax accepted; a context that does not propose it stays at "transfer
// syntaxes not supported".
constexpr char kImplicitVrLittleEndian[] = "1.2.840.10008.1.2";
constexpr uint32_t kMaximumLength = 16384;

}  // namespace

bool IsAcceptedAbstractSyntax(const std::string& uid, bool presentation_lut, bool print_job,
                              bool annotation) {
  static const char* const kAlways[] = {
      kBasicGrayscalePrintManagementMeta,
      kBasicColorPrintManagementMeta,
      kPrinterSopClass,
      "1.2.840.10008.5.1.4.1.1.88.11",  // Basic Text SR
      "1.2.840.10008.5.1.4.1.1.88.22",  // Enhanced SR
      "1.2.840.10008.1.1",              // Verification
  };
  for (const char* accepted : kAlways) {
    if (uid == accepted) return true;
  }
  if (uid == kPresentationLutSopClass) return presentation_lut;
  if (uid == kPrintJobSopClass) return print_job;
  if (uid == kBasicAnnotationBoxSopClass) return annotation;
  return IsImageStorage(uid);
}

bool BuildAssociateAC(const AAssociateRQ& rq, bool presentation_lut, AAssociateAC& ac,
                      std::vector<PresentationContextAccept>& accepted, bool print_job,
                      bool annotation) {
  ac.SetCalledApTitle(rq.CalledApTitle());
  ac.SetCallingApTitle(rq.CallingApTitle());
  ac.SetApplicationContext(rq.ApplicationContext());
  // The AC's list is cleared so it holds only this request's answers; `accepted` is not cleared,
  // so items are added to whatever it already holds.
  ac.PresentationContextAccepts().clear();
  const auto& proposed = rq.PresentationContexts();
  if (LogAt(1)) WriteLog("INFO, Number of PresContexts: " + std::to_string(proposed.size()));
  bool any = false;
  for (const auto& context : proposed) {
    PresentationContextAccept item;
    item.SetID(context.ID());
    // Every item starts refused and is switched to acceptance only inside the loop below.
    item.SetResult(PresentationContextAccept::kTransferSyntaxesNotSupported);
    item.SetAbstractSyntax(context.AbstractSyntax());
    if (IsAcceptedAbstractSyntax(context.AbstractSyntax(), presentation_lut, print_job,
                                 annotation)) {
      if (LogAt(1)) WriteLog("Accepted Abstract Syntax: " + context.AbstractSyntax());
      for (const auto& syntax : context.TransferSyntaxes()) {
        // The result check stops a context that lists implicit VR little endian twice from being
        // pushed onto `accepted` twice.
        if (syntax.Uid() == kImplicitVrLittleEndian &&
            item.Result() != PresentationContextAccept::kAcceptance) {
          item.SetResult(PresentationContextAccept::kAcceptance);
          item.SetTransferSyntax(kImplicitVrLittleEndian);
          accepted.push_back(item);
          any = true;
        }
      }
    } else {
      WriteLog("WARNING, Not Accepted Abstract Syntax: " + context.AbstractSyntax());
    }
    // Refused items are added too, so the AC holds one item per proposed context, in the order
    // proposed.
    ac.AddPresentationContext(item);
  }
  if (any) {
    ac.UserInfo().SetMaximumLength(kMaximumLength);
    ac.UserInfo().SetImpClass(kImplementationClassUid);
    ac.UserInfo().SetImpVersion(kImplementationVersionName);
    ac.UserInfo().ClearUserIdentity();
  } else {
    // With nothing accepted, the request's own user information is echoed back.
    ac.UserInfo() = rq.UserInfo();
  }
  return any;
}

bool Accept(PDU_Service& pdu, bool presentation_lut, bool print_job, bool annotation) {
  const bool any = BuildAssociateAC(pdu.AssocRQ(), presentation_lut, pdu.AssocAC(),
                                    pdu.AcceptedContexts(), print_job, annotation);
  const bool sent = pdu.AssocAC().Write(pdu.Link());
  // A failed write returns false even when contexts were accepted.
  return any && sent;
}

}  // namespace lumaxo
