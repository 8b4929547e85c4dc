#include "platform/PortNumber.h"

#include <netdb.h>
#include <netinet/in.h>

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

}  // namespace lumaxo
