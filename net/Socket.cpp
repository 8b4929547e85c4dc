#include "net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/TlsStream.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

std::atomic<int> g_live_sockets{0};
std::atomic<uint64_t> g_bytes_received{0};

void SetLinger0(int fd) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// An accepted connection ends with a normal close: it would otherwise inherit
// the listener's zero linger, and every association, released or not, would
// end with a reset that peers report as an error.
void SetGracefulClose(int fd) {
  linger l{};
  l.l_onoff = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Accept failures that say nothing about the listening socket itself: it stays
// open and accepting may simply be tried again (after a pause for the first four,
// which only freed resources cure).
bool AcceptFailurePasses(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Milliseconds left until `deadline`, clamped to what poll takes.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Connects the blocking socket `fd`, waiting at most `timeout_seconds` (0: as
// long as the kernel does) for the peer. Returns 0 or the errno of the failure;
// ETIMEDOUT when the time-out passed. `fd` is blocking again on return.
int ConnectWithin(int fd, const sockaddr_storage& address, socklen_t length,
                  uint32_t timeout_seconds) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (timeout_seconds > 0 && flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  int error = result == 0 ? 0 : errno;
  if (error == EINTR || error == EINPROGRESS) {
    // A host that drops the SYN would hold the thread for the kernel's minutes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    error = ETIMEDOUT;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (timeout_seconds > 0 && left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, timeout_seconds > 0 ? static_cast<int>(left.count()) : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        if (ready < 0) error = errno;
        break;
      }
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
      error = so_error;
      break;
    }
  }
  if (timeout_seconds > 0 && flags >= 0) ::fcntl(fd, F_SETFL, flags);
  return error;
}

}  // namespace

Socket::Socket() { g_live_sockets.fetch_add(1); }

Socket::~Socket() {
  EndTls();
  if (data_fd_ >= 0) ::shutdown(data_fd_, SHUT_RDWR);
  CloseFd(data_fd_);
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  CloseFd(listen_fd_);
  g_live_sockets.fetch_sub(1);
}

int Socket::LiveCount() { return g_live_sockets.load(); }

uint64_t Socket::BytesReceived() { return g_bytes_received.load(std::memory_order_relaxed); }

int Socket::SystemMaxBacklog() {
  int backlog = SOMAXCONN;
  if (FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    int value = 0;
    if (std::fscanf(file, "%d", &value) == 1 && value > 0) backlog = value;
    std::fclose(file);
  }
  return backlog;
}

bool Socket::ResolveHost(const std::string& given) {
  std::string name = given.substr(0, 127);
  host_valid_ = false;
  host_ = sockaddr_storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&host_);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&host_);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.find(':') != std::string::npos &&
      ::inet_pton(AF_INET6, name.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    host_valid_ = true;
    return true;
  }
  if (std::atoi(name.c_str()) == 0) {
    // IPv4 first, as always: a name with both kinds of address keeps reaching
    // a peer that listens on IPv4 only.
    for (const int family : {AF_INET, AF_INET6}) {
      addrinfo hints{};
      hints.ai_family = family;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
        std::memcpy(&host_, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof host_));
        host_valid_ = true;
        ::freeaddrinfo(found);
        return true;
      }
      if (found != nullptr) ::freeaddrinfo(found);
    }
  }
  v4->sin_family = AF_INET;
  v4->sin_addr.s_addr = ::inet_addr(name.c_str());  // INADDR_NONE when unparsable
  host_valid_ = true;
  return true;
}

bool Socket::ResolvePort(const std::string& text) {
  const long number = std::atol(text.c_str());
  if ((number & 0xFFFF) != 0) {
    port_net_ = htons(static_cast<uint16_t>(number & 0xFFFF));
    return true;
  }
  servent entry{};
  servent* result = nullptr;
  char scratch[1024];
  if (::getservbyname_r(text.c_str(), nullptr, &entry, scratch, sizeof scratch, &result) == 0 &&
      result != nullptr) {
    port_net_ = static_cast<uint16_t>(result->s_port);
    return true;
  }
  return false;
}

