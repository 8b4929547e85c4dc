// One TLS connection over a connected TCP socket: the handshake, then reads
// and writes of application bytes, each bounded by a deadline.
//
// The socket's descriptor stays owned by its Socket; the stream puts it in
// non-blocking mode and waits with poll, so that a peer that stops in the
// middle of a record cannot hold the thread beyond the deadline. Writes never
// raise SIGPIPE. One thread at a time.
#ifndef LUMAXO_NET_TLSSTREAM_H_
#define LUMAXO_NET_TLSSTREAM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/TlsContext.h"

typedef struct ssl_st SSL;

namespace lumaxo {

class TlsStream {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // How a read, peek or write ended when it did not deliver.
  enum class End { kNone, kPeerClosed, kTimedOut, kError };

  // Runs the handshake on `fd` in the role of `context` until `deadline`.
  // Null with `*reason` set (one line: OpenSSL's reason, the certificate check
  // that failed, "timed out" or "the peer closed the connection") when it
  // failed. The stream keeps `context` alive.
  static std::unique_ptr<TlsStream> Handshake(std::shared_ptr<const TlsContext> context, int fd,
                                              Deadline deadline, std::string* reason);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Receives up to `size` bytes, waiting until `deadline`: the count (>= 1),
  // or -1 with `*end` telling why.
  long Read(uint8_t* buffer, size_t size, Deadline deadline, End* end);
  // Waits until `deadline` for an application byte without taking it: kNone
  // when one can be read, otherwise why not.
  End Peek(Deadline deadline);
  // Sends `count` bytes; each part must leave within `part_timeout` (zero:
  // without limit). False with `*error` the errno-like reason (ETIMEDOUT for
  // the time-out) on failure.
  bool Write(const uint8_t* bytes, size_t count, std::chrono::seconds part_timeout, int* error);
  // Decrypted bytes already held here, readable without waiting.
  bool HasBufferedBytes() const;
  // Sends the close notification if the connection is still sound; never waits.
  void Shutdown();
  // "TLSv1.3 TLS_AES_128_GCM_SHA256", and the peer certificate's subject when
  // it presented one.
  std::string Description() const;

  // The state of the descriptor under the stream (defined with it).
  struct Transport;

 private:
  TlsStream(std::shared_ptr<const TlsContext> context, SSL* ssl, int fd)
      : context_(std::move(context)), ssl_(ssl), fd_(fd) {}
  // After an OpenSSL call returned `result`: waits until the descriptor is
  // ready for what it asks (true), or tells why the call ended (false).
  bool AwaitRetry(int result, Deadline deadline, bool unlimited, End* end);

  std::shared_ptr<const TlsContext> context_;
  SSL* ssl_;
  Transport* transport_ = nullptr;  // under ssl_'s BIO
  int fd_;
  bool broken_ = false;  // a fatal error: no close notification may be sent
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_TLSSTREAM_H_
