#include "platform/PortNumber.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lumaxo {

uint16_t ParsePortSetting(const std::string& text, std::string& reason) {
  const bool digits_only =
      !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits_only) {
    // Leading zeros are harmless; more than five digits is out of range anyway.
    const size_t first = text.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : text.substr(first);
    const unsigned long number = significant.size() > 5 ? 0 : std::stoul(significant);
    if (number >= 1 && number <= 65535) return static_cast<uint16_t>(number);
    reason = "is not a port from 1 to 65535";
    return 0;
  }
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

bool CanListenOn(uint16_t port, int& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(fd, 1) == 0;
  error = ok ? 0 : errno;
  ::close(fd);
  return ok;
}

}  // namespace lumaxo
