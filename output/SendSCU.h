// One data set sent to a storage SCP over an association of its own.
#ifndef LUMAXO_OUTPUT_SENDSCU_H_
#define LUMAXO_OUTPUT_SENDSCU_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"

namespace lumaxo {

// Opens an association from `calling_ae` to `called_ae` at host:port for the
// data set's SOP class (0008,0016) and transfer syntax, sends `data` in one
// C-STORE and reads the response; the connect and every read wait at most
// `timeout_seconds`. True only for status 0. False without a log line when the
// data set has no SOP class; other failures are logged. Thread-safe.
bool SendSCU(const std::string& calling_ae, const std::string& called_ae, const std::string& host,
             const std::string& port, DcmObj& data, uint32_t timeout_seconds);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_SENDSCU_H_
