// Where the listener listens, taken from the configuration just read: the port
// and the addresses. Handed to the listener when it starts; a reload that
// changes them starts a listener of its own.
#ifndef LUMAXO_CONFIG_LISTENERENDPOINTS_H_
#define LUMAXO_CONFIG_LISTENERENDPOINTS_H_

#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "platform/PortNumber.h"

namespace lumaxo {

struct ListenerEndpoints {
  std::string port;  // the Port text (a number or a TCP service name)
  // Numeric IPv4 or IPv6 addresses, each listened on; empty: every IPv4 address.
  std::vector<std::string> addresses;

  // The endpoints `config` names. False with `reason` when BindAddress holds
  // something that is no address (`endpoints` then has no addresses).
  static bool From(const PrintConfiguration& config, ListenerEndpoints& endpoints,
                   std::string& reason) {
    endpoints.port = config.Port;
    return ParseBindAddresses(config.BindAddress, endpoints.addresses, reason);
  }

  // The addresses for log lines: "127.0.0.1, ::1", or "every IPv4 address".
  std::string AddressText() const {
    if (addresses.empty()) return "every IPv4 address";
    std::string text;
    for (const std::string& address : addresses) text += (text.empty() ? "" : ", ") + address;
    return text;
  }

  bool operator==(const ListenerEndpoints&) const = default;
};

}  // namespace lumaxo

#endif  // LUMAXO_CONFIG_LISTENERENDPOINTS_H_
