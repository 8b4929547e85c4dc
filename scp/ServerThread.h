// The print SCP's listener: one thread that accepts connections on the
// configured port, on each configured address (one listening socket per
// address, polled together), and starts one ChildThread per connection. It
// keeps its listening sockets through accept failures that pass (descriptors or
// memory exhausted, aborted connections): it backs off, logs once per episode
// and goes on. Associations beyond MaxAssociations(), or beyond MaxPerAddress()
// from one address, are rejected by their ChildThread; connections beyond
// MaxAssociations() plus a margin of spare threads, or from an address with
// twice MaxPerAddress() open, are closed at once.
//
// Also home of the process-wide association count and its lock. The server
// thread frees itself when it ends; holders of the returned pointer only keep
// the object alive for TerminateAndWake and the queries below. Thread-safe.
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

namespace lumaxo {

class ServerThread : public std::enable_shared_from_this<ServerThread> {
 public:
  // Creates the server thread for `endpoints` (the configuration's Port text
  // and bind addresses) and starts it. Never null. First raises the soft
  // descriptor limit to the hard one; once the port listens on every address,
  // `limits` are put in force (ApplyLimits). A port that cannot be opened on
  // one of them is logged ("ERROR, Couldn't initialize port: ") and the thread
  // ends, leaving the limits in force as they were. When a listening
  // socket fails for good later and cannot be opened again, the thread logs it,
  // calls `listener_lost` (if any; the service then ends with a failure status
  // so that its manager restarts it) and ends. Each accepted connection is
  // served by a ChildThread given the service state published at that moment.
  // With `tls`, every connection on these endpoints begins with a TLS
  // handshake in its association thread (see TlsContext); null: plain DICOM.
  static std::shared_ptr<ServerThread> Start(const ListenerEndpoints& endpoints,
                                             const ListenerLimits& limits = {},
                                             std::function<void()> listener_lost = {},
                                             std::shared_ptr<const TlsContext> tls = nullptr);
  // The same on every IPv4 address.
  static std::shared_ptr<ServerThread> Start(const std::string& port,
                                             const ListenerLimits& limits = {},
                                             std::function<void()> listener_lost = {},
                                             std::shared_ptr<const TlsContext> tls = nullptr) {
    return Start(ListenerEndpoints{port, {}}, limits, std::move(listener_lost), std::move(tls));
  }

  // The TLS context for the connections accepted from now on (a reload with
  // renewed certificates); connections already accepted keep theirs. Ignored
  // by a plain listener (started without one).
  void SetTls(std::shared_ptr<const TlsContext> tls);

  // Puts `limits` in force for the associations accepted from now on:
  // MaxAssociations() (0: derived from the descriptor limit), MaxPerAddress()
  // (0: kDefaultMaxPerAddress) and the memory budget (0: its default). All are
  // process-wide, shared by every listener.
  static void ApplyLimits(const ListenerLimits& limits);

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

  // The number of associations currently accepted (read under the association lock).
  static int AssociationCount();
  // Adds `delta` under the association lock and returns the new count.
  static int ChangeAssociationCount(int delta);
  // Adds 1 under the association lock unless MaxAssociations() are counted
  // already; true with the new count in `count` when it did.
  static bool TryAddAssociation(int* count);
  // The most associations served at once (set by ApplyLimits; unlimited before).
  static int MaxAssociations();
  // The most connections from one peer address served at once (set by
  // ApplyLimits; kDefaultMaxPerAddress before).
  static int MaxPerAddress();
  static constexpr int kDefaultMaxPerAddress = 16;
  static void SetMaxAssociationsForTesting(int max);
  static void SetMaxPerAddressForTesting(int max);
  // The default MaxAssociations() for a soft descriptor limit of `descriptors`:
  // two descriptors per association and some for the service itself.
  static int DefaultMaxAssociations(long descriptors);

 private:
  ServerThread(ListenerEndpoints endpoints, const ListenerLimits& limits,
               std::function<void()> listener_lost, std::shared_ptr<const TlsContext> tls);
  std::shared_ptr<const TlsContext> CurrentTls();
  void Execute(std::shared_ptr<ServerThread> self);
  // Opens the listener on `address` again after it failed; false when that did
  // not work.
  bool Relisten(class Socket& listener, const std::string& address);

  const ListenerEndpoints endpoints_;
  const std::string port_;  // endpoints_.port, for log lines
  const int wake_fd_;       // an eventfd: TerminateAndWake writes it
  const ListenerLimits limits_;
  const std::function<void()> listener_lost_;
  std::atomic<bool> terminated_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool listening_known_ = false;  // listening_port_ is final
  uint16_t listening_port_ = 0;
  int listen_error_ = 0;
  bool ended_ = false;
  std::shared_ptr<const TlsContext> tls_;  // under mutex_; null for a plain listener
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_SERVERTHREAD_H_
