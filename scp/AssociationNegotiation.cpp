/*
 * Runs the start of one association for its thread. One deadline covers both the TLS handshake and
 * the read of the association request. The request is then refused for its size, context count or
 * memory budget, then checked against the access lists, then admitted by the Admission policy, and
 * its contexts are finally accepted. Each refusal writes an A-ASSOCIATE-RJ, logs one line and sets
 * RefusedWhy. The admitted_ flag decides who gives an admission back: the destructor while Run
 * holds it, the association after an accept.
 */
#include "scp/AssociationNegotiation.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "config/PrintingRule.h"
#include "net/AAssociateRJ.h"
#include "net/Socket.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "scp/AcceptancePolicy.h"

namespace lumaxo {
namespace {

// A-ASSOCIATE-RJ fields for "no more associations now, try later".
constexpr uint8_t kRejectedTransient = 2;
constexpr uint8_t kServiceProviderPresentation = 3;
constexpr uint8_t kLocalLimitExceeded = 2;
// A-ASSOCIATE-RJ fields for a request that will not be served as it is.
constexpr uint8_t kRejectedPermanent = 1;
constexpr uint8_t kServiceUser = 1;
constexpr uint8_t kNoReasonGiven = 1;
constexpr uint8_t kCallingAeNotRecognized = 3;
constexpr uint8_t kCalledAeNotRecognized = 7;

}  // namespace

// Runs only while Run holds an admission it neither gave back nor handed on, so an admission is
// never given back twice.
AssociationNegotiation::~AssociationNegotiation() {
  if (admitted_) admission_.Leave(association_.peer_address);
}

void AssociationNegotiation::NodeRefused(const std::string& calling, const std::string& called,
                                         const std::string& reason) {
  // The audit callback is optional; without one a refusal is only logged.
  if (association_.settings.node_refused) {
    association_.settings.node_refused(association_.peer_address, calling, called, reason);
  }
}

bool AssociationNegotiation::Run() {
  const std::string number = association_.Number();
  Socket& socket = association_.pdu.Link().GetSocket();
  // Every byte restarts the read time-out; the whole request must still come
  // within this, so a peer trickling its request cannot hold a slot for long.
  const uint32_t negotiation_seconds =
      socket.TimeOut() == 0 ? kNegotiationSeconds : std::min(kNegotiationSeconds, socket.TimeOut());
  // Set before the handshake, so TLS and the request together share one budget of
  // negotiation_seconds.
  socket.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(negotiation_seconds));
  if (tls_) {
    std::string reason;
    if (!socket.StartTls(tls_, &reason)) {
      // For example "timed out after 30 s".
      if (reason == "timed out") reason += " after " + std::to_string(negotiation_seconds) + " s";
      WriteLog("WARNING, ChildThread::Execute, TLS handshake with " + association_.peer_address +
               " failed: " + reason + ", Socket: " + number);
      // No titles are known yet, so they are passed empty.
      NodeRefused("", "", "TLS handshake failed: " + reason);
      return false;
    }
    if (LogAt(1)) {
      WriteLog("INFO, ChildThread::Execute, TLS with " + association_.peer_address + ": " +
               socket.TlsDescription() + ", Socket: " + number);
    }
  }
  switch (association_.pdu.Link().AwaitIncoming()) {
    // Data has arrived: the request is read below.
    case Socket::ReadEnd::kNone:
      break;
    case Socket::ReadEnd::kPeerClosed:
      // A port probe or a health check: nothing went wrong.
      if (LogAt(1)) {
        WriteLog("INFO, ChildThread::Execute, " + association_.peer_address +
                 " closed the connection before an association request, Socket: " + number);
      }
      return false;
    case Socket::ReadEnd::kTimedOut:
      WriteLog("WARNING, ChildThread::Execute, no association request from " +
               association_.peer_address + " within " + std::to_string(negotiation_seconds) +
               " s, Socket: " + number);
      return false;
    // Any other end of the read is logged as a read error.
    default:
      WriteLog("ERROR, ChildThread::Execute, assocRQ.Read");
      return false;
  }
  AAssociateRQ& request = association_.pdu.AssocRQ();
  const bool read = request.ReadDynamic(association_.pdu.Link());
  // Checked before `read`, so a request refused for its limits gets a reject instead of only an
  // error line.
  if (request.Oversized() || request.OverBudget() || request.ContextsBeyondLimit() > 0) {
    // What was read is logged already; the peer is told not to try again the
    // same way (too long, too many contexts) or to try later (the budget).
    if (request.OverBudget()) {
      AAssociateRJ::Write(association_.pdu.Link(), kRejectedTransient, kServiceProviderPresentation,
                          kLocalLimitExceeded);
    } else {
      AAssociateRJ::Write(association_.pdu.Link(), kRejectedPermanent, kServiceUser,
                          kNoReasonGiven);
    }
    // The count proposed is the readable limit plus those beyond it.
    std::string why = request.Oversized() ? "its request is too long"
                      : request.OverBudget()
                          ? "the memory budget is used up"
                          : std::to_string(AAssociateRQ::kMaxPresentationContexts +
                                           request.ContextsBeyondLimit()) +
                                " presentation contexts proposed, at most " +
                                std::to_string(AAssociateRQ::kMaxPresentationContexts) +
                                " are read";
    WriteLog("WARNING, ChildThread::Execute, association from " + association_.peer_address +
             " refused: " + why + ", Socket: " + number);
    refused_why_ = "refused: " + why;
    // Waits up to 2 s so the reject reaches the peer before the socket goes.
    socket.AwaitPeerClose(std::chrono::seconds(2));
    return false;
  }
  if (!read) {
    WriteLog("ERROR, ChildThread::Execute, assocRQ.Read");
    return false;
  }
  // Access is checked before Admit, so a refused peer never takes an admission.
  if (!AccessAllowed(request, number)) return false;
  int count = 0;
  Admission::Refusal refusal = Admission::Refusal::kNone;
  // Admit refuses first for the address's share, then for the service's total; both are answered
  // as transient, so the peer may try later.
  if (!admission_.Admit(association_.peer_address, &count, &refusal)) {
    AAssociateRJ::Write(association_.pdu.Link(), kRejectedTransient, kServiceProviderPresentation,
                        kLocalLimitExceeded);
    const std::string why =
        refusal == Admission::Refusal::kAddressShare
            ? std::to_string(admission_.MaxPerAddress()) +
                  " connections from one address are served at once"
            : std::to_string(admission_.MaxAssociations()) + " associations are served at once";
    WriteLog("WARNING, ChildThread::Execute, association from " +
             TrimControl(request.CallingApTitle()) + " at " + association_.peer_address +
             " rejected: " + why + ", Socket: " + number);
    refused_why_ = "refused: " + why;
    // The reject must reach the peer before the connection is reset.
    socket.AwaitPeerClose(std::chrono::seconds(2));
    return false;
  }
  // From here on the destructor gives the admission back if Run ends early.
  admitted_ = true;
  const bool presentation_lut = association_.settings.state.Configuration &&
                                association_.settings.state.Configuration->PresentationLUT;
  const bool print_job = association_.settings.state.Configuration &&
                         association_.settings.state.Configuration->PrintJobReports;
  // Without a configuration all three features are off.
  if (!Accept(association_.pdu, presentation_lut, print_job,
              association_.settings.state.Configuration &&
                  association_.settings.state.Configuration->AnnotationBoxes)) {
    // Given back here and the flag cleared, so the destructor does not give it back a second time.
    admission_.Leave(association_.peer_address);
    admitted_ = false;
    socket.Close();
    WriteLog("ERROR: ChildThread::Execute, Association Failed! " + number);
    refused_why_ = "refused: no presentation context could be accepted";
    return false;
  }
  // Once accepted, only the socket's read time-out applies from here on.
  socket.ClearDeadline();
  admitted_ = false;  // the association's to give back from now on
  // The titles are stored trimmed of control characters, as every later log line and check uses
  // them.
  association_.calling_ae_title = TrimControl(association_.pdu.AssocRQ().CallingApTitle());
  association_.called_ae_title = TrimControl(association_.pdu.AssocRQ().CalledApTitle());
  if (association_.pdu.AssocRQ().UserInfo().ImpClass() == "1.3.6.1.4.1.25403.1.1.1") {
    WriteLog("INFO,  ChildThread::Execute, Print SCU is ClearCanvas");
  }
  if (LogAt(1)) {
    // The count is the number of associations Admit reported with this one admitted.
    WriteLog("INFO, Associated with " + association_.calling_ae_title + ", Socket: " + number +
             ", ccount=" + std::to_string(count));
  }
  return true;
}

