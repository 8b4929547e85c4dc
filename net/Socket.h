// One blocking TCP endpoint (IPv4 or IPv6) for the DICOM upper layer.
//
// A Socket is idle, listening (after Listen), or connected (after Accept,
// Connect or AdoptDataSocket). A connection may carry TLS (StartTls, or
// UseTlsOnConnect before Connect): reads, waits and sends then go through it
// with the same time-outs, results and log lines. Reads wait at most the read time-out; a time-out
// or a peer close ends the connection, and later reads fail at once. Sends never
// raise SIGPIPE. One thread at a time may use a Socket; different Sockets may be
// used by different threads concurrently.
#ifndef LUMAXO_NET_SOCKET_H_
#define LUMAXO_NET_SOCKET_H_

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumaxo {

class TlsContext;
class TlsStream;

class Socket {
 public:
  // Why the connection ended on the read side; kNone while it is usable.
  enum class ReadEnd { kNone, kPeerClosed, kTimedOut, kError };

  Socket();
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // errno of a failed bind, or the result of the last Connect (0 on success).
  int LastError() const { return last_error_; }

  // Resolves a host name (by lookup; an IPv4 address first, IPv6 when the name
  // has none), a dotted IPv4 address or an IPv6 address (no lookup; an
  // unparsable one gives 255.255.255.255). Returns false when no address results.
  bool ResolveHost(const std::string& name);
  // A text starting with a number whose low 16 bits are not 0 is that port
  // (mod 65536); anything else is looked up in the services database.
  // Returns false when neither gives a port.
  bool ResolvePort(const std::string& text);

  // Opens a listening socket on `address`:port (linger 0, the system's largest
  // backlog); `address` is a numeric IPv4 or IPv6 address, empty for 0.0.0.0.
  // An IPv6 socket takes IPv6 only. Closes any data socket first. Returns false
  // with a log line on failure (LastError() then says why; EINVAL for an
  // address that is none).
  bool Listen(const std::string& port, const std::string& address = "");
  // Blocks for one connection on the listening socket. Returns true with the
  // data socket open. A failure that passes (descriptors, memory or buffers
  // exhausted, a connection aborted before it was taken, a network error) keeps
  // the listener, is not logged and leaves its errno in LastError(); any other
  // failure closes the listener (logged), which must then be opened again.
  bool Accept();
  // Takes one waiting connection off the listening socket and closes it at once
  // (the peer sees a reset), without a log line. False when none could be taken.
  bool DropPending();
  // Connects to host:port (linger 0, TCP_NODELAY), waiting at most the read
  // time-out for the peer when it is not 0 (LastError() is then ETIMEDOUT).
  // Returns true when connected.
  bool Connect(const std::string& host, const std::string& port);

  // Sends the whole block, completing partial writes and retrying on EINTR.
  // False at once when not connected; false with a log line when a send fails.
  // A peer that takes nothing for the read time-out (when it is not 0) fails the
  // send with "couldn't send: 110" (ETIMEDOUT) and closes the connection.
  bool SendBinary(const uint8_t* bytes, size_t count);
  // Waits up to the read time-out, then receives up to `size` bytes. Returns the
  // count received (>= 1), 0 when nothing came and the time-out is 0, or -1 on
  // failure, time-out (logged) or peer close (not logged). Only a positive
  // result leaves the connection open.
  long ReadBinary(uint8_t* buffer, size_t size);
  // Waits up to the read time-out until a byte can be read, without taking it
  // and without logging. kNone when one can; otherwise the connection is closed
  // and the reason returned (also by LastReadEnd()).
  ReadEnd AwaitData();
  // Why the last read ended the connection; kNone while it is open. A reset by
  // the peer counts as kPeerClosed.
  ReadEnd LastReadEnd() const { return read_end_; }
  // Waits at most `limit` for the peer to close its side, discarding what it
  // still sends. True when it closed (or the connection is gone already); the
  // connection is then closed here too. False when the limit passed first.
  bool AwaitPeerClose(std::chrono::milliseconds limit);

  // Closes the listening and data sockets without a shutdown (a TLS connection
  // sends its close notification first, without waiting); clears the flags.
  void Close();

  // Runs the TLS handshake on the connected socket in the role of `context`,
  // waiting at most the read time-out (and the deadline, when one is set).
  // From then on this connection's reads, waits and sends go through TLS.
  // False with `*reason` set (one line; nothing logged) and the connection
  // closed when the handshake failed.
  bool StartTls(std::shared_ptr<const TlsContext> context, std::string* reason);
  // A client context for the following Connects: each runs the handshake right
  // after the TCP connect; a failed one is logged and Connect returns false.
  // Null (the default): plain connections.
  void UseTlsOnConnect(std::shared_ptr<const TlsContext> context);
  bool IsTls() const { return tls_ != nullptr; }
  // Protocol, cipher suite and peer certificate of the TLS connection; empty
  // when the connection is plain.
  std::string TlsDescription() const;
  // Bytes received and held by the TLS layer: readable without waiting,
  // though the descriptor may not be readable. False when plain.
  bool HasBufferedBytes() const;

  void SetTimeOut(uint32_t seconds) { timeout_seconds_ = seconds; }
  uint32_t TimeOut() const { return timeout_seconds_; }
  // An overall bound for reads and waits (ReadBinary, AwaitData) on top of the
  // read time-out, which each byte received starts again: a peer that sends a
  // byte now and then cannot stretch a negotiation or a message beyond it.
  // Reaching it counts as a time-out. ClearDeadline lifts it.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
    has_deadline_ = true;
  }
  void ClearDeadline() { has_deadline_ = false; }
  bool HasDeadline() const { return has_deadline_; }

  bool IsConnected() const { return connected_; }
  // The connected data socket's descriptor (still owned here), -1 when none.
  int DataDescriptor() const { return connected_ ? data_fd_ : -1; }
  bool IsListening() const { return listening_; }
  // The listening socket's descriptor (still owned here; for poll), -1 when none.
  int ListeningDescriptor() const { return listening_ ? listen_fd_ : -1; }

  // Hand-over of an accepted connection: the listener gives up its data socket
  // (returns -1 when it has none) ...
  int TakeDataSocket();
  // ... and the association's Socket takes ownership of it, closing its own
  // data socket first. The descriptor must be a connected TCP socket.
  void AdoptDataSocket(int fd);

  // Address of the peer after Accept/Connect/AdoptDataSocket: dotted IPv4, or
  // IPv6 text ("::1"; an IPv4-mapped one as dotted IPv4); empty when unknown.
  std::string PeerAddress() const;
  // Port of the listening socket, 0 when not listening.
  uint16_t ListeningPort() const;

  // Number of live Socket objects in the process. Thread-safe.
  static int LiveCount();
  // Bytes received on every data socket of the process so far.
  static uint64_t BytesReceived();
  // The largest listen backlog the system grants (net.core.somaxconn).
  static int SystemMaxBacklog();

 private:
  // When the next read or wait gives up: the read time-out from now, or the
  // overall deadline when that comes first.
  std::chrono::steady_clock::time_point ReadDeadline() const;
  void CloseData();
  // The TLS side of ReadBinary, SendBinary, AwaitData and AwaitPeerClose.
  long TlsReadBinary(uint8_t* buffer, size_t size);
  bool TlsSendBinary(const uint8_t* bytes, size_t count);
  ReadEnd TlsAwaitData();
  bool TlsAwaitPeerClose(std::chrono::milliseconds limit);
  // The handshake of a Connect with connect_tls_ on the connection just made;
  // false (logged, connection closed) when it failed.
  bool ConnectTls(const std::string& host, const std::string& port);
  // Sends the TLS close notification (if it can at once) and drops the stream.
  void EndTls();

  int last_error_ = 0;
  int data_fd_ = -1;
  int listen_fd_ = -1;
  bool connected_ = false;
  bool listening_ = false;
  sockaddr_storage host_{};  // the address ResolveHost found (port not set)
  bool host_valid_ = false;
  uint16_t port_net_ = 0;  // network byte order
  uint32_t timeout_seconds_ = 120;
  bool has_deadline_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  ReadEnd read_end_ = ReadEnd::kNone;
  sockaddr_storage address_{};
  std::unique_ptr<TlsStream> tls_;                 // set while the connection is TLS
  std::shared_ptr<const TlsContext> connect_tls_;  // for Connect; null: plain
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_SOCKET_H_
