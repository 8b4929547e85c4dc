// The requestor side used to send objects to a storage SCP: opening the
// association and sending one C-STORE-RQ with its data set.
#ifndef LUMAXO_NET_STORESCU_H_
#define LUMAXO_NET_STORESCU_H_

#include <cstdint>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "net/PDU_Service.h"

namespace lumaxo {

inline constexpr const char kJpegBaseline[] = "1.2.840.10008.1.2.4.50";

// Fills the request of `pdu` (titles padded with spaces and cut to 16,
// application context), sets the time-out in seconds for the connect and every
// later read, and connects. Presentation contexts for `abstract_syntax`:
// implicit VR little endian alone when `transfer_syntax` is that or empty; one
// context with explicit then implicit VR little endian for explicit VR little
// endian; for any other (compressed) syntax, that syntax in a context of its
// own and explicit and implicit VR little endian in a second one, so that an
// SCP that takes only uncompressed data cannot choose an uncompressed syntax
// for compressed pixels. Returns the result of PDU_Service::Connect.
bool OpenAssociation(PDU_Service& pdu, const std::string& calling_ae, const std::string& called_ae,
                     const std::string& host, const std::string& port,
                     const std::string& abstract_syntax, const std::string& transfer_syntax,
                     uint32_t timeout_seconds);

// The transfer syntaxes the peer accepted for contexts that proposed
// `abstract_syntax`, in the accept's order. Empty when none (or as acceptor).
std::vector<std::string> AcceptedTransferSyntaxes(PDU_Service& pdu,
                                                  const std::string& abstract_syntax);

// True after an OpenAssociation that the peer accepted with every proposed
// presentation context refused (Connect then fails).
bool RefusedEveryContext(PDU_Service& pdu);

enum class StoreResult : int {
  kSent = 0,
  kNoAcceptedContext = -1,  // no context for the SOP class was accepted
  kNoTransferSyntax = -2,   // the accepted context names no transfer syntax
  kCannotCarry = -3,        // no accepted syntax can carry the data set's encoding (logged)
  kWriteFailed = -4,        // CStore::WriteRQ failed (logged there)
};

// Sends `data` as a C-STORE-RQ of `sop_class_uid` on an accepted context that
// proposed that class: one accepted in the data set's own transfer syntax, or
// else, for a data set in explicit VR little endian, one accepted in implicit
// VR little endian, to which the data set is relabelled (no value changes).
// The response is read separately with CStore::ReadRSP.
StoreResult StoreSCU(PDU_Service& pdu, DcmObj& data, const std::string& sop_class_uid);

}  // namespace lumaxo

#endif  // LUMAXO_NET_STORESCU_H_