bool AssociationNegotiation::AccessAllowed(const AAssociateRQ& request, const std::string& number) {
  const PrintConfiguration* config = association_.settings.state.Configuration.get();
  // Without a configuration or an access list, every request is allowed.
  if (config == nullptr || !config->Access.Configured()) return true;
  const std::string calling = TrimControl(request.CallingApTitle());
  const std::string called = TrimControl(request.CalledApTitle());
  uint8_t reason = 0;
  std::string why;
  // With who may print listed, a called AE title that no rule serves (no rule
  // of its own and no default rule) is refused here rather than at the film
  // session.
  const std::optional<PrintingRule> rule =
      association_.settings.state.Rules
          ? FindRule(called, *association_.settings.state.Rules, config->AETIndex)
          : std::nullopt;
  // No rule, neither its own nor a default: answered as called AE title not recognized.
  if (!rule) {
    reason = kCalledAeNotRecognized;
    why = "no printing rule serves the called AE title";
  } else {
    // Both refusals from the list are answered as calling AE title not recognized; only the log
    // line and RefusedWhy tell them apart.
    switch (config->Access.Check(called, calling, association_.peer_address, rule->AETitle)) {
      case AccessList::Verdict::kAllowed:
        return true;
      case AccessList::Verdict::kCallingRefused:
        reason = kCallingAeNotRecognized;
        why = "the calling AE title is not listed for it";
        break;
      case AccessList::Verdict::kAddressRefused:
        reason = kCallingAeNotRecognized;
        why = "the address is in no network listed for it";
        break;
    }
  }
  // Permanent: the same request from this peer will be refused again.
  AAssociateRJ::Write(association_.pdu.Link(), kRejectedPermanent, kServiceUser, reason);
  NodeRefused(calling, called, "association refused: " + why);
  WriteLog("WARNING, ChildThread::Execute, association from " + calling + " at " +
           association_.peer_address + " to " + called + " refused: " + why +
           ", Socket: " + number);
  refused_why_ = "refused: " + why;
  // As in Run, the wait lets the reject reach the peer before the connection is reset.
  association_.pdu.Link().GetSocket().AwaitPeerClose(std::chrono::seconds(2));
  return false;
}

}  // namespace lumaxo
