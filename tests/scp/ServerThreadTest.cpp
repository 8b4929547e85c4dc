#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/Socket.h"
#include "scp/ServerThread.h"

namespace lumaxo {
namespace {

std::string FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return std::to_string(ntohs(address.sin_port));
}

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
