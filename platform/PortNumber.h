// The TCP port a setting names: a decimal number from 1 to 65535, or a service
// name of the services database ("acr-nema" is 104); and whether it is free.
#ifndef LUMAXO_PLATFORM_PORTNUMBER_H_
#define LUMAXO_PLATFORM_PORTNUMBER_H_

#include <cstdint>
#include <string>

namespace lumaxo {

// The port `text` names, or 0 with `reason` set ("is not a port from 1 to
// 65535", "is neither a number nor a TCP service name") when it names none. A
// number out of range is refused rather than wrapped. Thread-safe.
uint16_t ParsePortSetting(const std::string& text, std::string& reason);

// Whether a listening TCP socket can be opened on 0.0.0.0:`port` right now (it
// is closed again at once). False with `error` the errno of the failed bind or
// listen (EADDRINUSE, EACCES, ...). Thread-safe.
bool CanListenOn(uint16_t port, int& error);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_PORTNUMBER_H_
