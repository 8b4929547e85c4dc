// The TLS settings of lumaxo.ini as TLS contexts: the listener's (section
// LUMAXO) and the PACS sender's (section PACS), and what is wrong with their
// files (permissions, expiry) for the start's log and --check.
#ifndef LUMAXO_OUTPUT_TLSSETTINGS_H_
#define LUMAXO_OUTPUT_TLSSETTINGS_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "net/TlsContext.h"

namespace lumaxo {

// The listener's options from TlsCertificate, TlsPrivateKey, TlsCACertificates
// and TlsPeerAuthentication. False with `*error` set for a peer authentication
// that is not REQUIRE, VERIFY or IGNORE.
bool ListenerTlsOptions(const PrintConfiguration& config, TlsOptions* options, std::string* error);
// The same for the PACS sender, from the PACS section's keys.
bool PacsTlsOptions(const PrintConfiguration& config, TlsOptions* options, std::string* error);

// The listener's server context; null with `*error` set (one line, not logged)
// when the settings or files do not make one.
std::shared_ptr<const TlsContext> ListenerTlsContext(const PrintConfiguration& config,
                                                     std::string* error);
// The PACS sender's client context: null without an error when the PACS
// section does not ask for TLS; null with `*error` set when it does and the
// settings or files do not make one. The context is made once and given
// again until a setting or one of its files changes (looked at on each call),
// so a renewed certificate is used by the next association. Thread-safe.
std::shared_ptr<const TlsContext> PacsTlsContext(const PrintConfiguration& config,
                                                 std::string* error);

// One thing worth telling about a TLS file.
struct TlsFileFinding {
  bool error = false;  // an error (expired, unreadable); otherwise a warning
  std::string text;
};
// What is wrong with the files of `options` at `now`: a private key that
// others than its owner may read, a certificate or key that others than its
// owner may change, a certificate (own or trusted CA) that is expired or not
// yet valid (errors), or that expires within `warn_within` (a warning).
// `what` goes before the key names in the texts ("" for the listener's keys,
// "[PACS]" for the PACS's). Empty when all is well.
std::vector<TlsFileFinding> CheckTlsFiles(const TlsOptions& options, const std::string& what,
                                          std::chrono::system_clock::time_point now,
                                          std::chrono::hours warn_within);
inline constexpr std::chrono::hours kCertificateWarning{24 * 30};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_TLSSETTINGS_H_
