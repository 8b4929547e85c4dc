// Feeds arbitrary bytes, as a peer would send them, to the acceptor side of an
// association: the A-ASSOCIATE-RQ reader, then PDU_Service::Read and the DIMSE
// readers and writers for whatever follows. The bytes arrive through a socket
// pair whose sending end is closed after them, so every input ends like a peer
// that hangs up.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "net/PDU_Service.h"
#include "platform/Log.h"
#include "tests/net/NetTestUtil.h"

using lumaxo::testing_net::SocketPair;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Level 2 runs the field and data set dumps as well; with no log file the
  // lines are formatted and dropped.
  static const bool configured = [] {
    lumaxo::CloseLog();
    lumaxo::SetLogLevel(2);
    return true;
  }();
  (void)configured;
  // The socket pair buffers this much without a reader.
  if (size > 128 * 1024) size = 128 * 1024;

  SocketPair pair;
  int big = 1 << 20;
  ::setsockopt(pair.fd[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(pair.fd[0], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(pair.fd[0], SHUT_WR);
  // Whatever the acceptor answers is read and dropped so that it never blocks.
  const int peer = pair.fd[0];
  std::thread drain([peer] {
    uint8_t sink[4096];
    while (::recv(peer, sink, sizeof sink, 0) > 0) {
    }
  });
  {
    lumaxo::PDU_Service pdu;
    pdu.Link().GetSocket().AdoptDataSocket(pair.Take(1));
    pdu.Link().GetSocket().SetTimeOut(1);
    pdu.SetDump(true);
    lumaxo::testing_net::ServeAssociation(pdu);
  }  // closes the acceptor's end, which ends the drain
  drain.join();
  return 0;
}
