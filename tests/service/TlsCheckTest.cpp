// What --check and the start say about the DICOM TLS settings: files that make
// no TLS context, certificates near or past their end, keys others may read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/SettingsCheck.h"
#include "tests/support/PeerServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using test_support::TestCertificates;

// The certificates are made once for the whole suite and shared through the static pointer below,
// so every test in it reads the same files; a test that changes a file, such as a key's mode, has
// to put it back.
class TlsCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new TestCertificates(); }
  static void TearDownTestSuite() { delete certificates_; }
  // Stops each test before its body when the certificate files could not be made, and shows why,
  // instead of letting every case fail on missing files.
  void SetUp() override { ASSERT_TRUE(certificates_->Ok()) << certificates_->Error(); }

  static std::string File(const std::string& name) { return certificates_->Path(name); }
  // Every configuration gets TLS port 2762 and ca.pem as its CA file, and leaves
  // TlsPeerAuthentication as PrintConfiguration sets it; the first case expects that to be
  // reported as REQUIRE.
  static PrintConfiguration Config(const std::string& certificate, const std::string& key) {
    PrintConfiguration config;
    config.TlsPort = "2762";
    config.TlsCertificate = File(certificate);
    config.TlsPrivateKey = File(key);
    config.TlsCACertificates = File("ca.pem");
    return config;
  }
  // Renders the findings one per line, prefixed by their kind, so the cases can search for plain
  // substrings; any kind other than kOk and kWarning is printed as ERROR.
  static std::string Lines(const std::vector<SettingsFinding>& findings) {
    std::string text;
    for (const SettingsFinding& f : findings) {
      text += (f.kind == SettingsFinding::Kind::kOk        ? "OK: "
               : f.kind == SettingsFinding::Kind::kWarning ? "WARNING: "
                                                           : "ERROR: ") +
              f.text + "\n";
    }
    return text;
  }

  static inline TestCertificates* certificates_ = nullptr;
};

TEST_F(TlsCheckTest, CertificatesAndKeysAreJudged) {
  // Each case lists substrings that must all appear somewhere in the rendered findings, not lines
  // that must match whole.
  struct Case {
    const char* what;
    PrintConfiguration config;
    std::vector<std::string> lines;  // each part of some line
  };
  // Starts from the valid pair, so that the unknown peer authentication value is the only fault in
  // this configuration.
  PrintConfiguration bad_peer = Config("server.pem", "server.key");
  bad_peer.TlsPeerAuthentication = "SOMETIMES";
  const Case cases[] = {
      {"valid for a year",
       Config("server.pem", "server.key"),
       {"OK: DICOM TLS: certificate /CN=server until ", ", peer authentication REQUIRE"}},
      {"ten days left",
       Config("soon.pem", "soon.key"),
       {"WARNING: TlsCertificate " + File("soon.pem") + " (/CN=soon) expires on ", ", in 10 days"}},
      {"expired",
       Config("expired.pem", "expired.key"),
       {"ERROR: TlsCertificate " + File("expired.pem") +
        " (/CN=expired) expired on 2020-01-02 00:00 UTC"}},
      {"key of another certificate",
       Config("server.pem", "client.key"),
       {"ERROR: DICOM TLS: private key " + File("client.key"), "the service would not start"}},
      {"missing key", Config("server.pem", "none.key"), {"ERROR: DICOM TLS: private key "}},
      {"unknown peer authentication",
       bad_peer,
       {"ERROR: DICOM TLS: TlsPeerAuthentication=SOMETIMES is none of REQUIRE, VERIFY, IGNORE"}},
  };
  for (const Case& c : cases) {
    const std::string text = Lines(CheckListenerTls(c.config));
    for (const std::string& line : c.lines) {
      EXPECT_NE(text.find(line), std::string::npos) << c.what << ": " << line << "\n" << text;
    }
    // rfind with position 0 tests for a prefix: only a case whose first expected text starts with
    // "OK: ", here the certificate valid for a year, must also produce no WARNING at all.
    const bool ok_only = c.lines.front().rfind("OK: ", 0) == 0;
    if (ok_only) {
      EXPECT_EQ(text.find("WARNING"), std::string::npos) << c.what << "\n" << text;
    }
  }
}

