// DICOM TLS below the upper layer: the contexts made from certificate files,
// and Socket connections over a socket pair with one thread per side.
#include <gtest/gtest.h>

#include <thread>

#include "net/Buffer.h"
#include "net/Socket.h"
#include "net/TlsContext.h"
#include "tests/net/NetTestUtil.h"
#include "tests/support/TestCertificates.h"

namespace lumaxo {
namespace {

using test_support::TestCertificates;
using testing_net::Bytes;
using testing_net::SocketPair;

// Fixture that builds one set of certificate files for the whole suite. It provides helpers that
// make server and client contexts from those files and run both handshakes over a socket pair.
class TlsTest : public ::testing::Test {
 protected:
  // The certificates are made once per suite, and SetUp stops each test early, with the reason, if
  // making them failed.
  static void SetUpTestSuite() { certificates_ = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(certificates_->Ok()) << certificates_->Error(); }

  static std::string File(const std::string& name) { return certificates_->Path(name); }
  // A server with its own certificate and key, trusting ca.pem, in the given peer-authentication
  // mode, which defaults to REQUIRE.
  static TlsOptions Server(TlsPeerAuthentication peer = TlsPeerAuthentication::kRequire) {
    return {File("server.pem"), File("server.key"), File("ca.pem"), peer};
  }
  // A client with the certificate `name` ("" for none) that checks the server.
  static TlsOptions Client(const std::string& name) {
    if (name.empty()) return {"", "", File("ca.pem"), TlsPeerAuthentication::kRequire};
    return {File(name + ".pem"), File(name + ".key"), File("ca.pem"),
            TlsPeerAuthentication::kRequire};
  }
  // Create returns null on failure and puts the reason in error. The EXPECT reports it, but the
  // null context is still returned to the caller.
  static std::shared_ptr<const TlsContext> Make(TlsContext::Role role, const TlsOptions& options) {
    std::string error;
    auto context = TlsContext::Create(role, options, &error);
    EXPECT_TRUE(context) << error;
    return context;
  }

  // Both handshakes on a socket pair, each in its own thread, with the read
  // time-out `seconds`; the sockets stay connected when they succeeded.
  struct Handshakes {
    bool server_ok = false, client_ok = false;
    std::string server_reason, client_reason;
  };
  static Handshakes Connect(Socket& server, Socket& client,
                            std::shared_ptr<const TlsContext> server_context,
                            std::shared_ptr<const TlsContext> client_context,
                            uint32_t seconds = 10) {
    SocketPair pair;
    server.AdoptDataSocket(pair.Take(0));
    client.AdoptDataSocket(pair.Take(1));
    server.SetTimeOut(seconds);
    client.SetTimeOut(seconds);
    Handshakes result;
    // The client handshake runs in a second thread because each side blocks waiting on the other.
    // Both results are read only after the join.
    std::thread other(
        [&] { result.client_ok = client.StartTls(client_context, &result.client_reason); });
    result.server_ok = server.StartTls(server_context, &result.server_reason);
    other.join();
    return result;
  }

