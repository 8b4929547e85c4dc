// The real lumaxod under a low descriptor limit (soft and hard, set before it
// starts): peers that hold every association and descriptor it has, or open
// short associations as fast as they can, must never stop it from serving once
// they are gone. Each case ends with a C-ECHO by echoscu and a film printed by
// dcmprscu.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/Socket.h"
#include "scp/Admission.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::LumaxodProcess;
using test_support::RunPeerCommand;
using test_support::WaitFor;
using testing_scu::MiniPrintScu;

constexpr long kDescriptors = 256;

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

int FilmFiles(const fs::path& folder) {
  int count = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder / "filmbox", error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    count += it->path().extension() == ".pdf" ? 1 : 0;
  }
  return count;
}

class DescriptorLimitEndToEndTest : public ::testing::Test {
 protected:
  // The service with the descriptor limit and `settings` added to [LUMAXO];
  // a dcmprscu job prepared for it.
  void StartService(const std::string& settings = "") {
    test_support::LumaxodSetup setup;
    setup.rules = "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n";
    // Every peer here is 127.0.0.1: its share per address must not be what
    // refuses them before the descriptor limit does.
    setup.ini = "[LUMAXO]\nLogLevel=0\nMaxAssociationsPerAddress=100000\n" + settings;
    setup.descriptor_limit = kDescriptors;
    service_ = LumaxodProcess::StartWith(setup);
    ASSERT_TRUE(service_->Ready()) << service_->Stderr() << service_->Log();
    port_ = service_->Port();
    const std::string limits =
        test_support::ReadFile("/proc/" + std::to_string(service_->Pid()) + "/limits");
    ASSERT_NE(limits.find("Max open files            256                  256"), std::string::npos)
        << limits;

    test_support::CtImage ct;
    ct.uid_root = "1.2.826.0.1.3680043.2.4471.77";
    ct.patient_id = "P1";
    const fs::path image = service_->Folder().parent_path() / "ct.dcm";
    ASSERT_TRUE(test_support::WriteCtImage(image, ct));
    job_ = test_support::PrepareDcmtkPrint(service_->Folder().parent_path() / "dcmtk", "PDF", port_,
                                           "DisplayFormat = 1,1\nFilmSizeID = 14INX17IN\n",
                                           image.string());
    ASSERT_FALSE(job_.job.empty()) << job_.prepared.output;
  }

  void TearDown() override {
    if (service_) service_->Stop(SIGTERM);
  }

  bool Running() { return service_->WaitExit(0ms) == -1; }

  // A C-ECHO and a printed film, tried until both work: what the peers left
  // may take the service a moment to close.
  void ExpectEchoAndPrint() {
    std::string output;
    const bool served = WaitFor(
        [&] {
          const auto echo = RunPeerCommand("echoscu -aec PDF 127.0.0.1 " + std::to_string(port_));
          output = echo.output;
          if (echo.exit_code != 0) return false;
          const int films = FilmFiles(service_->Folder());
          const auto print =
              RunPeerCommand("dcmprscu -c " + job_.config + " --printer LUMAXO " + job_.job);
          output = print.output;
          return print.exit_code == 0 &&
                 WaitFor([&] { return FilmFiles(service_->Folder()) > films; }, 5s);
        },
        60s, 500ms);
    EXPECT_TRUE(served) << output << service_->Log();
  }

  std::unique_ptr<LumaxodProcess> service_;
  int port_ = 0;
  test_support::DcmtkPrintJob job_;
};

