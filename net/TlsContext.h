// The TLS settings of one side of DICOM connections, loaded once: protocol
// versions, cipher suites, own certificate and key, the trusted CA
// certificates and how the peer's certificate is checked.
//
// Every context follows one fixed profile: TLS 1.2 and 1.3 only (1.3 chosen
// when both sides offer it), ECDHE key exchange with AES-GCM suites, no SHA-1
// MACs, no NULL, export or CBC suites, no compression, no renegotiation, no
// session tickets. A context is immutable once created and may be shared by
// any number of connections and threads; each connection keeps a reference,
// so a reload that makes a new one leaves connections in progress on theirs.
#ifndef LUMAXO_NET_TLSCONTEXT_H_
#define LUMAXO_NET_TLSCONTEXT_H_

#include <chrono>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace lumaxo {

// How the peer's certificate is checked against the trusted CA certificates.
enum class TlsPeerAuthentication {
  kRequire,  // the peer must present a certificate, and it must verify
  kVerify,   // a certificate the peer presents must verify; none is accepted
  kIgnore,   // no certificate is asked for nor checked
};

// "REQUIRE", "VERIFY" or "IGNORE" (any case, surrounding blanks ignored) into
// `*mode`; false for anything else (`*mode` unchanged).
bool ParseTlsPeerAuthentication(const std::string& text, TlsPeerAuthentication* mode);
const char* TlsPeerAuthenticationName(TlsPeerAuthentication mode);

struct TlsOptions {
  std::string certificate_file;  // PEM: own certificate, then any intermediates
  std::string private_key_file;  // PEM, unencrypted
  std::string trusted_ca_file;   // PEM: the CA certificates peers must chain to
  TlsPeerAuthentication peer_authentication = TlsPeerAuthentication::kRequire;
};

class TlsContext {
 public:
  enum class Role { kServer, kClient };

  // Loads `options` for `role`. A server needs a certificate and its key; a
  // client may go without (then it cannot answer a server that requires one).
  // REQUIRE and VERIFY need the trusted CA file. Null with `*error` set (one
  // line naming the file and OpenSSL's reason) when a file cannot be read, the
  // key does not match the certificate, or a needed file is missing. Logs
  // nothing. Thread-safe.
  static std::shared_ptr<const TlsContext> Create(Role role, const TlsOptions& options,
                                                  std::string* error);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  Role GetRole() const { return role_; }
  TlsPeerAuthentication PeerAuthentication() const { return peer_authentication_; }
  // The OpenSSL context, for TlsStream; owned here.
  SSL_CTX* Native() const { return ctx_; }

 private:
  TlsContext(Role role, TlsPeerAuthentication peer, SSL_CTX* ctx)
      : role_(role), peer_authentication_(peer), ctx_(ctx) {}

  const Role role_;
  const TlsPeerAuthentication peer_authentication_;
  SSL_CTX* const ctx_;
};

// What --check and the start say about a certificate file: its subject and the
// end of its validity (the first certificate of the file). False with `*error`
// set when the file holds no readable PEM certificate. Thread-safe.
struct CertificateValidity {
  std::string subject;
  std::chrono::system_clock::time_point not_before;
  std::chrono::system_clock::time_point not_after;
};
bool ReadCertificateValidity(const std::string& file, CertificateValidity* validity,
                             std::string* error);

}  // namespace lumaxo

#endif  // LUMAXO_NET_TLSCONTEXT_H_
