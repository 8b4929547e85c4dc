// The real lumaxod with DICOM TLS on a port of its own beside the plain one,
// against DCMTK's TLS tools and the openssl client, with certificates made by
// the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/DicomTestImages.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::CommandResult;
using test_support::LumaxodProcess;
using test_support::RunPeerCommand;
using test_support::TestCertificates;

// Runs one lumaxod for the whole suite with a DICOM TLS port beside its plain one, and talks to it
// with echoscu, dcmprscu and `openssl s_client` using certificates made by TestCertificates. The
// service is started once in SetUpTestSuite and shared by every test, so the reload test has to
// run last: it rewrites lumaxo.ini and signals SIGHUP. Each test notes the log size before it acts
// and checks only the log text after that offset. CountOf restarts each search one character past
// the last match, so overlapping matches are counted too.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class DicomTlsEndToEndTest : public ::testing::Test {
 protected:
  // If the certificates could not be made, no service is started and service_ stays null. SetUp
  // then fails on its first assert, before it ever reads service_.
  static void SetUpTestSuite() {
    certificates_ = new TestCertificates();
    if (!certificates_->Ok()) return;
    // The port is chosen before Ini is called, because Ini writes tls_port_ into the settings.
    tls_port_ = test_support::FreeLoopbackPort();
    test_support::LumaxodSetup setup;
    setup.rules = "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n";
    // Under REQUIRE a TLS peer must present a certificate signed by the CA in ca.pem.
    setup.ini = Ini("REQUIRE");
    // release() moves ownership into the raw static pointer, which TearDownTestSuite deletes.
    service_ = LumaxodProcess::StartWith(setup).release();
  }
  static void TearDownTestSuite() {
    // The service is stopped with SIGTERM before it is deleted; deleting a null pointer does
    // nothing.
    if (service_ != nullptr) service_->Stop(SIGTERM);
    delete service_;
    delete certificates_;
  }
  void SetUp() override {
    ASSERT_TRUE(certificates_->Ok()) << certificates_->Error();
    ASSERT_TRUE(service_->Ready()) << service_->Log();
  }

  static std::string Ini(const std::string& peer_authentication) {
    // The result always begins with the 9 characters "[LUMAXO]\n". The reload test strips them
    // with substr(9) so it can put a Port line after the header.
    return "[LUMAXO]\nLogLevel=1\nTlsPort=" + std::to_string(tls_port_) +
           "\nTlsCertificate=" + File("server.pem") + "\nTlsPrivateKey=" + File("server.key") +
           "\nTlsCACertificates=" + File("ca.pem") +
           "\nTlsPeerAuthentication=" + peer_authentication + "\n";
  }
  static std::string File(const std::string& name) { return certificates_->Path(name); }
  // echoscu over TLS with the client certificate `name` ("" for none).
  static CommandResult EchoTls(const std::string& name) {
    // "+tla" asks DCMTK for TLS without a client certificate; "+tls key cert" presents the named
    // pair.
    const std::string identity =
        name.empty() ? "+tla" : "+tls " + File(name + ".key") + " " + File(name + ".pem");
    return RunPeerCommand("echoscu " + identity + " +cf " + File("ca.pem") +
                          " -aec PDF 127.0.0.1 " + std::to_string(tls_port_));
  }
  // What `openssl s_client` negotiates with `options` (protocol and cipher
  // lines), with the client certificate.
  static std::string OpenSslClient(const std::string& options) {
    // `echo |` feeds s_client an empty stdin so it ends after the handshake, and `timeout 10`
    // bounds it. stderr is merged into the output so that grep keeps only the negotiated-cipher
    // and certificate-subject lines.
    return RunPeerCommand("echo | timeout 10 openssl s_client -connect 127.0.0.1:" +
                          std::to_string(tls_port_) + " " + options + " -cert " +
                          File("client.pem") + " -key " + File("client.key") + " -CAfile " +
                          File("ca.pem") + " 2>&1 | grep -E 'Cipher is|subject='")
        .output;
  }

  static inline TestCertificates* certificates_ = nullptr;
  static inline LumaxodProcess* service_ = nullptr;
  static inline int tls_port_ = 0;
};

