// The requestor side of verification: one C-ECHO to a peer, to tell whether a
// configured PACS answers at all.
#ifndef LUMAXO_NET_ECHOSCU_H_
#define LUMAXO_NET_ECHOSCU_H_

#include <cstdint>
#include <memory>
#include <string>

#include "net/TlsContext.h"

namespace lumaxo {

// Opens an association from `calling_ae` to `called_ae` at host:port for
// Verification (implicit VR little endian), sends one C-ECHO-RQ, reads the
// response and releases. The connect and every read wait at most
// `timeout_seconds`. True only for a C-ECHO-RSP with status 0; failures are
// logged ("ERROR, EchoSCU, ..."). When `answer` is not null it gets what the
// peer answered, for an operator: "status 0", "status 0x....", "the association
// was rejected: <AAssociateRJ::InWords>", "no answer" or "no association".
// With `tls` (a client context) the association is DICOM TLS; a failed
// handshake is "no association" (its reason logged). Thread-safe; each call
// has its own association.
bool EchoSCU(const std::string& calling_ae, const std::string& called_ae, const std::string& host,
             const std::string& port, uint32_t timeout_seconds, std::string* answer = nullptr,
             std::shared_ptr<const TlsContext> tls = nullptr);

}  // namespace lumaxo

#endif  // LUMAXO_NET_ECHOSCU_H_