  // An inline static member can be defined in the class, and every test in the suite shares it.
  static inline TestCertificates* certificates_ = nullptr;
};

TEST_F(TlsTest, PeerAuthenticationWordsAreParsed) {
  struct Case {
    const char* text;
    bool ok;
    TlsPeerAuthentication mode;
  };
  // Parsing ignores case and surrounding blanks. Empty text or an unknown word fails and leaves
  // mode as it was, kRequire here.
  for (const Case& c : {Case{"REQUIRE", true, TlsPeerAuthentication::kRequire},
                        Case{" verify ", true, TlsPeerAuthentication::kVerify},
                        Case{"Ignore", true, TlsPeerAuthentication::kIgnore},
                        Case{"", false, TlsPeerAuthentication::kRequire},
                        Case{"OPTIONAL", false, TlsPeerAuthentication::kRequire}}) {
    TlsPeerAuthentication mode = TlsPeerAuthentication::kRequire;
    EXPECT_EQ(ParseTlsPeerAuthentication(c.text, &mode), c.ok) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
  }
}

TEST_F(TlsTest, ContextsThatCannotWorkAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    TlsContext::Role role;
    TlsOptions options;
    const char* reason;  // part of the error
  };
  // Each context that cannot work is refused at Create, and the error names the cause or the file
  // at fault.
  const Case cases[] = {
      {"server without certificate",
       TlsContext::Role::kServer,
       {"", "", File("ca.pem"), TlsPeerAuthentication::kRequire},
       "needs a certificate"},
      {"REQUIRE without CA file",
       TlsContext::Role::kServer,
       {File("server.pem"), File("server.key"), "", TlsPeerAuthentication::kRequire},
       "needs a file of trusted CA certificates"},
      {"key of another certificate",
       TlsContext::Role::kServer,
       {File("server.pem"), File("client.key"), File("ca.pem"), TlsPeerAuthentication::kRequire},
       "client.key"},
      {"missing certificate file",
       TlsContext::Role::kServer,
       {File("none.pem"), File("server.key"), File("ca.pem"), TlsPeerAuthentication::kRequire},
       "none.pem"},
      {"key without certificate",
       TlsContext::Role::kClient,
       {"", File("client.key"), File("ca.pem"), TlsPeerAuthentication::kRequire},
       "needs its private key"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(TlsContext::Create(c.role, c.options, &error), nullptr) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  // Contexts needing less are accepted: an IGNORE server, and an IGNORE client with no files at
  // all.
  std::string error;
  EXPECT_TRUE(
      TlsContext::Create(TlsContext::Role::kServer, Server(TlsPeerAuthentication::kIgnore), &error))
      << error;
  EXPECT_TRUE(TlsContext::Create(TlsContext::Role::kClient,
                                 {"", "", "", TlsPeerAuthentication::kIgnore}, &error))
      << error;
}

TEST_F(TlsTest, PeerAuthenticationDecidesWhichClientsComeIn) {
  struct Case {
    TlsPeerAuthentication mode;
    const char* client;  // certificate name, "" for none
    bool accepted;
    const char* reason;  // part of the server's reason when refused
  };
  // REQUIRE needs a client certificate that the CA signed. VERIFY lets in a client that sends no
  // certificate but checks any that is sent. IGNORE takes even a certificate the CA did not sign.
  const Case cases[] = {
      {TlsPeerAuthentication::kRequire, "client", true, ""},
      {TlsPeerAuthentication::kRequire, "", false, "peer did not return a certificate"},
      {TlsPeerAuthentication::kRequire, "stranger", false, "certificate verify failed"},
      {TlsPeerAuthentication::kVerify, "", true, ""},
      {TlsPeerAuthentication::kVerify, "stranger", false, "certificate verify failed"},
      {TlsPeerAuthentication::kIgnore, "stranger", true, ""},
  };
  for (const Case& c : cases) {
    const std::string label =
        std::string(TlsPeerAuthenticationName(c.mode)) + " with client '" + c.client + "'";
    Socket server, client;
    const Handshakes h = Connect(server, client, Make(TlsContext::Role::kServer, Server(c.mode)),
                                 Make(TlsContext::Role::kClient, Client(c.client)));
    EXPECT_EQ(h.server_ok, c.accepted) << label << ": " << h.server_reason;
    if (!c.accepted) {
      EXPECT_NE(h.server_reason.find(c.reason), std::string::npos)
          << label << ": " << h.server_reason;
      // A refused handshake leaves the server disconnected.
      EXPECT_FALSE(server.IsConnected()) << label;
    } else {
      EXPECT_TRUE(h.client_ok) << label << ": " << h.client_reason;
      // An accepted connection must use TLS 1.3 with an AES suite, going by the description the
      // server gives.
      EXPECT_NE(server.TlsDescription().find("TLSv1.3 TLS_AES_"), std::string::npos)
          << server.TlsDescription();
    }
  }
}

TEST_F(TlsTest, ClientRefusesAServerItsCasDidNotSign) {
  Socket server, client;
  // The server presents a certificate that ca.pem did not sign. It has no CA file and checks no
  // clients, so only the client can fail.
  const TlsOptions stranger{File("stranger.pem"), File("stranger.key"), "",
                            TlsPeerAuthentication::kIgnore};
  const Handshakes h = Connect(server, client, Make(TlsContext::Role::kServer, stranger),
                               Make(TlsContext::Role::kClient, Client("client")));
  EXPECT_FALSE(h.client_ok);
  EXPECT_NE(h.client_reason.find("certificate verify failed"), std::string::npos)
      << h.client_reason;
}

TEST_F(TlsTest, BytesCrossBothWaysThroughTheBufferAndTheEndIsSeen) {
  Socket server, client;
  Buffer buffer;  // the server side as the upper layer reads it
  const Handshakes h =
      Connect(buffer.GetSocket(), client, Make(TlsContext::Role::kServer, Server()),
              Make(TlsContext::Role::kClient, Client("client")));
  ASSERT_TRUE(h.server_ok && h.client_ok) << h.server_reason << " / " << h.client_reason;
  // More than a TLS record and more than a socket buffer, so that writes are
  // partial and reads come in many records.
  Bytes data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  // The client sends from its own thread while the Buffer reads, so the 300000 bytes can drain as
  // they are written.
  std::thread writer([&] { EXPECT_TRUE(client.SendBinary(data.data(), data.size())); });
  Bytes got(data.size());
  EXPECT_TRUE(buffer.Read(got.data(), got.size()));
  writer.join();
  EXPECT_EQ(got, data);

  buffer.Write(data.data(), 1000);
  // Flush runs in a thread, and the client reads in a loop because ReadBinary may return fewer
  // bytes than it was asked for.
  std::thread flusher([&] { EXPECT_TRUE(buffer.Flush()); });
  Bytes back(1000);
  size_t received = 0;
  while (received < back.size()) {
    const long n = client.ReadBinary(back.data() + received, back.size() - received);
    ASSERT_GT(n, 0);
    received += static_cast<size_t>(n);
  }
  flusher.join();
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));