TEST_F(DicomTlsEndToEndTest, DcmtkEchoesAndPrintsOverTls) {
  const size_t from = service_->Log().size();
  const CommandResult echo = EchoTls("client");
  EXPECT_EQ(echo.exit_code, 0) << echo.output << service_->Log().substr(from);
  // A client that sets no version is expected to end up on TLS 1.3 with an AES suite.
  EXPECT_TRUE(service_->WaitForLog("TLS with 127.0.0.1: TLSv1.3 TLS_AES_", from))
      << service_->Log().substr(from);

  const fs::path work = service_->Folder() / "dcmtk_tls";
  const fs::path image = service_->Folder() / "ct.dcm";
  test_support::CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.68";
  ASSERT_TRUE(test_support::WriteCtImage(image, ct));
  test_support::DcmtkPrintJob job = test_support::PrepareDcmtkPrint(
      work, "PDF", tls_port_,
      "UseTLS = true\nCertificate = client.pem\nPrivateKey = client.key\n"
      "PeerAuthentication = REQUIRE\nDisplayFormat = 1,1\nFilmSizeID = 8INX10IN\n",
      "--layout 1 1 --filmsize 8INX10IN " + image.string());
  ASSERT_FALSE(job.job.empty()) << job.prepared.output;
  // The TLS files of dcmprscu are found through the general section.
  const std::string config = test_support::ReadFile(job.config);
  // The first line of the generated config is dropped. A general section with a TLS section naming
  // the certificate folders is put ahead of the rest.
  test_support::WriteFile(
      job.config, "[[GENERAL]]\n[TLS]\nTLSDirectory = " + certificates_->Path("") +
                      "\nCACertificateDirectory = " + File("cacerts") + "\nUsePEMFormat = true\n" +
                      config.substr(config.find('\n') + 1));
  const CommandResult print =
      RunPeerCommand("dcmprscu -c " + job.config + " --printer LUMAXO " + job.job);
  // Success is judged by the service logging a file for rule "PDF", not by dcmprscu's exit code.
  EXPECT_TRUE(service_->WaitForLog("rule \"PDF\" (PDF): file", from, 20s))
      << print.output << service_->Log().substr(from);
  EXPECT_EQ(service_->Log().substr(from).find("ERROR"), std::string::npos)
      << service_->Log().substr(from);
}

TEST_F(DicomTlsEndToEndTest, OnlyTls12And13WithEcdheAesGcmAreNegotiated) {
  struct Case {
    const char* option;
    const char* negotiated;  // part of the "Cipher is" line; empty: refused
  };
  // Only TLS 1.2 with ECDHE-ECDSA AES-GCM and TLS 1.3 with AES-GCM are expected to be negotiated.
  // Older versions, a CBC cipher and both CHACHA20 suites must all be refused.
  for (const Case& c : {Case{"-tls1_1", ""}, Case{"-tls1", ""},
                        Case{"-tls1_2", "TLSv1.2, Cipher is ECDHE-ECDSA-AES128-GCM-SHA256"},
                        Case{"-tls1_3", "TLSv1.3, Cipher is TLS_AES_128_GCM_SHA256"},
                        Case{"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA", ""},
                        Case{"-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", ""},
                        Case{"-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", ""}}) {
    const std::string got = OpenSslClient(c.option);
    // An empty expectation means refusal, which s_client reports as "Cipher is (NONE)".
    if (*c.negotiated == '\0') {
      EXPECT_NE(got.find("Cipher is (NONE)"), std::string::npos) << c.option << ": " << got;
    } else {
      EXPECT_NE(got.find(c.negotiated), std::string::npos) << c.option << ": " << got;
    }
  }
}

