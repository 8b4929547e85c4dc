/*
 * Turns TlsOptions into an OpenSSL SSL_CTX under one fixed profile. Create first checks how the
 * option files fit together, then builds the context: protocol bounds, suites, groups, own
 * certificate and key, trusted CAs, then the verify mode. Every OpenSSL failure after the context
 * exists frees it and reports the last queued OpenSSL reason. Beside this, the file parses and
 * names the peer-authentication modes and reads a certificate file's subject and validity times.
 */
#include "net/TlsContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace lumaxo {
namespace {

// TLS 1.2 suites: ECDHE only, AES-GCM only (SHA-256/384 MACs); the ECDSA ones
// for EC certificates, the RSA ones for RSA certificates.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";
// TLS 1.3 always uses (EC)DHE; only its AES-GCM suites are offered.
constexpr char kTls13Suites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
// Elliptic curves only: no finite-field groups in either version.
constexpr char kGroups[] = "X25519:P-256:P-384:P-521";

// OpenSSL's reason for the last failure in this thread, and the queue emptied.
std::string OpenSslReason() {
  // Drains the whole error queue but keeps only the last entry's text; a code without a reason
  // string is shown by number.
  std::string text;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    const char* reason = ERR_reason_error_string(code);
    text = reason != nullptr ? reason : "error " + std::to_string(code);
  }
  return text.empty() ? "unknown reason" : text;
}

// A null or unparsable time gives the default time_point (the epoch). timegm reads the parts as
// UTC.
std::chrono::system_clock::time_point TimeOf(const ASN1_TIME* time) {
  tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

}  // namespace

// Removes every whitespace character, not only surrounding ones, and uppercases the rest: " re
// quire " parses as REQUIRE.
bool ParseTlsPeerAuthentication(const std::string& text, TlsPeerAuthentication* mode) {
  std::string word;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (word == "REQUIRE") {
    *mode = TlsPeerAuthentication::kRequire;
  } else if (word == "VERIFY") {
    *mode = TlsPeerAuthentication::kVerify;
  } else if (word == "IGNORE") {
    *mode = TlsPeerAuthentication::kIgnore;
  } else {
    return false;
  }
  return true;
}

// A value outside the three cases is named "REQUIRE".
const char* TlsPeerAuthenticationName(TlsPeerAuthentication mode) {
  switch (mode) {
    case TlsPeerAuthentication::kRequire:
      return "REQUIRE";
    case TlsPeerAuthentication::kVerify:
      return "VERIFY";
    case TlsPeerAuthentication::kIgnore:
      return "IGNORE";
  }
  return "REQUIRE";
}

