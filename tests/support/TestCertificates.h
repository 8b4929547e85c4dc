// Certificates for the DICOM TLS tests, made by the openssl command in a
// folder of their own (never committed): a test CA, a server and a client
// certificate it signed, a client whose certificate is self-signed (no CA the
// service trusts), a server certificate that expired in 2020 and one that
// expires in 10 days. Keys are unencrypted PEM of mode 600.
//
// Part of lumaxo_test_support. Not thread-safe.
#ifndef LUMAXO_TESTS_SUPPORT_TESTCERTIFICATES_H_
#define LUMAXO_TESTS_SUPPORT_TESTCERTIFICATES_H_

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace lumaxo::test_support {

class TestCertificates {
 public:
  // Makes every file; Ok() tells whether it worked, Error() why not.
  TestCertificates();
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // "ca.pem"; "server.pem", "server.key"; "client.pem", "client.key";
  // "stranger.pem", "stranger.key" (self-signed); "expired.pem", "expired.key";
  // "soon.pem", "soon.key"; "cacerts" (the CA under its hash name, for DCMTK).
  std::string Path(const std::string& name) const { return (folder_.Path() / name).string(); }
  // Signs a new certificate for `key_name`.key with subject CN=`common_name`,
  // valid `days`, into `pem_name`; false when openssl failed.
  bool Sign(const std::string& key_name, const std::string& common_name,
            const std::string& pem_name, int days = 365);

 private:
  TempFolder folder_{"lumaxo_tls_"};
  std::string error_;
};

}  // namespace lumaxo::test_support

#endif  // LUMAXO_TESTS_SUPPORT_TESTCERTIFICATES_H_
