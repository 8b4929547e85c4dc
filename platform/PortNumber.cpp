/*
 * Parses a port setting, turns the BindAddress setting into canonical numeric addresses, and tests
 * whether a TCP port can be bound. SocketAddressOf is the shared step that turns numeric text into
 * a socket address: ParseBindAddresses uses it to validate and normalise each entry, and
 * CanListenOn uses it to build the address it binds. No function keeps state between calls.
 */
#include "platform/PortNumber.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumaxo {

uint16_t ParsePortSetting(const std::string& text, std::string& reason) {
  // The empty text is not a number, so it falls through to the service lookup, which is skipped
  // for empty text and yields the "neither" reason.
  const bool digits_only =
      !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits_only) {
    // Leading zeros are harmless; more than five digits is out of range anyway.
    const size_t first = text.find_first_not_of('0');
    // Trimming leading zeros means stoul sees at most five digits and cannot throw: "0080" gives
    // 80, "000" gives "0" and is refused, "123456" gives 0 and is refused.
    const std::string significant = first == std::string::npos ? "0" : text.substr(first);
    const unsigned long number = significant.size() > 5 ? 0 : std::stoul(significant);
    if (number >= 1 && number <= 65535) return static_cast<uint16_t>(number);
    reason = "is not a port from 1 to 65535";
    return 0;
  }
  // getservbyname_r writes into entry and scratch instead of a shared static buffer; result stays
  // null when no service of that name exists.
  servent entry{};
  servent* result = nullptr;
  char scratch[1024];
  if (!text.empty() &&
      ::getservbyname_r(text.c_str(), "tcp", &entry, scratch, sizeof scratch, &result) == 0 &&
      result != nullptr && ntohs(static_cast<uint16_t>(result->s_port)) != 0) {
    return ntohs(static_cast<uint16_t>(result->s_port));
  }
  reason = "is neither a number nor a TCP service name";
  return 0;
}

namespace {

// `text` as a socket address on `port`; false when it is no numeric address.
bool SocketAddressOf(const std::string& text, uint16_t port, sockaddr_storage& address,
                     socklen_t& length) {
  // Clearing the whole storage zeroes the fields not set below, such as sin6_flowinfo and
  // sin6_scope_id.
  address = sockaddr_storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  // The empty text becomes the IPv4 wildcard, so an empty BindAddress and CanListenOn's default
  // both mean 0.0.0.0.
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    if (text.empty()) v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

bool ParseBindAddresses(const std::string& text, std::vector<std::string>& addresses,
                        std::string& reason) {
  addresses.clear();
  size_t at = 0;
  // Each round skips separators and takes one token up to the next comma, space or tab, so "a,,b"
  // and "a , b" both give two entries.
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(", \t", at);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(", \t", start);
    if (end == std::string::npos) end = text.size();
    at = end;
    std::string entry = text.substr(start, end - start);
    // Brackets are stripped only around a nonempty address, so "[::1]" becomes "::1".
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    char canonical[INET6_ADDRSTRLEN] = {};
    // Port 0 is passed because only the address is parsed here.
    if (!SocketAddressOf(entry, 0, address, length)) {
      reason = "\"" + text.substr(start, end - start) + "\" is not an IPv4 or IPv6 address";
      // On failure the output is emptied, so a caller never sees part of a list.
      addresses.clear();
      return false;
    }
    const void* raw =
        address.ss_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
    ::inet_ntop(address.ss_family, raw, canonical, sizeof canonical);
    // Canonical text makes different spellings of one address count once, such as "::1" and
    // "0:0::1".
    if (std::find(addresses.begin(), addresses.end(), canonical) == addresses.end()) {
      addresses.emplace_back(canonical);
    }
  }
  return true;
}

bool CanListenOn(uint16_t port, int& error, const std::string& address) {
  sockaddr_storage socket_address{};
  socklen_t length = 0;
  if (!SocketAddressOf(address, port, socket_address, length)) {
    error = EINVAL;
    return false;
  }
  // SOCK_CLOEXEC keeps the probe socket from leaking into a child started meanwhile.
  const int fd = ::socket(socket_address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return false;
  }
  if (socket_address.ss_family == AF_INET6) {
    // With IPv6 only, an IPv6 probe claims just that family and does not fail because the IPv4
    // port is in use.
    int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  const bool ok =
      ::bind(fd, reinterpret_cast<sockaddr*>(&socket_address), length) == 0 && ::listen(fd, 1) == 0;
  // errno is saved before close, which could overwrite it.
  error = ok ? 0 : errno;
  ::close(fd);
  return ok;
}

}  // namespace lumaxo
