// The start of one association: the TLS handshake (on a DICOM TLS listener),
// the association request read under a deadline, and the decision on it, in
// this order: a request too long, with too many contexts or beyond the memory
// budget; the access lists; the admission policy (its address's share, then
// the service's limit); the presentation contexts. Each refusal is answered
// as the peer must hear it (A-ASSOCIATE-RJ) and logged in one line. Used by
// the association's thread only.
#ifndef LUMAXO_SCP_ASSOCIATIONNEGOTIATION_H_
#define LUMAXO_SCP_ASSOCIATIONNEGOTIATION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "net/TlsContext.h"
#include "scp/Admission.h"
#include "scp/Association.h"

namespace lumaxo {

class AssociationNegotiation {
 public:
  // How long a peer has, from the start of its thread, to complete its
  // association request: this or the read time-out, whichever is shorter.
  static constexpr uint32_t kNegotiationSeconds = 30;

  // For `association`, admitted by `admission`; with `tls` (not null) the
  // connection begins with a TLS handshake under the same deadline.
  AssociationNegotiation(Association& association, Admission& admission,
                         std::shared_ptr<const TlsContext> tls)
      : association_(association), admission_(admission), tls_(std::move(tls)) {}
  // Gives back an admission taken by a Run that did not end in an accept.
  ~AssociationNegotiation();
  AssociationNegotiation(const AssociationNegotiation&) = delete;
  AssociationNegotiation& operator=(const AssociationNegotiation&) = delete;

  // True once the association is accepted and admitted: it holds one of
  // `admission`'s admissions until Admission::Leave, and its titles are set.
  // False when it ends here; RefusedWhy() then says why a request was
  // refused, for the job history (empty when none was read: a port probe, a
  // failed handshake, a request that never came).
  bool Run();
  const std::string& RefusedWhy() const { return refused_why_; }

 private:
  // With the "ACCESS" settings: true when `request` may be served; otherwise
  // answers it with A-ASSOCIATE-RJ (rejected-permanent, service-user, calling
  // or called AE title not recognized), logs one WARNING and returns false.
  bool AccessAllowed(const AAssociateRQ& request, const std::string& number);
  // Tells the audit trail of a refused peer, when the association was handed one.
  void NodeRefused(const std::string& calling, const std::string& called,
                   const std::string& reason);

  Association& association_;
  Admission& admission_;
  const std::shared_ptr<const TlsContext> tls_;
  std::string refused_why_;
  bool admitted_ = false;  // holds an admission Run has not handed on yet
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_ASSOCIATIONNEGOTIATION_H_
