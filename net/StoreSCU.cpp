/*
 * Builds the association request, maps the peer's accepted contexts back to the abstract syntaxes
 * this side proposed, and picks the context on which one C-STORE-RQ is sent. OpenAssociation fills
 * AssocRQ of the same PDU_Service that the other functions read later: accepted context IDs mean
 * nothing without those proposals. StoreSCU may relabel the caller's data set from explicit to
 * implicit VR little endian before writing it.
 */
#include "net/StoreSCU.h"

#include "net/CStore.h"
#include "net/PresentationContext.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {
namespace {

// Cuts first, then pads with spaces: "CT" becomes "CT" followed by 14 spaces, and a 20-character
// title keeps its first 16.
std::string Padded16(const std::string& title) {
  std::string padded = title.substr(0, 16);
  padded.resize(16, ' ');
  return padded;
}

// Transfer syntaxes are added in the given order.
PresentationContext Proposal(const std::string& abstract_syntax,
                             const std::vector<std::string>& transfer_syntaxes) {
  PresentationContext context;
  context.SetAbstractSyntax(abstract_syntax);
  for (const std::string& ts : transfer_syntaxes) context.AddTransferSyntax(ts);
  return context;
}

// The abstract syntax this side proposed with context `id`; empty when none.
std::string ProposedAbstractSyntax(PDU_Service& pdu, uint8_t id) {
  // A linear search; the first proposal with that ID wins.
  for (const PresentationContext& proposed : pdu.AssocRQ().PresentationContexts()) {
    if (proposed.ID() == id) return proposed.AbstractSyntax();
  }
  return "";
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
  // Set before Connect, so the time-out also bounds the connect itself.
  pdu.Link().GetSocket().SetTimeOut(timeout_seconds);
  if (LogAt(2)) {
    WriteLog("INFO, OpenAssociation, Calling Ap. Title: " + calling);
    WriteLog("INFO, OpenAssociation, Called Ap. Title: " + called);
  }
  // Clears earlier proposals so that a reused PDU_Service does not offer them again.
  rq.PresentationContexts().clear();
  if (transfer_syntax.empty() || transfer_syntax == kImplicitVRLittleEndian) {
    rq.AddPresentationContext(Proposal(abstract_syntax, {kImplicitVRLittleEndian}));
  } else if (transfer_syntax == kExplicitVRLittleEndian) {
    rq.AddPresentationContext(
        Proposal(abstract_syntax, {kExplicitVRLittleEndian, kImplicitVRLittleEndian}));
  } else {
    // Offered together, SCPs pick the uncompressed syntax for compressed pixels.
    rq.AddPresentationContext(Proposal(abstract_syntax, {transfer_syntax}));
    rq.AddPresentationContext(
        Proposal(abstract_syntax, {kExplicitVRLittleEndian, kImplicitVRLittleEndian}));
  }
  return pdu.Connect(host, port);
}

// One entry per accepted context, so a syntax accepted on two contexts appears twice.
std::vector<std::string> AcceptedTransferSyntaxes(PDU_Service& pdu,
                                                  const std::string& abstract_syntax) {
  std::vector<std::string> syntaxes;
  for (const PresentationContextAccept& item : pdu.AcceptedContexts()) {
    if (ProposedAbstractSyntax(pdu, item.ID()) == abstract_syntax) {
      syntaxes.push_back(item.TransferSyntax());
    }
  }
  return syntaxes;
}

// Requires at least one accept item, so an AC carrying no items does not count as refusing every
// context.
bool RefusedEveryContext(PDU_Service& pdu) {
  return !pdu.AssocAC().PresentationContextAccepts().empty() && pdu.AcceptedContexts().empty();
}

// The first accepted context whose syntax equals the data set's wins. Failing that, explicit VR
// little endian data falls back to an accepted implicit context. Example: a context proposing
// explicit then implicit, accepted as implicit, leaves `same` null and `implicit` set, so the data
// is relabelled and sent there.
StoreResult StoreSCU(PDU_Service& pdu, DcmObj& data, const std::string& sop_class_uid) {
  const PresentationContextAccept* same = nullptr;
  const PresentationContextAccept* implicit = nullptr;
  bool any = false, unnamed = false;
  for (const PresentationContextAccept& item : pdu.AcceptedContexts()) {
    if (ProposedAbstractSyntax(pdu, item.ID()) != sop_class_uid) continue;
    any = true;
    const std::string& ts = item.TransferSyntax();
    if (ts.empty()) unnamed = true;
    // The non-empty check keeps an unnamed accepted syntax from matching a data set whose syntax
    // is empty.
    if (!same && !ts.empty() && ts == data.transferSyntax()) same = &item;
    if (!implicit && ts == kImplicitVRLittleEndian) implicit = &item;
  }
  if (!any) return StoreResult::kNoAcceptedContext;
  const PresentationContextAccept* chosen = same;
  // The relabelling changes the caller's object and stays in place even if WriteRQ then fails.
  if (!chosen && implicit && data.transferSyntax() == kExplicitVRLittleEndian) {
    // Explicit and implicit little endian differ only in the VR bytes.
    data.SetTransferSyntax(kImplicitVRLittleEndian);
    data.SetExplicitVR(false);
    chosen = implicit;
  }
  if (!chosen) {
    // An empty accepted syntax is reported only when no context could be chosen.
    if (unnamed) return StoreResult::kNoTransferSyntax;
    WriteLog("ERROR, StoreSCU, no accepted transfer syntax for " + Printable(sop_class_uid) +
             " can carry a data set in " + data.transferSyntax());
    return StoreResult::kCannotCarry;
  }
  // Set before writing, so the request's PDVs carry the chosen context's ID.
  pdu.PData().SetPresentationContextID(chosen->ID());
  if (!CStore::WriteRQ(pdu, data, sop_class_uid)) return StoreResult::kWriteFailed;
  return StoreResult::kSent;
}

}  // namespace lumaxo
