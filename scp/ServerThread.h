// The print SCP's listener: one thread that accepts connections on the
// configured port, on each configured address (one listening socket per
// address, polled together), and starts one ChildThread per connection. It
// keeps its listening sockets through accept failures that pass (descriptors or
// memory exhausted, aborted connections): it backs off, logs once per episode
// and goes on. Whom it serves is its Admission's to decide: associations beyond
// its limits are rejected by their ChildThread; connections beyond them plus a
// margin of spare threads are closed at once.
//
// The server thread frees itself when it ends; holders of the returned pointer
// only keep the object alive for TerminateAndWake and the calls below.
// Thread-safe.
#ifndef LUMAXO_SCP_SERVERTHREAD_H_
#define LUMAXO_SCP_SERVERTHREAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "config/ListenerEndpoints.h"
#include "config/ListenerLimits.h"
#include "net/TlsContext.h"
#include "scp/Admission.h"
#include "scp/AssociationSettings.h"

namespace lumaxo {

class ServerThread : public std::enable_shared_from_this<ServerThread> {
 public:
  // Creates the server thread for `endpoints` (the configuration's Port text
  // and bind addresses) and starts it. Never null. First raises the soft
  // descriptor limit to the hard one; once the port listens on every address,
  // `limits` are put in force in `admission` (null: one of its own). A port
  // that cannot be opened on one of them is logged ("ERROR, Couldn't
  // initialize port: ") and the thread ends, leaving the limits in force as
  // they were. When a listening socket fails for good later and cannot be
  // opened again, the thread logs it, calls `listener_lost` (if any; the
  // service then ends with a failure status so that its manager restarts it)
  // and ends. Each accepted connection is served by a ChildThread handed
  // `settings` as they are at that moment (SetAssociationSettings) and
  // `admission`. With `tls`, every connection on these endpoints begins with
  // a TLS handshake in its association thread (see TlsContext); null: plain
  // DICOM.
  static std::shared_ptr<ServerThread> Start(const ListenerEndpoints& endpoints,
                                             const ListenerLimits& limits,
                                             AssociationSettings settings,
                                             std::shared_ptr<Admission> admission,
                                             std::function<void()> listener_lost = {},
                                             std::shared_ptr<const TlsContext> tls = nullptr);
  // On every IPv4 address, with default limits.
  static std::shared_ptr<ServerThread> Start(const std::string& port,
                                             AssociationSettings settings = {},
                                             std::shared_ptr<Admission> admission = nullptr) {
    return Start(ListenerEndpoints{port, {}}, {}, std::move(settings), std::move(admission));
  }

  // The TLS context for the connections accepted from now on (a reload with
  // renewed certificates); connections already accepted keep theirs. Ignored
  // by a plain listener (started without one).
  void SetTls(std::shared_ptr<const TlsContext> tls);

  // The settings handed to the associations accepted from now on (a reload);
  // those accepted already keep theirs.
  void SetAssociationSettings(AssociationSettings settings);

  // Puts `limits` in force in the listener's Admission for the associations
  // accepted from now on (a reload).
  void ApplyLimits(const ListenerLimits& limits);

  // The admission policy the listener hands its associations.
  Admission& Policy() { return *admission_; }

  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  ~ServerThread();

  // Asks the thread to terminate and wakes its wait for connections (through a
  // descriptor of its own, whatever addresses it listens on; `port` is not
  // needed any more); the thread closes its listening sockets. Returns without
  // waiting for the server thread or for association threads.
  void TerminateAndWake(const std::string& port = "");

  // Waits until the thread listens (returns the bound TCP port) or has failed or
  // ended (returns 0).
  uint16_t WaitListening();

  // Why the port could not be opened: the errno of the failed bind, or 0 when
  // the port text named no port or the reason is unknown. Meaningful once
  // WaitListening returned 0.
  int ListenError();

  // Waits up to `milliseconds` for the thread to end; true when it has.
  bool WaitEnded(int milliseconds);

 private:
  ServerThread(ListenerEndpoints endpoints, const ListenerLimits& limits,
               AssociationSettings settings, std::shared_ptr<Admission> admission,
               std::function<void()> listener_lost, std::shared_ptr<const TlsContext> tls);
  std::shared_ptr<const TlsContext> CurrentTls();
  AssociationSettings CurrentSettings();
  void Execute(std::shared_ptr<ServerThread> self);
  // Opens the listener on `address` again after it failed; false when that did
  // not work.
  bool Relisten(class Socket& listener, const std::string& address);

  const ListenerEndpoints endpoints_;
  const std::string port_;  // endpoints_.port, for log lines
  const int wake_fd_;       // an eventfd: TerminateAndWake writes it
  const ListenerLimits limits_;
  const std::shared_ptr<Admission> admission_;
  const std::function<void()> listener_lost_;
  std::atomic<bool> terminated_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool listening_known_ = false;  // listening_port_ is final
  uint16_t listening_port_ = 0;
  int listen_error_ = 0;
  bool ended_ = false;
  std::shared_ptr<const TlsContext> tls_;  // under mutex_; null for a plain listener
  AssociationSettings settings_;           // under mutex_
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_SERVERTHREAD_H_