// Mode 0640 lets the group read the key; the mode goes back to 0600 before any expectation runs,
// so a failure here does not leave the shared file changed for later tests.
TEST_F(TlsCheckTest, KeyOthersMayReadIsAWarning) {
  const std::string key = File("client.key");
  ASSERT_EQ(::chmod(key.c_str(), 0640), 0);
  const std::string text = Lines(CheckListenerTls(Config("client.pem", "client.key")));
  ::chmod(key.c_str(), 0600);
  EXPECT_NE(text.find("WARNING: TlsPrivateKey " + key +
                      " can be read by others than its owner: make it readable by the service "
                      "account only (chmod 600)"),
            std::string::npos)
      << text;
  // A readable key is only a warning: the same certificate and key otherwise raise no ERROR.
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

// Runs the real binary with --check on an expired certificate: the TLS port can still be opened
// and is reported OK, but the expired certificate is an ERROR and makes the exit code 1.
TEST_F(TlsCheckTest, CheckCommandReportsAnExpiredCertificate) {
  test_support::TempFolder temp("lumaxod_tlscheck_");
  test_support::LumaxodProcess service(temp.Path() / "service");
  service.Put("printers.txt", "FILM|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
  const int port = test_support::FreeLoopbackPort();
  const int tls_port = test_support::FreeLoopbackPort();
  service.Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(port) +
                                "\nTlsPort=" + std::to_string(tls_port) + "\nTlsCertificate=" +
                                File("expired.pem") + "\nTlsPrivateKey=" + File("expired.key") +
                                "\nTlsCACertificates=" + File("ca.pem") + "\n");
  const test_support::CommandResult check =
      test_support::RunCommand("'" + (service.Folder() / "lumaxod").string() + "' --check");
  EXPECT_EQ(check.exit_code, 1) << check.output;
  for (const std::string& line :
       {"OK: DICOM TLS port " + std::to_string(tls_port) + " can be opened",
        "ERROR: TlsCertificate " + File("expired.pem") + " (/CN=expired) expired on 2020-01-02"}) {
    EXPECT_NE(check.output.find(line), std::string::npos) << line << "\n" << check.output;
  }
}

// The PACS section's TLS keys in --check and --echo-pacs (the setup
// program's "Test"): a C-ECHO over DICOM TLS to DCMTK's storescp +tls.
TEST_F(TlsCheckTest, PacsEchoGoesOverTlsWithThePacsSectionsKeys) {
  test_support::TempFolder temp("lumaxod_pacstls_");
  test_support::PeerProcess storescp;
  // The callback is given a free port and builds storescp's command line for it; StartServer
  // returns the port it ended up using, or a value of 0 or less when the server did not start, and
  // then the assert shows storescp's log.
  const int pacs_port = storescp.StartServer(
      [&](int free) {
        return std::vector<std::string>{
            "storescp",     "+tls", File("server.key"), File("server.pem"),  "+cf",
            File("ca.pem"), "-aet", "TLSPACS",          std::to_string(free)};
      },
      temp.Path() / "storescp.log");
  ASSERT_GT(pacs_port, 0) << test_support::ReadFile(temp.Path() / "storescp.log");
  test_support::LumaxodProcess service(temp.Path() / "service");
  service.Put("printers.txt", "SEND|PACS|0|FALSE|9|10|10|0|0|0|0\r\n");
  // The [PACS] keys are kept apart so the same section can be written twice below, once with TLS=1
  // and once without.
  const std::string pacs = "[PACS]\nAET=TLSPACS\nIP=127.0.0.1\nPORT=" + std::to_string(pacs_port) +
                           "\nTlsCertificate=" + File("client.pem") +
                           "\nTlsPrivateKey=" + File("client.key") +
                           "\nTlsCACertificates=" + File("ca.pem") + "\n";
  const std::string lumaxod = "'" + (service.Folder() / "lumaxod").string() + "' ";
  const std::string echo = lumaxod + "--echo-pacs TLSPACS 127.0.0.1 " + std::to_string(pacs_port);
  // TLS=1 is written after the PACS keys, so it belongs to the [PACS] section and not to [LUMAXO].
  service.Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(test_support::FreeLoopbackPort()) +
                                "\n" + pacs + "TLS=1\n");
  const test_support::CommandResult check = test_support::RunCommand(lumaxod + "--check");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_NE(check.output.find(" answers a C-ECHO from the calling AE title \"TARNWICK\" over "
                              "DICOM TLS"),
            std::string::npos)
      << check.output;
  const test_support::CommandResult tls_echo = test_support::RunCommand(echo);
  EXPECT_EQ(tls_echo.exit_code, 0) << tls_echo.output;
  // The same PACS without TLS=1: a plain association to a TLS port fails.
  service.Put("lumaxo.ini", "[LUMAXO]\n" + pacs);
  const test_support::CommandResult plain_echo = test_support::RunCommand(echo);
  EXPECT_EQ(plain_echo.exit_code, 1) << plain_echo.output;
  // Stopped explicitly only after the last echo, since every command above needs storescp running.
  storescp.Stop();
}

}  // namespace
}  // namespace lumaxo
