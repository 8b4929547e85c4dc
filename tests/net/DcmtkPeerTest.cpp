// This system against DCMTK: as requestor towards storescp, as acceptor for
// echoscu and storescu.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "net/CStore.h"
#include "net/EchoSCU.h"
#include "net/StoreSCU.h"
#include "tests/net/NetTestUtil.h"
#include "tests/support/PeerServers.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using testing_net::FreePort;
using testing_net::LogCapture;

// SOP class UID of the CT images built here; dcmdump names it CTImageStorage.
const char kCT[] = "1.2.840.10008.5.1.4.1.1.2";

// Keeps only the captured output of the command and drops its exit code.
std::string Output(const std::string& command) { return test_support::RunCommand(command).output; }

// A small 16-bit CT image.
void MakeCT(DcmObj& ct, const std::string& instance) {
  // A 128x128 unsigned image with 16 bits allocated and 12 stored. The low byte of each pixel
  // counts up and wraps at 256 while the high byte stays 0, so every value fits in 12 bits. The
  // pixel data is 32768 bytes.
  ct.SetTransferSyntax(kExplicitVRLittleEndian);
  ct.SetExplicitVR(true);
  ct.AddTag(DcmTag(0x0008, 0x0016, "UI", std::string(kCT)));
  ct.AddTag(DcmTag(0x0008, 0x0018, "UI", instance));
  ct.AddTag(DcmTag(0x0008, 0x0060, "CS", std::string("CT")));
  ct.AddTag(DcmTag(0x0010, 0x0010, "PN", std::string("NETWORK^TEST")));
  ct.AddTag(DcmTag(0x0010, 0x0020, "LO", std::string("NET-0001")));
  ct.AddTag(DcmTag(0x0020, 0x000D, "UI", std::string("1.2.826.0.1.3680043.2.4471.77.1")));
  ct.AddTag(DcmTag(0x0020, 0x000E, "UI", std::string("1.2.826.0.1.3680043.2.4471.77.2")));
  ct.AddTag(DcmTag(0x0028, 0x0002, "US", uint16_t{1}));
  ct.AddTag(DcmTag(0x0028, 0x0004, "CS", std::string("MONOCHROME2")));
  ct.AddTag(DcmTag(0x0028, 0x0010, "US", uint16_t{128}));
  ct.AddTag(DcmTag(0x0028, 0x0011, "US", uint16_t{128}));
  ct.AddTag(DcmTag(0x0028, 0x0100, "US", uint16_t{16}));
  ct.AddTag(DcmTag(0x0028, 0x0101, "US", uint16_t{12}));
  ct.AddTag(DcmTag(0x0028, 0x0102, "US", uint16_t{11}));
  ct.AddTag(DcmTag(0x0028, 0x0103, "US", uint16_t{0}));
  std::vector<uint8_t> pixels(128 * 128 * 2);
  for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<uint8_t>(i / 2);
  ct.AddTag(DcmTag(0x7FE0, 0x0010, "OW", static_cast<int32_t>(pixels.size()), pixels.data()));
}

class DcmtkPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // temp_ is declared before storescp_, and members are destroyed in reverse order, so the server
  // stops before the folder is removed.
  test_support::TempFolder temp_{"lumaxo_dcmtk_"};
  fs::path dir_ = temp_.Path();
  test_support::PeerProcess storescp_;  // stopped (SIGTERM) before the folder goes

  // storescp on a port of its own, once it accepts connections; "-1" when it did not come up.
  std::string StartStorescp() {
    // StartServer calls the lambda with the port to put on storescp's command line; -od sends each
    // received file into dir_.
    return std::to_string(storescp_.StartServer([&](int port) {
      return std::vector<std::string>{"storescp", "-od",      dir_.string(),
                                      "-aet",     "STORESCP", std::to_string(port)};
    }));
  }
};

TEST_F(DcmtkPeerTest, EchoScuVerifiesStorescp) {
  const std::string port = StartStorescp();
  ASSERT_NE(port, "-1");
  LogCapture log;
  // A working echo logs nothing at the default level.
  EXPECT_TRUE(EchoSCU("LUMAXO", "STORESCP", "127.0.0.1", port, 10)) << log.Text();
  EXPECT_EQ(log.Text(), "");
  // FreePort gives a port nobody listens on, so opening the association fails with a timeout of 2
  // and is logged.
  EXPECT_FALSE(EchoSCU("LUMAXO", "STORESCP", "127.0.0.1", FreePort(), 2));
  EXPECT_TRUE(log.Has("ERROR, EchoSCU, OpenAssoc failed"));
}

