// The TCP port a setting names: a decimal number from 1 to 65535, or a service
// name of the services database ("acr-nema" is 104); the addresses a setting
// binds to; and whether a port is free on them.
#ifndef LUMAXO_PLATFORM_PORTNUMBER_H_
#define LUMAXO_PLATFORM_PORTNUMBER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lumaxo {

// The port `text` names, or 0 with `reason` set ("is not a port from 1 to
// 65535", "is neither a number nor a TCP service name") when it names none. A
// number out of range is refused rather than wrapped. Thread-safe.
uint16_t ParsePortSetting(const std::string& text, std::string& reason);

// The numeric IPv4 and IPv6 addresses of a BindAddress setting, separated by
// commas or spaces ("127.0.0.1, ::1"; an IPv6 address may be written in
// brackets), each in its canonical text and once. An empty text gives none
// (every IPv4 address). False with `reason` naming the first entry that is no
// address (host names are refused: an address must not depend on a lookup).
// Thread-safe.
bool ParseBindAddresses(const std::string& text, std::vector<std::string>& addresses,
                        std::string& reason);

// Whether a listening TCP socket can be opened on `address`:`port` right now
// (it is closed again at once); an empty `address` is 0.0.0.0. False with
// `error` the errno of the failed bind or listen (EADDRINUSE, EACCES,
// EADDRNOTAVAIL, ...; EINVAL for text that is no address). Thread-safe.
bool CanListenOn(uint16_t port, int& error, const std::string& address = "");

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_PORTNUMBER_H_
