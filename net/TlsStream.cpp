/*
 * Runs TLS over a connected socket through a custom BIO whose read and write call recv and send on
 * the descriptor directly. Handshake builds the SSL object and the BIO, sets the descriptor
 * non-blocking and drives SSL_do_handshake, waiting in poll until the deadline. Read, Peek and
 * Write loop on their OpenSSL call and hand each SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE to
 * AwaitRetry, which polls for that direction. The Transport is shared by the BIO and the stream;
 * the stream owns it and deletes it after SSL_free. broken_ records a fatal failure so that
 * Shutdown stays silent.
 */
#include "net/TlsStream.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace lumaxo {

// The descriptor under a stream and whether the peer ended its side. OpenSSL's
// own socket BIO writes with write(), which raises SIGPIPE on a closed
// connection; this one sends with MSG_NOSIGNAL like the plain socket.
struct TlsStream::Transport {
  // Not owned: the destructor never closes it.
  int fd;
  // Set by TransportRead when recv returns 0, and reported to OpenSSL through BIO_CTRL_EOF.
  bool eof = false;
};

namespace {

using Transport = TlsStream::Transport;

// The pointer that Handshake attaches with BIO_set_data.
Transport* TransportOf(BIO* bio) { return static_cast<Transport*>(BIO_get_data(bio)); }

int TransportWrite(BIO* bio, const char* data, size_t length, size_t* written) {
  // EAGAIN sets the retry-write flag, which OpenSSL reports as SSL_ERROR_WANT_WRITE and AwaitRetry
  // turns into a POLLOUT wait. Any other error returns 0 with no retry flag and leaves errno for
  // the SSL_ERROR_SYSCALL checks.
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = ::send(TransportOf(bio)->fd, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
  *written = static_cast<size_t>(n);
  return 1;
}

int TransportRead(BIO* bio, char* data, size_t length, size_t* read) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = ::recv(TransportOf(bio)->fd, data, length, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return 0;
  }
  // recv returning 0 means the peer closed its side. The flag is set and no retry flag is given,
  // so OpenSSL sees the end instead of waiting.
  if (n == 0) {
    TransportOf(bio)->eof = true;
    return 0;
  }
  *read = static_cast<size_t>(n);
  return 1;
}

// Flush succeeds at once because send writes straight to the socket. Every other control is
// reported as unsupported.
long TransportControl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return TransportOf(bio)->eof ? 1 : 0;
    default:
      return 0;
  }
}

// Marks the BIO ready at once; its data is attached afterwards in Handshake.
int TransportCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* TransportMethod() {
  // Built once on first use, in a thread-safe static initialiser. It is shared by every stream and
  // never freed.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lumaxo socket");
    BIO_meth_set_write_ex(made, TransportWrite);
    BIO_meth_set_read_ex(made, TransportRead);
    BIO_meth_set_ctrl(made, TransportControl);
    BIO_meth_set_create(made, TransportCreate);
    return made;
  }();
  return method;
}

int MillisecondsUntil(TlsStream::Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  // A past deadline gives 0, so poll returns at once and the wait counts as timed out. An hour
  // left (3600000 ms) passes unchanged; anything above INT_MAX is clamped.
  return left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
}

// OpenSSL's reason for a failed handshake, with the certificate check's own
// words when that was what failed.
std::string HandshakeFailure(SSL* ssl, int error) {
  std::string reason;
  unsigned long code;
  // Drains the whole queue but keeps only the first reason, so no stale entry reaches a later
  // call.
  while ((code = ERR_get_error()) != 0) {
    if (reason.empty()) {
      const char* text = ERR_reason_error_string(code);
      reason = text != nullptr ? text : "error " + std::to_string(code);
    }
  }
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    reason += std::string(reason.empty() ? "" : ": ") + X509_verify_cert_error_string(verify);
  }
  // When OpenSSL gave nothing, errno decides. SSL_ERROR_SYSCALL with errno 104 gives "connection
  // error 104"; otherwise the peer is taken to have closed.
  if (reason.empty()) {
    reason = error == SSL_ERROR_SYSCALL && errno != 0
                 ? std::string("connection error ") + std::to_string(errno)
                 : "the peer closed the connection";
  }
  return reason;
}

}  // namespace

std::unique_ptr<TlsStream> TlsStream::Handshake(std::shared_ptr<const TlsContext> context, int fd,
                                                Deadline deadline, std::string* reason) {
  // Empties the queue first, so HandshakeFailure reports only this connection's errors.
  ERR_clear_error();
  SSL* ssl = SSL_new(context->Native());
  BIO* bio = ssl != nullptr ? BIO_new(TransportMethod()) : nullptr;
  if (bio == nullptr) {
    if (ssl != nullptr) SSL_free(ssl);
    *reason = "no memory for the TLS connection";
    return nullptr;
  }
  auto* transport = new Transport{fd};
  BIO_set_data(bio, transport);
  // One BIO serves both directions. SSL_free releases it later.
  SSL_set_bio(ssl, bio, bio);
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode makes send and recv return EAGAIN, so every wait happens in poll and is
  // bounded by the deadline. If F_GETFL fails, the mode is left unchanged.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // Made before the handshake, so that on every failure path its destructor frees ssl and
  // transport.
  std::unique_ptr<TlsStream> stream(new TlsStream(std::move(context), ssl, fd));
  stream->transport_ = transport;
  if (stream->context_->GetRole() == TlsContext::Role::kServer) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
  }
  for (;;) {
    ERR_clear_error();
    // Reset so that HandshakeFailure's errno test reflects only this attempt.
    errno = 0;
    const int result = SSL_do_handshake(ssl);
    if (result == 1) return stream;
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      pollfd entry{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      int ready;
      do {
        // The remaining time is recomputed on every retry, including after EINTR.
        ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
      } while (ready < 0 && errno == EINTR);
      if (ready > 0) continue;
      *reason = ready == 0 ? "timed out" : "connection error " + std::to_string(errno);
    } else {
      *reason = HandshakeFailure(ssl, error);
    }
    // The stream is destroyed on return, which frees the SSL object and the Transport.
    stream->broken_ = true;
    return nullptr;
  }
}