TEST_F(DicomTlsEndToEndTest, RefusedHandshakesAreOneWarningEachAndBlockNobody) {
  // A peer that connects to the TLS port and says nothing holds only its own
  // thread: the listener and other associations go on.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This socket stays open and silent through every case below. The successful echo at the end
  // then shows that a stalled handshake blocks neither the listener nor other peers.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(tls_port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* client;  // certificate, "" for none, "plain" for no TLS at all
    const char* reason;
  };
  for (const Case& c :
       {Case{"", "peer did not return a certificate"},
        Case{"stranger", "certificate verify failed"}, Case{"plain", "wrong version number"}}) {
    const size_t from = service_->Log().size();
    // "plain" sends an unencrypted association to the TLS port. The service sees it as a bad
    // record, hence "wrong version number".
    const CommandResult echo =
        std::string(c.client) == "plain"
            ? RunPeerCommand("echoscu -aec PDF 127.0.0.1 " + std::to_string(tls_port_))
            : EchoTls(c.client);
    EXPECT_NE(echo.exit_code, 0) << c.client;
    ASSERT_TRUE(service_->WaitForLog(c.reason, from)) << c.client << service_->Log().substr(from);
    const std::string log = service_->Log().substr(from);
    // Each refused handshake must give exactly one WARNING line, not one per retry or per layer.
    EXPECT_EQ(CountOf(log, "WARNING"), 1u) << log;
    EXPECT_NE(log.find("WARNING, ChildThread::Execute, TLS handshake with 127.0.0.1 failed: "),
              std::string::npos)
        << log;
  }
  // After three refusals, and with the silent socket still open, a client with a valid certificate
  // is still served.
  const CommandResult echo = EchoTls("client");
  EXPECT_EQ(echo.exit_code, 0) << echo.output;
  ::close(silent);
}

TEST_F(DicomTlsEndToEndTest, CheckBesideTheServiceTakesBothPortsForItsOwn) {
  // --check is run from the service's own folder while the service is up. It must report the TLS
  // port as held by a DICOM service and name the server certificate, not fail on a busy port.
  const CommandResult check =
      test_support::RunCommand("'" + (service_->Folder() / "lumaxod").string() + "' --check");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  for (const std::string& line :
       {"OK: DICOM TLS port " + std::to_string(tls_port_) + " is in use by a DICOM service",
        std::string("OK: DICOM TLS: certificate /CN=server until ")}) {
    EXPECT_NE(check.output.find(line), std::string::npos) << line << "\n" << check.output;
  }
}

// Last: it changes the running service's settings.
TEST_F(DicomTlsEndToEndTest, ReloadTakesRenewedCertificatesAndNewPeerAuthentication) {
  // Before the reload the server presents the certificate with subject CN = server.
  EXPECT_NE(OpenSslClient("").find("subject=CN = server"), std::string::npos);
  ASSERT_TRUE(certificates_->Sign("server", "renewed", "server.pem"));
  // The plain Port is kept so the service does not move. Peer authentication drops from REQUIRE to
  // VERIFY, and the certificate path is unchanged while its contents are renewed.
  ASSERT_TRUE(service_->Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(service_->Port()) +
                                              "\n" + Ini("VERIFY").substr(9)));
  const size_t from = service_->Log().size();
  // SIGHUP makes the service reread its settings. The log line naming the TLS port shows the
  // reload has taken effect.
  ASSERT_EQ(::kill(service_->Pid(), SIGHUP), 0);
  ASSERT_TRUE(service_->WaitForLog(", DICOM TLS port " + std::to_string(tls_port_), from))
      << service_->Log().substr(from);
  EXPECT_NE(OpenSslClient("").find("subject=CN = renewed"), std::string::npos);
  // Under VERIFY a client without a certificate comes in; one from a CA that
  // is not trusted still does not.
  EXPECT_EQ(EchoTls("").exit_code, 0) << service_->Log().substr(from);
  // VERIFY still checks any certificate that is presented, so a certificate from an untrusted CA
  // fails verification.
  EXPECT_NE(EchoTls("stranger").exit_code, 0);
  EXPECT_TRUE(service_->WaitForLog("certificate verify failed", from));
}

}  // namespace
}  // namespace lumaxo
