// The TLS side of Socket: the same contracts as the plain reads, waits and
// sends in Socket.cpp, through the connection's TlsStream.
#include <cerrno>

#include "net/Socket.h"
#include "net/TlsContext.h"
#include "net/TlsStream.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

// Maps the stream's end reason onto the Socket's own; kError, and any value outside the listed
// cases, falls through to kError.
Socket::ReadEnd ReadEndOf(TlsStream::End end) {
  switch (end) {
    case TlsStream::End::kNone:
      return Socket::ReadEnd::kNone;
    case TlsStream::End::kPeerClosed:
      return Socket::ReadEnd::kPeerClosed;
    case TlsStream::End::kTimedOut:
      return Socket::ReadEnd::kTimedOut;
    case TlsStream::End::kError:
      break;
  }
  return Socket::ReadEnd::kError;
}

}  // namespace

// EndTls runs first, so a second call drops the earlier stream rather than layering a new
// handshake over it. On failure the connection is closed, and read_end_ is set after Close so
// LastReadEnd reports kError for the failed handshake.
bool Socket::StartTls(std::shared_ptr<const TlsContext> context, std::string* reason) {
  EndTls();
  if (!connected_ || context == nullptr) {
    *reason = connected_ ? "no TLS settings" : "not connected";
    return false;
  }
  // The handshake is bounded by ReadDeadline: the read time-out from now, or the overall deadline
  // when that comes sooner.
  tls_ = TlsStream::Handshake(std::move(context), data_fd_, ReadDeadline(), reason);
  if (tls_) return true;
  Close();
  read_end_ = ReadEnd::kError;
  return false;
}

// Only stored here; it takes effect through ConnectTls on later Connects.
void Socket::UseTlsOnConnect(std::shared_ptr<const TlsContext> context) {
  connect_tls_ = std::move(context);
}

// StartTls already closes the connection on failure, so this only adds the log lines. Success is
// logged from level 2; failure is always logged.
bool Socket::ConnectTls(const std::string& host, const std::string& port) {
  std::string reason;
  if (StartTls(connect_tls_, &reason)) {
    if (LogAt(2)) WriteLog("INFO, TLS with " + host + ":" + port + ": " + tls_->Description());
    return true;
  }
  WriteLog("ERROR, TLS handshake with " + host + ":" + port + " failed: " + reason);
  return false;
}

std::string Socket::TlsDescription() const { return tls_ ? tls_->Description() : ""; }

bool Socket::HasBufferedBytes() const { return tls_ && tls_->HasBufferedBytes(); }

void Socket::EndTls() {
  if (!tls_) return;
  tls_->Shutdown();
  tls_.reset();
}

// Any non-positive read closes the connection and records why. A time-out with a zero time-out
// setting returns 0 without a log line; a peer close or error returns -1 unlogged. Example: with
// 30 s set and a silent peer, the read ends kTimedOut, logs, and returns -1.
long Socket::TlsReadBinary(uint8_t* buffer, size_t size) {
  TlsStream::End end = TlsStream::End::kNone;
  const long n = tls_->Read(buffer, size, ReadDeadline(), &end);
  if (n > 0) {
    if (LogAt(3)) DumpBytes(buffer, static_cast<size_t>(n), false);
    return n;
  }
  Close();
  read_end_ = ReadEndOf(end);
  if (end != TlsStream::End::kTimedOut) return -1;
  if (timeout_seconds_ == 0) return 0;
  WriteLog("ERROR, Socket::ReadBinary, Timed out");
  return -1;
}

// Only ETIMEDOUT closes the connection here; other write errors are logged and returned without
// closing.
bool Socket::TlsSendBinary(const uint8_t* bytes, size_t count) {
  int error = 0;
  if (!tls_->Write(bytes, count, std::chrono::seconds(timeout_seconds_), &error)) {
    // Part of a PDU may have left: the connection cannot be used any more.
    if (error == ETIMEDOUT) Close();
    WriteLog("ERROR, Socket::SendBinary, couldn't send: " + std::to_string(error));
    return false;
  }
  if (LogAt(3)) DumpBytes(bytes, count, true);
  return true;
}

// Peek does not take the byte; any end other than kNone closes the connection.
Socket::ReadEnd Socket::TlsAwaitData() {
  const ReadEnd end = ReadEndOf(tls_->Peek(ReadDeadline()));
  if (end == ReadEnd::kNone) return end;
  Close();
  read_end_ = end;
  return end;
}

// The deadline is fixed once from `limit`, so the read time-out plays no part. Bytes are discarded
// 512 at a time; a time-out keeps the connection and returns false, while any other end, an error
// included, is counted as the peer closing.
bool Socket::TlsAwaitPeerClose(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  uint8_t scratch[512];
  for (;;) {
    TlsStream::End end = TlsStream::End::kNone;
    if (tls_->Read(scratch, sizeof scratch, deadline, &end) > 0) continue;
    if (end == TlsStream::End::kTimedOut) return false;
    Close();
    read_end_ = ReadEnd::kPeerClosed;
    return true;
  }
}

}  // namespace lumaxo