std::shared_ptr<const TlsContext> TlsContext::Create(Role role, const TlsOptions& options,
                                                     std::string* error) {
  // Empties the thread's error queue, so OpenSslReason reports only failures from this call.
  ERR_clear_error();
  const bool server = role == Role::kServer;
  const bool check_peer = options.peer_authentication != TlsPeerAuthentication::kIgnore;
  // Checked first, so a server given neither file gets this message rather than the pairing one.
  if (server && (options.certificate_file.empty() || options.private_key_file.empty())) {
    *error = "a TLS listener needs a certificate file and its private key file";
    return nullptr;
  }
  // True when exactly one of the two files is given.
  if (options.certificate_file.empty() != options.private_key_file.empty()) {
    *error = "a certificate file needs its private key file, and the key its certificate";
    return nullptr;
  }
  // IGNORE is the only mode that needs no CA file.
  if (check_peer && options.trusted_ca_file.empty()) {
    *error = std::string("peer authentication ") +
             TlsPeerAuthenticationName(options.peer_authentication) +
             " needs a file of trusted CA certificates";
    return nullptr;
  }
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (ctx == nullptr) {
    *error = "no TLS context: " + OpenSslReason();
    return nullptr;
  }
  // Every later failure goes through here, so the context is freed on each of those paths.
  auto fail = [&](const std::string& what) {
    *error = what + ": " + OpenSslReason();
    SSL_CTX_free(ctx);
    return nullptr;
  };
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // IGNORE_UNEXPECTED_EOF makes a peer closing without close_notify read as a plain end of stream.
  // NO_TICKET, the disabled session cache and zero tickets together rule out session resumption.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET |
                               SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 0);
  // Partial writes let a write return after sending part of the buffer; the moving-buffer mode
  // allows the retry to pass a different pointer to the remaining bytes.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The cipher list governs TLS 1.2; TLS 1.3 suites are set separately on the next line.
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) return fail("TLS 1.2 cipher suites");
  if (SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1) return fail("TLS 1.3 cipher suites");
  if (SSL_CTX_set1_groups_list(ctx, kGroups) != 1) return fail("key exchange groups");
  if (!options.certificate_file.empty()) {
    // The chain file supplies the own certificate followed by any intermediates sent to the peer.
    if (SSL_CTX_use_certificate_chain_file(ctx, options.certificate_file.c_str()) != 1) {
      return fail("certificate " + options.certificate_file);
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, options.private_key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      return fail("private key " + options.private_key_file);
    }
    // Fails when the key does not belong to the loaded certificate.
    if (SSL_CTX_check_private_key(ctx) != 1) {
      return fail("private key " + options.private_key_file + " and certificate " +
                  options.certificate_file);
    }
  }
  if (!options.trusted_ca_file.empty()) {
    // Loaded whenever a CA file is given, even for IGNORE; the verify mode below then decides
    // whether it is used.
    if (SSL_CTX_load_verify_locations(ctx, options.trusted_ca_file.c_str(), nullptr) != 1) {
      return fail("trusted CA certificates " + options.trusted_ca_file);
    }
    if (server && check_peer) {
      // Tells clients which CAs their certificate must come from.
      STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(options.trusted_ca_file.c_str());
      // When the names cannot be loaded, no CA list is sent, and that is not treated as a failure.
      if (names != nullptr) SSL_CTX_set_client_CA_list(ctx, names);
    }
  }
  // IGNORE gives NONE. Clients in VERIFY or REQUIRE check the server's certificate. Servers ask
  // for a client certificate; REQUIRE also fails the handshake when none comes, while VERIFY
  // accepts its absence.
  int verify = SSL_VERIFY_NONE;
  if (check_peer) {
    verify = SSL_VERIFY_PEER;
    if (server && options.peer_authentication == TlsPeerAuthentication::kRequire) {
      verify |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    }
  }
  SSL_CTX_set_verify(ctx, verify, nullptr);
  // Drops queued entries left behind by the calls above, so a later OpenSslReason in this thread
  // does not report them.
  ERR_clear_error();
  // The constructor is private, so Create is the only way to obtain a context; the destructor
  // frees the SSL_CTX.
  return std::shared_ptr<const TlsContext>(new TlsContext(role, options.peer_authentication, ctx));
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

bool ReadCertificateValidity(const std::string& file, CertificateValidity* validity,
                             std::string* error) {
  // Only the first PEM certificate in the file is read; the stream is closed before the result is
  // checked.
  FILE* stream = std::fopen(file.c_str(), "r");
  if (stream == nullptr) {
    *error = "cannot be read";
    return false;
  }
  ERR_clear_error();
  X509* certificate = PEM_read_X509(stream, nullptr, nullptr, nullptr);
  std::fclose(stream);
  if (certificate == nullptr) {
    *error = "holds no PEM certificate (" + OpenSslReason() + ")";
    return false;
  }
  char subject[512] = {};
  // A subject longer than the 512-byte buffer is cut short.
  X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
  validity->subject = subject;
  // Unreadable times come back as the epoch through TimeOf.
  validity->not_before = TimeOf(X509_get0_notBefore(certificate));
  validity->not_after = TimeOf(X509_get0_notAfter(certificate));
  X509_free(certificate);
  return true;
}

}  // namespace lumaxo
