// The requestor side used to send objects to a storage SCP: opening the
// association and sending one C-STORE-RQ with its data set.
#ifndef LUMAXO_NET_STORESCU_H_
#define LUMAXO_NET_STORESCU_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"
#include "net/PDU_Service.h"

namespace lumaxo {

// Fills the request of `pdu` (titles padded with spaces and cut to 16,
// application context, one presentation context proposing `transfer_syntax` and
// then implicit VR little endian, or implicit VR little endian alone when
// `transfer_syntax` is that or empty), sets the read time-out in seconds and
// connects. Returns the result of PDU_Service::Connect.
bool OpenAssociation(PDU_Service& pdu, const std::string& calling_ae, const std::string& called_ae,
                     const std::string& host, const std::string& port,
                     const std::string& abstract_syntax, const std::string& transfer_syntax,
                     uint32_t timeout_seconds);

// Sends `data` as a C-STORE-RQ of `sop_class_uid` on the association's chosen
// presentation context. A data set in explicit VR little endian going out on a
// context accepted as implicit VR little endian is relabelled (no value
// changes). Returns 0 when sent, -1 when no context was accepted, -2 when the
// chosen context has no transfer syntax, -3 (logged) when the accepted transfer
// syntax cannot carry the data set's encoding, -4 when CStore::WriteRQ fails.
// The response is read separately with CStore::ReadRSP.
int StoreSCU(PDU_Service& pdu, DcmObj& data, const std::string& sop_class_uid);

}  // namespace lumaxo

#endif  // LUMAXO_NET_STORESCU_H_