bool Socket::Listen(const std::string& port, const std::string& address) {
  connected_ = false;
  listening_ = false;
  CloseData();
  CloseFd(listen_fd_);
  if (!ResolvePort(port)) {
    WriteLog("ERROR, could not resolve port");
    return false;
  }
  address_ = sockaddr_storage{};
  socklen_t length = sizeof(sockaddr_in);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address_);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address_);
  if (address.empty() || ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    if (address.empty()) v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = port_net_;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = port_net_;
    length = sizeof(sockaddr_in6);
  } else {
    last_error_ = EINVAL;
    WriteLog("ERROR, could not bind socket: " + address + " is not an address");
    return false;
  }
  int fd = ::socket(address_.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    last_error_ = errno;
    WriteLog("ERROR, could not create socket");
    return false;
  }
  SetLinger0(fd);
  // Associations now end with a normal close, which can leave the service's
  // side of a connection in TIME_WAIT for a minute: a restart must still be
  // able to listen on its port. A port another socket listens on stays refused.
  int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (address_.ss_family == AF_INET6) {
    // "::" means the IPv6 addresses only: the IPv4 ones are listed on their own.
    int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address_), length) != 0) {
    last_error_ = errno;
    ::close(fd);
    WriteLog("ERROR, could not bind socket");
    return false;
  }
  // A burst of connects beyond the backlog waits for the SYN retry (a second or
  // more); the kernel caps the value at its own maximum anyway.
  if (::listen(fd, SystemMaxBacklog()) != 0) {
    last_error_ = errno;
    ::close(fd);
    WriteLog("ERROR, listening to socket");
    return false;
  }
  listen_fd_ = fd;
  listening_ = true;
  return true;
}

bool Socket::Accept() {
  if (!listening_) {
    WriteLog("ERROR Socket:Accept not Listened");
    return false;
  }
  if (listen_fd_ < 0) {
    WriteLog("ERROR Socket:Accept not ListenedSocketfd");
    return false;
  }
  CloseData();
  int fd;
  socklen_t length = sizeof address_;
  do {
    length = sizeof address_;
    fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address_), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    SetGracefulClose(fd);
    data_fd_ = fd;
    connected_ = true;
    read_end_ = ReadEnd::kNone;
    WriteLog("INFO, Socket::Accept, remote IP: " + PeerAddress());
    return true;
  }
  last_error_ = errno;
  connected_ = false;
  if (AcceptFailurePasses(last_error_)) return false;
  CloseFd(listen_fd_);
  connected_ = false;
  listening_ = false;
  WriteLog("ERROR Socket:Accept not Socketfd");
  return false;
}

bool Socket::DropPending() {
  if (listen_fd_ < 0) return false;
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);  // linger 0, inherited from the listener: a reset
  return true;
}

bool Socket::Connect(const std::string& host, const std::string& port) {
  CloseData();
  connected_ = false;
  ResolveHost(host);
  if (!ResolvePort(port)) {
    WriteLog("ERROR, could not resolve host port");
    return false;
  }
  if (!host_valid_) {
    WriteLog("ERROR, no address list");
    return false;
  }
  int fd = ::socket(host_.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    WriteLog("ERROR, could not create socket");
    return false;
  }
  SetLinger0(fd);
  int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    ::close(fd);
    WriteLog("ERROR, set socket option");
    return false;
  }
  address_ = host_;
  socklen_t length = sizeof(sockaddr_in);
  if (address_.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&address_)->sin6_port = port_net_;
    length = sizeof(sockaddr_in6);
  } else {
    reinterpret_cast<sockaddr_in*>(&address_)->sin_port = port_net_;
  }
  last_error_ = ConnectWithin(fd, address_, length, timeout_seconds_);
  if (last_error_ == 0) {
    data_fd_ = fd;
    connected_ = true;
    read_end_ = ReadEnd::kNone;
    if (connect_tls_) return ConnectTls(host, port);
    return true;
  }
  ::close(fd);
  WriteLog("ERROR, Connecting to Socket: " + host + ":" + port + ", " +
           std::to_string(last_error_));
  return false;
}

bool Socket::SendBinary(const uint8_t* bytes, size_t count) {
  if (!connected_) return false;
  if (tls_) return TlsSendBinary(bytes, count);
  using Clock = std::chrono::steady_clock;
  // A peer that stops reading must not hold the thread for ever: each part of
  // the block has to leave within the read time-out (0 waits without limit).
  auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds_);
  size_t sent = 0;
  while (sent < count) {
    if (timeout_seconds_ > 0) {
      pollfd entry{};
      entry.fd = data_fd_;
      entry.events = POLLOUT;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int wait = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
      const int ready = ::poll(&entry, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        // Part of a PDU may have left: the connection cannot be used any more.
        Close();
        WriteLog("ERROR, Socket::SendBinary, couldn't send: " + std::to_string(ETIMEDOUT));
        return false;
      }
    }
    const ssize_t n = ::send(data_fd_, bytes + sent, count - sent,
                             MSG_NOSIGNAL | (timeout_seconds_ > 0 ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      WriteLog("ERROR, Socket::SendBinary, couldn't send: " + std::to_string(errno));
      return false;
    }
    sent += static_cast<size_t>(n);
    deadline = Clock::now() + std::chrono::seconds(timeout_seconds_);
  }
  if (LogAt(3)) DumpBytes(bytes, count, true);
  return true;
}

