// One association of the print SCP, served on a thread of its own from the
// association request to the closing of the socket: negotiation
// (AssociationNegotiation), the message loop (RequestDispatcher and its
// handlers), and the release of everything the association built.
//
// Everything the association owns (Association) belongs to its thread; the
// configuration, rule list and paper table are the read-only snapshot it was
// handed (kept alive by it even if the service stops meanwhile).
#ifndef LUMAXO_SCP_CHILDTHREAD_H_
#define LUMAXO_SCP_CHILDTHREAD_H_

#include <memory>
#include <string>

#include "net/TlsContext.h"
#include "scp/Admission.h"
#include "scp/Association.h"
#include "scp/AssociationSettings.h"
#include "scp/RequestDispatcher.h"

namespace lumaxo {

class ChildThread {
 public:
  // Starts a thread that serves the accepted connection `fd` (owned from now on;
  // it is also the association number) from `peer_address`, with `settings`:
  // the configuration, rules, paper table and collaborators the association
  // keeps to its end (a reload meanwhile does not change them). `admission`
  // (not null) counts the connection until the thread ends and decides on the
  // association request. The thread frees itself when it ends. When no thread
  // can be started the connection is closed and the failure logged. Any
  // connected stream socket will do, a socket pair too. With `tls` the
  // connection begins with a TLS handshake, under the same deadline as the
  // association request; a failed one is one WARNING line (peer address and
  // reason) and the connection is closed.
  static void Start(int fd, const std::string& peer_address, AssociationSettings settings,
                    std::shared_ptr<Admission> admission,
                    std::shared_ptr<const TlsContext> tls = nullptr);

  ChildThread(const ChildThread&) = delete;
  ChildThread& operator=(const ChildThread&) = delete;

 private:
  ChildThread(int fd, std::string peer_address, AssociationSettings settings,
              std::shared_ptr<Admission> admission, std::shared_ptr<const TlsContext> tls);
  ~ChildThread();

  void Execute();
  // Logs why the message loop found the connection gone, if it did.
  void LogConnectionEnd(const std::string& number);
  // Gives the job history one row for an association that printed nothing
  // and did not end in a release: refused, aborted or lost.
  void RecordAssociationEnd();
  // Gives the admission back (nothing when none is held). Idempotent.
  void Leave();

  const std::shared_ptr<Admission> admission_;
  const std::shared_ptr<const TlsContext> tls_;  // null: plain DICOM
  Association association_;
  RequestDispatcher dispatcher_;
  // Whether this association holds one of admission_'s admissions.
  bool admitted_ = false;
  // Why the association request was refused; empty when it was not.
  std::string refused_why_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_CHILDTHREAD_H_