TlsStream::~TlsStream() {
  // The BIO still refers to transport_, so transport_ is deleted only after SSL_free.
  SSL_free(ssl_);  // frees the BIO too
  delete transport_;
}

bool TlsStream::AwaitRetry(int result, Deadline deadline, bool unlimited, End* end) {
  const int error = SSL_get_error(ssl_, result);
  short events = 0;
  if (error == SSL_ERROR_WANT_READ) {
    events = POLLIN;
  } else if (error == SSL_ERROR_WANT_WRITE) {
    events = POLLOUT;
  } else {
    // A close notification (SSL_ERROR_ZERO_RETURN) ends the stream cleanly. A reset, or
    // SSL_ERROR_SYSCALL with errno 0 (end of data without a notification), also counts as
    // kPeerClosed, but marks the stream broken.
    if (error != SSL_ERROR_ZERO_RETURN) broken_ = true;
    const bool peer = error == SSL_ERROR_ZERO_RETURN ||
                      (error == SSL_ERROR_SYSCALL && (errno == ECONNRESET || errno == 0));
    *end = peer ? End::kPeerClosed : End::kError;
    ERR_clear_error();
    return false;
  }
  pollfd entry{fd_, events, 0};
  int ready;
  do {
    // unlimited waits without a time limit (-1); otherwise the wait ends at the deadline.
    ready = ::poll(&entry, 1, unlimited ? -1 : MillisecondsUntil(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready > 0) return true;
  *end = ready == 0 ? End::kTimedOut : End::kError;
  return false;
}

long TlsStream::Read(uint8_t* buffer, size_t size, Deadline deadline, End* end) {
  for (;;) {
    ERR_clear_error();
    // Cleared so that an errno of 0 in AwaitRetry means this call hit no system error.
    errno = 0;
    size_t read = 0;
    const int result = SSL_read_ex(ssl_, buffer, size, &read);
    if (result == 1) return static_cast<long>(read);
    // Each wait uses the same deadline, so the deadline bounds the whole read, not each wait.
    if (!AwaitRetry(result, deadline, false, end)) return -1;
  }
}

TlsStream::End TlsStream::Peek(Deadline deadline) {
  // Bytes already decrypted need no wait.
  if (SSL_pending(ssl_) > 0) return End::kNone;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    uint8_t byte;
    size_t read = 0;
    // Looks at a single byte without taking it, so the next Read still gets it.
    const int result = SSL_peek_ex(ssl_, &byte, 1, &read);
    if (result == 1) return End::kNone;
    End end = End::kNone;
    if (!AwaitRetry(result, deadline, false, &end)) return end;
  }
}

bool TlsStream::Write(const uint8_t* bytes, size_t count, std::chrono::seconds part_timeout,
                      int* error) {
  const bool unlimited = part_timeout.count() <= 0;
  // Renewed after each successful SSL_write_ex, so part_timeout limits each step of progress. With
  // 30 s, three calls of 20 s each all succeed.
  auto deadline = std::chrono::steady_clock::now() + part_timeout;
  size_t sent = 0;
  while (sent < count) {
    ERR_clear_error();
    errno = 0;
    size_t written = 0;
    const int result = SSL_write_ex(ssl_, bytes + sent, count - sent, &written);
    if (result == 1) {
      sent += written;
      deadline = std::chrono::steady_clock::now() + part_timeout;
      continue;
    }
    End end = End::kNone;
    if (!AwaitRetry(result, deadline, unlimited, &end)) {
      *error = end == End::kTimedOut     ? ETIMEDOUT
               : end == End::kPeerClosed ? EPIPE
                                         : (errno != 0 ? errno : EPROTO);
      // Every failed write, a time-out included, stops Shutdown from sending anything afterwards.
      broken_ = true;
      return false;
    }
  }
  return true;
}

bool TlsStream::HasBufferedBytes() const { return SSL_pending(ssl_) > 0; }

void TlsStream::Shutdown() {
  // No notification is sent on a broken stream or before the handshake has finished.
  if (broken_ || !SSL_is_init_finished(ssl_)) return;
  ERR_clear_error();
  SSL_shutdown(ssl_);  // non-blocking: sends the notification if it can
  // Leaves nothing queued from a failed send.
  ERR_clear_error();
}

std::string TlsStream::Description() const {
  std::string text = std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
  // The get1 call takes a reference, which X509_free releases. The subject is cut to 255
  // characters by the buffer.
  if (X509* peer = SSL_get1_peer_certificate(ssl_)) {
    char subject[256] = {};
    X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof subject);
    text += std::string(", peer certificate ") + subject;
    X509_free(peer);
  }
  return text;
}

}  // namespace lumaxo