long Socket::ReadBinary(uint8_t* buffer, size_t size) {
  if (!connected_) return -1;
  if (tls_) {
    const long n = TlsReadBinary(buffer, size);
    if (n > 0) g_bytes_received.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    return n;
  }
  // Under load the bytes are usually there already: try first, wait only when
  // nothing is (a poll before every receive cost as much as the receive).
  ssize_t n;
  do {
    n = ::recv(data_fd_, buffer, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  int ready = 1;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    const auto deadline = ReadDeadline();
    pollfd entry{};
    entry.fd = data_fd_;
    entry.events = POLLIN;
    for (;;) {
      ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
      if (ready < 0 && errno == EINTR) continue;
      break;
    }
    if (ready > 0) {
      do {
        n = ::recv(data_fd_, buffer, size, 0);
      } while (n < 0 && errno == EINTR);
    }
  }
  if (ready > 0) {
    if (n <= 0) {
      const bool peer = n == 0 || errno == ECONNRESET;
      Close();
      read_end_ = peer ? ReadEnd::kPeerClosed : ReadEnd::kError;
      return -1;
    }
    g_bytes_received.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    if (LogAt(3)) DumpBytes(buffer, static_cast<size_t>(n), false);
    return static_cast<long>(n);
  }
  Close();
  read_end_ = ready == 0 ? ReadEnd::kTimedOut : ReadEnd::kError;
  if (timeout_seconds_ == 0) return 0;
  WriteLog("ERROR, Socket::ReadBinary, Timed out");
  return -1;
}

Socket::ReadEnd Socket::AwaitData() {
  if (!connected_) return read_end_ == ReadEnd::kNone ? ReadEnd::kError : read_end_;
  if (tls_) return TlsAwaitData();
  const auto deadline = ReadDeadline();
  pollfd entry{};
  entry.fd = data_fd_;
  entry.events = POLLIN;
  int ready;
  do {
    ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
  } while (ready < 0 && errno == EINTR);
  ReadEnd end = ready == 0 ? ReadEnd::kTimedOut : ReadEnd::kError;
  if (ready > 0) {
    uint8_t byte;
    ssize_t n;
    do {
      n = ::recv(data_fd_, &byte, 1, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return ReadEnd::kNone;
    end = (n == 0 || errno == ECONNRESET) ? ReadEnd::kPeerClosed : ReadEnd::kError;
  }
  Close();
  read_end_ = end;
  return end;
}

std::chrono::steady_clock::time_point Socket::ReadDeadline() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds_);
  return has_deadline_ ? std::min(deadline, deadline_) : deadline;
}

bool Socket::AwaitPeerClose(std::chrono::milliseconds limit) {
  if (!connected_) return true;
  if (tls_) return TlsAwaitPeerClose(limit);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  uint8_t scratch[512];
  for (;;) {
    pollfd entry{};
    entry.fd = data_fd_;
    entry.events = POLLIN;
    const int ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready > 0) {
      const ssize_t n = ::recv(data_fd_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))) {
        continue;
      }
    }
    Close();
    read_end_ = ReadEnd::kPeerClosed;
    return true;
  }
}

void Socket::Close() {
  EndTls();
  CloseFd(listen_fd_);
  CloseFd(data_fd_);
  connected_ = false;
  listening_ = false;
}

void Socket::CloseData() {
  EndTls();
  CloseFd(data_fd_);
  connected_ = false;
}

int Socket::TakeDataSocket() {
  EndTls();
  const int fd = data_fd_;
  data_fd_ = -1;
  connected_ = false;
  return fd;
}

void Socket::AdoptDataSocket(int fd) {
  CloseData();
  if (fd < 0) return;
  data_fd_ = fd;
  connected_ = true;
  read_end_ = ReadEnd::kNone;
  socklen_t length = sizeof address_;
  address_ = sockaddr_storage{};
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
    address_ = sockaddr_storage{};
  }
}

std::string Socket::PeerAddress() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (address_.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address_);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return "";
    return text;
  }
  if (address_.ss_family != AF_INET6) return "";
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address_);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    // The same host is one address in logs, access lists and per-address shares.
    if (::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text) == nullptr) return "";
    return text;
  }
  if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return "";
  return text;
}

uint16_t Socket::ListeningPort() const {
  if (listen_fd_ < 0) return 0;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

}  // namespace lumaxo
