#include <gtest/gtest.h>

#include <string>

#include "net/Socket.h"
#include "scp/ServerThread.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

std::string FreePort() { return std::to_string(test_support::FreeLoopbackPort()); }

bool CanConnect(uint16_t port) {
  Socket socket;
  return socket.Connect("127.0.0.1", std::to_string(port));
}

TEST(ServerThreadTest, ListensUntilWokenAtStopThenThePortIsClosed) {
  const std::string port_text = FreePort();
  auto server = ServerThread::Start(port_text);
  const uint16_t port = server->WaitListening();
  ASSERT_EQ(std::to_string(port), port_text);
  EXPECT_TRUE(CanConnect(port));
  server->TerminateAndWake(port_text);
  ASSERT_TRUE(server->WaitEnded(5000));
  EXPECT_FALSE(CanConnect(port));
}

TEST(ServerThreadTest, PortThatCannotBeOpenedEndsTheThread) {
  const std::string port_text = FreePort();
  auto first = ServerThread::Start(port_text);
  const uint16_t port = first->WaitListening();
  ASSERT_NE(port, 0);
  auto second = ServerThread::Start(std::to_string(port));
  EXPECT_EQ(second->WaitListening(), 0);
  EXPECT_TRUE(second->WaitEnded(5000));
  first->TerminateAndWake(port_text);
  EXPECT_TRUE(first->WaitEnded(5000));
}

}  // namespace
}  // namespace lumaxo
