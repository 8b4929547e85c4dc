// Films sent on to the PACS of the configuration, as Encapsulated PDF or JPEG
// Secondary Capture, each in a new study of the placeholder patient.
#ifndef LUMAXO_OUTPUT_SENDTOPACS_H_
#define LUMAXO_OUTPUT_SENDTOPACS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "net/TlsContext.h"
#include "output/DCMStudy.h"

namespace lumaxo {

// Where and how films go: the [PACS] settings.
struct PacsDestination {
  std::string aet;
  std::string ip;
  std::string port;
  int32_t format = 0;  // 0 Encapsulated PDF, anything else JPEG Secondary Capture
  uint32_t timeout_seconds = kPacsTimeOutSeconds;
  // With the PACS section's TLS=1: the client context (null: plain), or why
  // none could be made (then nothing is sent: never plain instead).
  std::shared_ptr<const TlsContext> tls;
  std::string tls_error;

  // The [PACS] settings; with TLS=1 the certificate files are read here.
  static PacsDestination From(const PrintConfiguration& config);
};

// Sends the film JPEG at `jpeg_path`, printed for `calling_ae` on film size
// `film_size_id`, to `pacs` in a new study. True when the PACS stored it with
// status 0. Logs "INFO, SendToPACS, sent ... succesfully, <study UID>" or an
// ERROR line ("... doesn't exists" for a missing file). The file is left where
// it is. When `outcome` is not null it gets "stored on the PACS \"<AET>\",
// study <UID>" or "not stored on the PACS \"<AET>\"". Thread-safe; each call
// opens its own association.
bool SendToPACS(const std::string& jpeg_path, const std::string& calling_ae,
                const std::string& film_size_id, const PacsDestination& pacs,
                std::string* outcome = nullptr);

// SendToPACS of a JPEG held in memory; `name` names it in log lines.
bool SendJpegToPACS(std::vector<uint8_t> jpeg, const std::string& name,
                    const std::string& calling_ae, const std::string& film_size_id,
                    const PacsDestination& pacs, std::string* outcome = nullptr);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_SENDTOPACS_H_
