// The peer side of a fuzzed association: the input bytes are sent through a
// socket pair whose sending end is then closed, so every input ends like a
// peer that hangs up, and whatever the other end answers is read and dropped
// so that it never blocks. Header only: every .cpp here is a fuzz program.
#ifndef LUMAXO_TESTS_FUZZ_FUZZPEER_H_
#define LUMAXO_TESTS_FUZZ_FUZZPEER_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "tests/net/NetTestUtil.h"

namespace lumaxo {
namespace fuzzing {

class FuzzPeer {
 public:
  // Sends `size` bytes of `data`; the socket pair buffers up to about 1 MB.
  FuzzPeer(const uint8_t* data, size_t size) {
    int big = 1 << 20;
    ::setsockopt(pair_.fd[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(pair_.fd[0], data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(pair_.fd[0], SHUT_WR);
    const int peer = pair_.fd[0];
    drain_ = std::thread([peer] {
      uint8_t sink[4096];
      while (::recv(peer, sink, sizeof sink, 0) > 0) {
      }
    });
  }
  // The drain ends once the other end is closed: close it before this ends.
  ~FuzzPeer() { drain_.join(); }
  FuzzPeer(const FuzzPeer&) = delete;
  FuzzPeer& operator=(const FuzzPeer&) = delete;

  // The end the code under test reads from; the caller owns it.
  int TakeOtherEnd() { return pair_.Take(1); }

 private:
  testing_net::SocketPair pair_;
  std::thread drain_;
};

}  // namespace fuzzing
}  // namespace lumaxo

#endif  // LUMAXO_TESTS_FUZZ_FUZZPEER_H_
