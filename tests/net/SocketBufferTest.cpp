/*
 * Exercises Buffer, the byte-ordered staging layer over a Socket, and Socket itself. Buffer tests
 * adopt one end of a SocketPair and write through Write, Put32 and Flush, or read with Read,
 * Get16, Get32, ReadBlock and MoveIn, while the test drives the other end directly. Socket tests
 * cover listening, connecting and accepting, port resolution, and handing a data socket from a
 * listener to another Socket. They also cover the ways a connection ends: a read time-out, a peer
 * close, and a peer that stops reading. Log lines are matched exactly, including their order on
 * the time-out path.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/Buffer.h"
#include "net/Socket.h"
#include "tests/net/NetTestUtil.h"

namespace lumaxo {
namespace {

using testing_net::Bytes;
using testing_net::FreePort;
using testing_net::LogCapture;
using testing_net::SocketPair;

TEST(BufferTest, NumbersInBothByteOrders) {
  struct Case {
    int order;
    Bytes bytes;
  };
  // Order 1 puts the least significant byte first and order 2 the most significant. So 0x01020304
  // goes out as 4 3 2 1 or 1 2 3 4, and the bytes AB CD read back as 0xCDAB or 0xABCD.
  for (const Case& c : {Case{1, {4, 3, 2, 1}}, Case{2, {1, 2, 3, 4}}}) {
    SocketPair pair;
    Buffer buffer;
    buffer.GetSocket().AdoptDataSocket(pair.Take(1));
    buffer.SetOutOrder(c.order);
    buffer.SetInOrder(c.order);
    buffer.Put32(0x01020304);
    ASSERT_TRUE(buffer.Flush());
    EXPECT_EQ(pair.Receive(4), c.bytes);
    ASSERT_TRUE(pair.Send(c.bytes));
    EXPECT_EQ(buffer.Get32(), 0x01020304u);
    ASSERT_TRUE(pair.Send({0xAB, 0xCD}));
    EXPECT_EQ(buffer.Get16(), c.order == 1 ? 0xCDAB : 0xABCD);
  }
}

TEST(BufferTest, FlushSendsEverythingInOrder) {
  // One size under 32768 and one over twice that; the reader runs in its own thread so the larger
  // one can drain while Flush sends.
  for (size_t size : {size_t{32600}, size_t{70000}}) {
    SocketPair pair;
    Buffer buffer;
    buffer.GetSocket().AdoptDataSocket(pair.Take(1));
    Bytes data(size);
    // The i * 7 pattern makes dropped or reordered bytes show in the comparison.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7);
    buffer.Write(data.data(), data.size());
    // Write only queues the bytes, and OutgoingTotal counts them until Flush sends them and brings
    // it back to 0.
    EXPECT_EQ(buffer.OutgoingTotal(), size);
    Bytes got;
    std::thread reader([&] { got = pair.Receive(size); });
    EXPECT_TRUE(buffer.Flush());
    reader.join();
    EXPECT_EQ(got, data);
    EXPECT_EQ(buffer.OutgoingTotal(), 0u);
  }
}

TEST(BufferTest, ReadJoinsChunksAndTakesAtMostTheReceiveSizePerReceive) {
  SocketPair pair;
  Buffer buffer;
  buffer.GetSocket().AdoptDataSocket(pair.Take(1));
  std::thread writer([&] {
    pair.Send({1, 2, 3, 4, 5});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.Send({6, 7, 8, 9, 10});
  });
  uint8_t got[10];
  // Read must wait for the second send, 50 ms later, and join both chunks into one 10-byte result.
  ASSERT_TRUE(buffer.Read(got, 10));
  writer.join();
  EXPECT_EQ(Bytes(got, got + 10), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // 3000 bytes more than kReceiveSize are sent, yet a single ReadBlock takes no more than
  // kReceiveSize.
  ASSERT_TRUE(pair.Send(Bytes(Buffer::kReceiveSize + 3000, 9)));
  ASSERT_TRUE(buffer.ReadBlock());
  EXPECT_EQ(buffer.IncomingCount(), Buffer::kReceiveSize);
}

TEST(BufferTest, MoveOutOfMoreThanQueuedMovesNothing) {
  LogCapture log;
  Buffer from, to;
  const uint8_t bytes[3] = {1, 2, 3};
  from.Write(bytes, 3);
  // Asking for 4 of 3 queued bytes fails and leaves both buffers as they were; moving 2 of 3 then
  // succeeds and leaves 1.
  EXPECT_FALSE(from.MoveOut(to, 4));
  EXPECT_TRUE(log.Has("ERROR, Buffer::MoveOut, Outsize<Byte"));
  EXPECT_EQ(from.OutgoingTotal(), 3u);
  EXPECT_EQ(to.OutgoingTotal(), 0u);
  EXPECT_TRUE(from.MoveOut(to, 2));
  EXPECT_EQ(from.OutgoingTotal(), 1u);
  EXPECT_EQ(to.OutgoingTotal(), 2u);
}

TEST(BufferTest, MoveInGrowsOnlyWithReceivedBytes) {
  SocketPair pair;
  Buffer link, message;
  link.GetSocket().AdoptDataSocket(pair.Take(1));
  ASSERT_TRUE(pair.Send(Bytes(20, 5)));
  ::shutdown(pair.fd[0], SHUT_WR);
  LogCapture log;
  // Asking for 4 GB must fail on the closed connection after the 20 bytes. A
  // peer close is the caller's to report: no read failure lines here.
  EXPECT_FALSE(message.MoveIn(link, 0xFFFFFFFFu));
  // The 20 bytes that did arrive stay in message even though the move failed.
  EXPECT_EQ(message.IncomingCount(), 20u);
  EXPECT_TRUE(link.PeerClosed());
  EXPECT_FALSE(log.Has("ERROR"));
}

TEST(SocketTest, TimeOutAndPeerCloseEndTheConnection) {
  {
    LogCapture log;
    SocketPair pair;
    Buffer buffer;
    buffer.GetSocket().AdoptDataSocket(pair.Take(1));
    // With a 1-second time-out and nothing sent, Read fails and disconnects. The three log lines
    // must appear in order, from the socket up through ReadBlock to Read.
    buffer.GetSocket().SetTimeOut(1);
    uint8_t byte;
    EXPECT_FALSE(buffer.Read(&byte, 1));
    EXPECT_FALSE(buffer.GetSocket().IsConnected());
    const std::string text = log.Text();
    const size_t timeout = text.find("ERROR, Socket::ReadBinary, Timed out");
    const size_t block = text.find("ERROR, Buffer::ReadBlock, Error from ReadBinary()");
    const size_t read = text.find("ERROR, Buffer::Read, failed ReadBlock");
    ASSERT_NE(timeout, std::string::npos);
    ASSERT_NE(block, std::string::npos);
    ASSERT_NE(read, std::string::npos);
    EXPECT_LT(timeout, block);
    EXPECT_LT(block, read);
    // A later read fails at once.
    EXPECT_EQ(buffer.GetSocket().ReadBinary(&byte, 1), -1);
  }
  {
    LogCapture log;
    SocketPair pair;
    Socket socket;
    socket.AdoptDataSocket(pair.Take(1));
    ::close(pair.Take(0));
    uint8_t byte;
    // A peer close returns -1 just as a time-out does, but it is not logged as one.
    EXPECT_EQ(socket.ReadBinary(&byte, 1), -1);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_FALSE(log.Has("Timed out"));
  }
}

TEST(SocketTest, ListenConnectAcceptAndPortInUse) {
  LogCapture log(3);
  const std::string port = FreePort();
  Socket server;
  ASSERT_TRUE(server.Listen(port));
  // ListeningPort reports the bound port as a number, which must match the string the listener was
  // given.
  EXPECT_EQ(std::to_string(server.ListeningPort()), port);

  Socket busy;
  // A second listen on the same port fails at bind and keeps the system error in LastError.
  EXPECT_FALSE(busy.Listen(port));
  EXPECT_TRUE(log.Has("ERROR, could not bind socket"));
  EXPECT_NE(busy.LastError(), 0);

  // A host name and an address must both reach the loopback listener. Connect runs in a thread
  // because Accept blocks in this one.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    Socket client;
    std::thread connector([&] { EXPECT_TRUE(client.Connect(host, port)); });
    ASSERT_TRUE(server.Accept());
    connector.join();
    EXPECT_EQ(server.PeerAddress(), "127.0.0.1");
    const uint8_t hello[3] = {'h', 'i', '!'};
    ASSERT_TRUE(client.SendBinary(hello, 3));
    uint8_t got[3];
    EXPECT_EQ(server.ReadBinary(got, 3), 3);
    // Hand-over as the server thread does it.
    Socket child;
    // TakeDataSocket leaves the listener without a data connection, so it can accept the next
    // client while child owns this one.
    child.AdoptDataSocket(server.TakeDataSocket());
    EXPECT_FALSE(server.IsConnected());
    EXPECT_TRUE(child.IsConnected());
    EXPECT_EQ(child.PeerAddress(), "127.0.0.1");
  }
  EXPECT_TRUE(log.Has("INFO, Socket::Accept, remote IP: 127.0.0.1"));
  EXPECT_TRUE(log.Has(">> 68 69 21"));  // level 3 dumps what was sent
  EXPECT_TRUE(log.Has("<< 68 69 21"));

  Socket nowhere;
  EXPECT_FALSE(nowhere.Connect("127.0.0.1", FreePort()));
  EXPECT_TRUE(log.Has("ERROR, Connecting to Socket: 127.0.0.1:"));
}

TEST(SocketTest, PortsResolveByNumberOrServiceName) {
  Socket socket;
  // Ports may be numbers or service names; 0 and unknown names are refused.
  EXPECT_TRUE(socket.ResolvePort("104"));
  EXPECT_TRUE(socket.ResolvePort("http"));  // from the services database
  EXPECT_FALSE(socket.ResolvePort("0"));
  EXPECT_FALSE(socket.ResolvePort("no-such-service-here"));
  LogCapture log;
  EXPECT_FALSE(socket.Listen("no-such-service-here"));
  EXPECT_TRUE(log.Has("ERROR, could not resolve port"));
}

TEST(SocketTest, SendToClosedPeerFailsWithoutSignal) {
  LogCapture log;
  SocketPair pair;
  Socket socket;
  socket.AdoptDataSocket(pair.Take(1));
  ::close(pair.Take(0));
  Bytes data(100000, 1);
  // Without MSG_NOSIGNAL this would kill the test with SIGPIPE.
  EXPECT_FALSE(socket.SendBinary(data.data(), data.size()));
  EXPECT_TRUE(log.Has("ERROR, Socket::SendBinary, couldn't send: "));
}

TEST(SocketTest, PeerThatStopsReadingFailsTheSendAfterTheTimeOut) {
  LogCapture log;
  SocketPair pair;  // end 0 never reads
  Socket socket;
  socket.AdoptDataSocket(pair.Take(1));
  socket.SetTimeOut(1);
  Bytes data(16 << 20, 1);  // far more than the socket buffers hold
  EXPECT_FALSE(socket.SendBinary(data.data(), data.size()));
  // A send that times out disconnects the socket, just as a read time-out does.
  EXPECT_FALSE(socket.IsConnected());
  EXPECT_TRUE(log.Has("ERROR, Socket::SendBinary, couldn't send: 110"));
}

}  // namespace
}  // namespace lumaxo