TEST_F(DcmtkPeerTest, StoresCTImageOnStorescp) {
  const std::string port = StartStorescp();
  ASSERT_NE(port, "-1");

  LogCapture log(1);
  PDU_Service pdu;
  // The association proposes only the CT class, in explicit VR little endian.
  ASSERT_TRUE(OpenAssociation(pdu, "LUMAXO", "STORESCP", "127.0.0.1", port, kCT,
                              kExplicitVRLittleEndian, 10));
  const std::string instance = "1.2.826.0.1.3680043.2.4471.77.3";
  DcmObj ct;
  MakeCT(ct, instance);
  ASSERT_EQ(StoreSCU(pdu, ct, kCT), StoreResult::kSent);
  // ReadRSP returns the peer's status, 0 for success.
  EXPECT_EQ(CStore::ReadRSP(pdu), 0);
  EXPECT_TRUE(pdu.CloseAssociation());
  EXPECT_FALSE(pdu.IsConnected());
  EXPECT_FALSE(log.Has("ERROR")) << log.Text();

  fs::path stored;
  test_support::WaitFor(
      [&] {
        // storescp names the file itself, so the loop takes whichever entry the folder holds;
        // WaitFor polls until one appears or 30 seconds pass.
        for (const auto& entry : fs::directory_iterator(dir_)) stored = entry.path();
        return !stored.empty();
      },
      std::chrono::seconds(30));
  ASSERT_FALSE(stored.empty());
  const std::string dump = Output("dcmdump " + stored.string());
  for (const std::string& expected :
       {std::string("(0008,0018) UI [") + instance, std::string("(0010,0010) PN [NETWORK^TEST]"),
        std::string("(0010,0020) LO [NET-0001]"), std::string("(0028,0010) US 128"),
        std::string("(0008,0016) UI =CTImageStorage"), std::string("(7fe0,0010) OW")}) {
    EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
  }
}

// A tiny acceptor on a loopback port serving `count` associations.
class TinyScp {
 public:
  // The listener opens in the constructor. The thread then accepts up to count connections one
  // after another, serves each on its own PDU_Service and adds ServeAssociation's result to
  // answered_.
  explicit TinyScp(int count) : port_(FreePort()) {
    listening_ = listener_.Listen(port_);
    thread_ = std::thread([this, count] {
      // listening_ is set before the thread starts, so a failed Listen ends the loop at once.
      for (int i = 0; i < count && listening_; ++i) {
        if (!listener_.Accept()) return;
        PDU_Service pdu;
        pdu.Link().GetSocket().AdoptDataSocket(listener_.TakeDataSocket());
        pdu.Link().GetSocket().SetTimeOut(10);
        answered_ += testing_net::ServeAssociation(pdu);
      }
    });
  }
  ~TinyScp() {
    // Wake an accept still waiting for a peer that never came.
    for (int i = 0; i < 2 && listening_; ++i) {
      Socket wake;
      wake.Connect("127.0.0.1", port_);
    }
    thread_.join();
  }
  const std::string& Port() const { return port_; }
  bool Listening() const { return listening_; }
  int Answered() const { return answered_; }

 private:
  Socket listener_;
  std::string port_;
  bool listening_ = false;
  // Atomic because the serving thread adds to it while the test thread polls Answered.
  std::atomic<int> answered_{0};
  std::thread thread_;
};

TEST_F(DcmtkPeerTest, EchoscuAndStorescuAgainstOwnAcceptor) {
  DcmObj ct;
  MakeCT(ct, "1.2.826.0.1.3680043.2.4471.77.4");
  // The file is saved in implicit VR little endian for storescu to send.
  ct.SetTransferSyntax(kImplicitVRLittleEndian);
  ct.SetExplicitVR(false);
  const std::string file = (dir_ / "ct.dcm").string();
  ASSERT_TRUE(ct.SaveFile(file, kCT, "1.2.826.0.1.3680043.2.4471.77.4"));

  LogCapture log;
  {
    // Scoped so that the destructor wakes and joins the serving thread before the log is checked.
    TinyScp scp(2);
    ASSERT_TRUE(scp.Listening());
    const test_support::CommandResult echo =
        test_support::RunPeerCommand("echoscu -aec LUMAXO 127.0.0.1 " + scp.Port());
    EXPECT_EQ(echo.exit_code, 0) << echo.output;
    const test_support::CommandResult store =
        test_support::RunPeerCommand("storescu -aec LUMAXO 127.0.0.1 " + scp.Port() + " " + file);
    EXPECT_EQ(store.exit_code, 0) << store.output;
    // Both tools release; the acceptor has answered one echo and one store.
    test_support::WaitFor([&] { return scp.Answered() >= 2; }, std::chrono::seconds(30),
                          std::chrono::milliseconds(10));
    // Exactly two, so no third association was served.
    EXPECT_EQ(scp.Answered(), 2);
  }
  EXPECT_FALSE(log.Has("ERROR")) << log.Text();
}

}  // namespace
}  // namespace lumaxo