// With the default limit the service rejects associations beyond it, and
// closes silent connections beyond its spare threads, long before it runs out
// of descriptors.
TEST_F(DescriptorLimitEndToEndTest, DefaultLimitRejectsBeyondItInsteadOfFailing) {
  StartService();
  const int limit = Admission::DefaultMaxAssociations(kDescriptors);
  std::vector<std::unique_ptr<MiniPrintScu>> idle;
  for (int i = 0; i < limit; ++i) {
    idle.push_back(std::make_unique<MiniPrintScu>());
    ASSERT_TRUE(idle.back()->Open(port_, "PDF")) << i << service_->Log();
  }
  for (int i = 0; i < 3; ++i) {
    MiniPrintScu beyond;
    EXPECT_FALSE(beyond.Open(port_, "PDF", testing_scu::kGreyMeta, "BEYOND"));
    EXPECT_EQ(beyond.Pdu().AssocRJ().Result(), 2);  // rejected-transient
    EXPECT_EQ(beyond.Pdu().AssocRJ().Reason(), 2);  // local limit exceeded
  }
  // Connections that never ask for an association fill the spare threads; past
  // them the service closes new ones at once.
  std::vector<std::unique_ptr<Socket>> silent;
  int closed = 0;
  for (int i = 0; i < 80; ++i) {
    auto socket = std::make_unique<Socket>();
    // Closed at once, the connection may be reset before the connect here ends.
    if (!socket->Connect("127.0.0.1", std::to_string(port_))) {
      ++closed;
      continue;
    }
    silent.push_back(std::move(socket));
  }
  ASSERT_FALSE(silent.empty());
  if (closed == 0) {
    EXPECT_TRUE(silent.back()->AwaitPeerClose(20s));
  }
  EXPECT_TRUE(Running());

  silent.clear();
  for (auto& scu : idle) scu->Release();
  idle.clear();
  ExpectEchoAndPrint();
  const std::string log = service_->Log();
  EXPECT_EQ(CountOf(log, "cannot accept connections"), 0u) << log;
  EXPECT_GE(CountOf(log, "rejected: " + std::to_string(limit) + " associations"), 3u) << log;
  // One line per episode, not per connection closed; a rejected peer's thread
  // still ending may split the episode.
  const size_t episodes = CountOf(log, "new connections are closed at once");
  EXPECT_GE(episodes, 1u) << log;
  EXPECT_LE(episodes, 4u) << log;
}

// With a limit above what the descriptors allow, idle associations use up every
// descriptor: new connections are refused while they last, the listener stays,
// and once they are gone the service serves again.
TEST_F(DescriptorLimitEndToEndTest, ExhaustedDescriptorsRefuseUntilFreed) {
  StartService("MaxAssociations=1000\n");
  std::vector<std::unique_ptr<MiniPrintScu>> idle;
  int refused = 0;
  for (int i = 0; i < 2 * kDescriptors && refused < 5; ++i) {
    auto scu = std::make_unique<MiniPrintScu>();
    if (scu->Open(port_, "PDF")) {
      idle.push_back(std::move(scu));
    } else {
      ++refused;
    }
  }
  EXPECT_EQ(refused, 5);
  EXPECT_LT(idle.size(), static_cast<size_t>(kDescriptors));
  EXPECT_TRUE(Running());

  for (auto& scu : idle) scu->Release();
  idle.clear();
  ExpectEchoAndPrint();
  const std::string log = service_->Log();
  EXPECT_GE(CountOf(log, "cannot accept connections"), 1u) << log;
  EXPECT_LE(CountOf(log, "ERROR"), 5u) << log;
}

// One peer opening and releasing associations as fast as it can for 10 s: the
// service keeps up with descriptors to spare, and says nothing per association
// beyond its usual lines.
TEST_F(DescriptorLimitEndToEndTest, BurstOfShortAssociations) {
  StartService();
  int accepted = 0;
  int failed = 0;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    MiniPrintScu scu;
    if (scu.Open(port_, "PDF")) {
      ++accepted;
      scu.Release();
    } else {
      ++failed;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_TRUE(Running());
  ExpectEchoAndPrint();
  const std::string log = service_->Log();
  EXPECT_EQ(CountOf(log, "cannot accept connections"), 0u) << log;
  EXPECT_LE(CountOf(log, "ERROR") + CountOf(log, "WARNING"), 5u)
      << accepted << " accepted, " << failed << " failed\n"
      << log;
}

}  // namespace
}  // namespace lumaxo
