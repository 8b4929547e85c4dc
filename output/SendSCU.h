// One data set sent to a storage SCP over an association of its own: the one
// road of every PACS send (Encapsulated PDF through SendSCU, Secondary Capture
// through DCMStudy::SentJPEG).
#ifndef LUMAXO_OUTPUT_SENDSCU_H_
#define LUMAXO_OUTPUT_SENDSCU_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dicom/DcmObj.h"
#include "net/TlsContext.h"

namespace lumaxo {

class PDU_Service;

// Where one C-STORE goes, what it proposes, and how its log lines name it.
struct StoreAssociation {
  std::string calling_ae;
  std::string called_ae;
  std::string host;
  std::string port;
  std::string sop_class;                  // proposed, and the class of the C-STORE-RQ
  std::string transfer_syntax;            // proposed as OpenAssociation (net/StoreSCU.h) describes
  uint32_t timeout_seconds = 0;           // the connect, every read, the whole response
  std::string sender;                     // the sender in log lines, e.g. "SendSCU"
  std::string class_name;                 // the class in the line of a refused context
  std::shared_ptr<const TlsContext> tls;  // a client context: DICOM TLS; null: plain
};

// The data set to send on the open association `pdu` (whose accepted contexts
// it may consult), or null to send nothing after logging why.
using StoreDataSet = std::function<DcmObj*(PDU_Service& pdu)>;

// Opens `association`, takes the data set from `data_set`, sends it in one
// C-STORE, reads the response and closes. True only for status 0. Logs
// "ERROR, <sender>, OpenAssoc failed" (then "..., the PACS accepted no
// presentation context for <class_name>" when it refused every context) and
// "ERROR, <sender>, WriteStoreRQ failed". Thread-safe.
bool StoreOnOwnAssociation(const StoreAssociation& association, const StoreDataSet& data_set);

// Opens an association from `calling_ae` to `called_ae` at host:port for the
// data set's SOP class (0008,0016) and transfer syntax, sends `data` in one
// C-STORE and reads the response; the connect and every read wait at most
// `timeout_seconds`. True only for status 0. False without a log line when the
// data set has no SOP class; other failures are logged. With `tls` (a client
// context) the association is DICOM TLS. Thread-safe.
bool SendSCU(const std::string& calling_ae, const std::string& called_ae, const std::string& host,
             const std::string& port, DcmObj& data, uint32_t timeout_seconds,
             std::shared_ptr<const TlsContext> tls = nullptr);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_SENDSCU_H_