  // Bytes sent in one record, read in two parts: the second part is held by
  // TLS, not by the descriptor, and a wait must still see it.
  const uint8_t two[2] = {7, 8};
  ASSERT_TRUE(client.SendBinary(two, 2));
  uint8_t one = 0;
  ASSERT_EQ(buffer.GetSocket().ReadBinary(&one, 1), 1);
  EXPECT_TRUE(buffer.GetSocket().HasBufferedBytes());
  // AwaitData reports kNone, meaning no end of stream, because the byte held by TLS counts as
  // data.
  EXPECT_EQ(buffer.GetSocket().AwaitData(), Socket::ReadEnd::kNone);
  ASSERT_EQ(buffer.GetSocket().ReadBinary(&one, 1), 1);
  EXPECT_EQ(one, 8);

  client.Close();  // sends the close notification
  // The close notification is reported as a peer close and disconnects the reading socket.
  EXPECT_EQ(buffer.GetSocket().AwaitData(), Socket::ReadEnd::kPeerClosed);
  EXPECT_FALSE(buffer.GetSocket().IsConnected());
}

TEST_F(TlsTest, HandshakeWithASilentPeerEndsAtTheDeadline) {
  SocketPair pair;  // end 0 is a peer that connects and says nothing
  Socket server;
  server.AdoptDataSocket(pair.Take(1));
  // The 120-second time-out would outlast the test, so the 300 ms deadline must end the handshake
  // first, with the reason "timed out".
  server.SetTimeOut(120);
  server.SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  std::string reason;
  EXPECT_FALSE(server.StartTls(Make(TlsContext::Role::kServer, Server()), &reason));
  EXPECT_EQ(reason, "timed out");
  EXPECT_FALSE(server.IsConnected());
}

TEST_F(TlsTest, CertificateValidityIsRead) {
  CertificateValidity validity;
  std::string error;
  // Reading works on an expired certificate; its dates are only reported, not judged.
  ASSERT_TRUE(ReadCertificateValidity(File("expired.pem"), &validity, &error)) << error;
  EXPECT_EQ(validity.subject, "/CN=expired");
  EXPECT_EQ(std::chrono::system_clock::to_time_t(validity.not_after), 1577923200);  // 2020-01-02
  // A key file holds no certificate, so reading fails with that reason.
  EXPECT_FALSE(ReadCertificateValidity(File("server.key"), &validity, &error));
  EXPECT_NE(error.find("no PEM certificate"), std::string::npos) << error;
}

}  // namespace
}  // namespace lumaxo
