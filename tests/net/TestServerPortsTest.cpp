// The ports the tests give their servers: a port found free must still be
// free when the server binds it, on a machine whose other programs open
// connections all the time and run other tests beside these.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "net/Socket.h"
#include "tests/support/PeerServers.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

// Outgoing connections take their ports from the ephemeral range; a port
// outside it is taken by none of them. Other test processes are kept off by
// the lock this one holds, and every port of a process is a new one.
TEST(TestServerPortsTest, PortsAreOutsideTheEphemeralRangeNewAndLockedAgainstOtherProcesses) {
  int low = 0;
  int high = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  ASSERT_GT(high, low);
  std::set<int> seen;
  for (int i = 0; i < 5; ++i) {
    const int port = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(port < low || port > high) << port;
    EXPECT_TRUE(seen.insert(port).second) << port << " twice";
    const test_support::CommandResult other = test_support::RunCommand(
        "flock -n /tmp/lumaxo-test-ports/" + std::to_string(port) + " true && echo taken");
    EXPECT_EQ(other.output, "") << port << " is not kept from other processes";
    Socket listener;
    EXPECT_TRUE(listener.Listen(std::to_string(port))) << port;
  }
}

// A peer that ends before it listens (its port was taken meanwhile) is started
// again on another port; a peer that listens is used as it is.
TEST(TestServerPortsTest, APeerThatEndsBeforeListeningIsStartedAgainOnAnotherPort) {
  std::vector<int> ports;
  test_support::PeerProcess peer;
  const int port = peer.StartServer([&](int free) -> std::vector<std::string> {
    ports.push_back(free);
    if (ports.size() == 1) return {"sh", "-c", "exit 1"};
    return {"storescp", std::to_string(free)};
  });
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_EQ(port, ports[1]);
  EXPECT_TRUE(peer.Running());
  EXPECT_TRUE(test_support::LoopbackPortAccepts(port));
}

}  // namespace
}  // namespace lumaxo
