#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/ListenerLimits.h"
#include "net/Socket.h"
#include "platform/BlockCache.h"
#include "platform/PortNumber.h"
#include "scp/Admission.h"
#include "scp/AssociationSettings.h"
#include "scp/ServerThread.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;
using test_support::WaitFor;
using testing_scu::MiniPrintScu;

std::string FreePort() { return std::to_string(test_support::FreeLoopbackPort()); }

bool CanConnect(uint16_t port) {
  Socket socket;
  return socket.Connect("127.0.0.1", std::to_string(port));
}

bool AllAssociationThreadsEnded(const Admission& admission, std::chrono::milliseconds limit) {
  return WaitFor([&] { return admission.Connections() == 0; }, limit, 10ms);
}

// What the associations are handed: the read time-out and the wait for the
// peer's close after a release as given, no configuration.
AssociationSettings SettingsWith(uint32_t read_timeout_seconds,
                                 std::chrono::milliseconds end_wait = 5000ms) {
  AssociationSettings settings;
  settings.read_timeout_seconds = read_timeout_seconds;
  settings.end_wait = end_wait;
  return settings;
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// A server thread on a free port, with `admission` (null: a policy of its own),
// handing its associations `settings`; stopped at the end of the test.
class RunningServer {
 public:
  // A free port can be taken by a test running beside this one before the
  // server binds it; another is tried then.
  explicit RunningServer(AssociationSettings settings = {},
                         std::shared_ptr<Admission> admission = nullptr) {
    if (admission) admission_ = std::move(admission);
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      if (server_) server_->WaitEnded(5000);
      port_text_ = FreePort();
      server_ = ServerThread::Start(port_text_, settings, admission_);
      port_ = server_->WaitListening();
    }
  }
  ~RunningServer() {
    server_->TerminateAndWake(port_text_);
    server_->WaitEnded(5000);
    AllAssociationThreadsEnded(*admission_, 10s);
  }
  int Port() const { return port_; }
  ServerThread& Thread() { return *server_; }
  Admission& Policy() { return *admission_; }
  const std::shared_ptr<Admission>& SharedPolicy() const { return admission_; }

 private:
  std::shared_ptr<Admission> admission_ = std::make_shared<Admission>();
  std::string port_text_;
  std::shared_ptr<ServerThread> server_;
  int port_ = 0;
};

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

TEST(ServerThreadTest, DefaultAssociationLimitFollowsTheDescriptorLimit) {
  EXPECT_EQ(Admission::DefaultMaxAssociations(1024), 448);
  EXPECT_EQ(Admission::DefaultMaxAssociations(100), 1);
  EXPECT_EQ(Admission::DefaultMaxAssociations(1L << 20), 2000);
  // Started, the soft descriptor limit is the hard one.
  RunningServer server;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

// Harmless peers: a port probe, a silent connection and an idle association
// are no errors.
TEST(ServerThreadTest, ProbesAndIdlePeersLogNoError) {
  LogCapture log(1);
  RunningServer server(SettingsWith(1));
  {
    Socket probe;
    ASSERT_TRUE(probe.Connect("127.0.0.1", std::to_string(server.Port())));
  }
  ASSERT_TRUE(AllAssociationThreadsEnded(server.Policy(), 10s));
  {
    Socket silent;
    ASSERT_TRUE(silent.Connect("127.0.0.1", std::to_string(server.Port())));
    EXPECT_TRUE(WaitFor([&] { return log.Has("no association request"); }, 10s));
  }
  {
    MiniPrintScu idle;
    ASSERT_TRUE(idle.Open(server.Port(), "PDF"));
    EXPECT_TRUE(AllAssociationThreadsEnded(server.Policy(), 10s));
  }
  EXPECT_EQ(log.CountOf("closed the connection before an association request"), 1u);
  EXPECT_TRUE(
      log.Has("WARNING, ChildThread::Execute, no association request from 127.0.0.1 "
              "within 1 s"));
  EXPECT_TRUE(
      log.Has("WARNING, ChildThread::Execute, association with MINISCU at 127.0.0.1 "
              "ended without a release (nothing received for 1 s)"));
  EXPECT_EQ(log.CountOf("ERROR"), 0u) << log.Text();
}

TEST(ServerThreadTest, PeerThatClosesAfterTheReleaseFreesItsThreadAtOnce) {
  // The wait for the peer's close is made far longer than the bound below, so
  // that a thread which sits it out fails however slow the machine is.
  RunningServer server(SettingsWith(120, 60s));
  MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(server.Port(), "PDF"));
  const auto released = std::chrono::steady_clock::now();
  scu.Release();  // A-RELEASE-RQ, A-RELEASE-RP, then the connection is closed
  ASSERT_TRUE(AllAssociationThreadsEnded(server.Policy(), 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - released, 20s);
}

// Memory freed while associations run stays cached for the next film; soon
// after the last association has ended it goes back to the system, but for
// the latest film's worth (at most kMaxWarmBytes), kept for a lone next job.
TEST(ServerThreadTest, CachedMemoryIsReleasedOnceTheServiceIsIdle) {
  RunningServer server;
  MiniPrintScu held;
  ASSERT_TRUE(held.Open(server.Port(), "PDF"));
  const size_t page_bytes = size_t{4} << 20;
  {
    // Pages of films printed at the same time, freed, beyond what is kept.
    std::vector<Block> pages;
    for (size_t total = 0; total <= kMaxWarmBytes; total += page_bytes)
      pages.emplace_back(page_bytes);
  }
  MiniPrintScu other;
  ASSERT_TRUE(other.Open(server.Port(), "PDF"));
  other.Release();
  ASSERT_TRUE(WaitFor([&] { return server.Policy().Connections() == 1; }, 10s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_GT(CachedBlockBytes(), kMaxWarmBytes);
  held.Release();
  EXPECT_TRUE(WaitFor([] { return CachedBlockBytes() <= kMaxWarmBytes; }, 10s));
  EXPECT_GE(CachedBlockBytes(), page_bytes);
  ReleaseCachedBlocks();
}

TEST(ServerThreadTest, AssociationsBeyondTheLimitAreRejectedTransient) {
  LogCapture log(0);
  RunningServer server;
  server.Policy().Apply(ListenerLimits{2, 0, 0});
  std::vector<std::unique_ptr<MiniPrintScu>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<MiniPrintScu>());
    ASSERT_TRUE(held.back()->Open(server.Port(), "PDF"));
  }
  MiniPrintScu beyond;
  EXPECT_FALSE(beyond.Open(server.Port(), "PDF", testing_scu::kGreyMeta, "BEYOND"));
  EXPECT_EQ(beyond.Pdu().AssocRJ().Result(), 2);  // rejected-transient
  EXPECT_EQ(beyond.Pdu().AssocRJ().Source(), 3);  // service provider (presentation)
  EXPECT_EQ(beyond.Pdu().AssocRJ().Reason(), 2);  // local limit exceeded
  EXPECT_TRUE(
      WaitFor([&] { return log.Has("association from BEYOND at 127.0.0.1 rejected: 2"); }, 10s));
  // One line of the service's (the requestor's own line, in this process too,
  // gives the reject in words).
  EXPECT_EQ(log.CountOf(" rejected: "), 1u);
  EXPECT_TRUE(
      log.Has("rejected-transient by the service provider (presentation): local limit "
              "exceeded (result 2, source 3, reason 2)"));

  held[0]->Release();
  ASSERT_TRUE(WaitFor([&] { return server.Policy().AssociationCount() < 2; }, 10s));
  MiniPrintScu later;
  EXPECT_TRUE(later.Open(server.Port(), "PDF"));
  later.Release();
  held[1]->Release();
}

// Listeners that share a policy (the plain and the DICOM TLS port of one
// service) share its limit: an association held on one counts on the other.
TEST(ServerThreadTest, ListenersSharingAnAdmissionShareItsLimit) {
  LogCapture log(0);
  RunningServer first;
  RunningServer second({}, first.SharedPolicy());
  first.Policy().Apply(ListenerLimits{1, 0, 0});
  MiniPrintScu held;
  ASSERT_TRUE(held.Open(first.Port(), "PDF"));
  MiniPrintScu beyond;
  EXPECT_FALSE(beyond.Open(second.Port(), "PDF", testing_scu::kGreyMeta, "BEYOND"));
  EXPECT_TRUE(WaitFor(
      [&] { return log.Has("at 127.0.0.1 rejected: 1 associations are served at once"); }, 10s));
  held.Release();
  ASSERT_TRUE(WaitFor([&] { return second.Policy().AssociationCount() == 0; }, 10s));
  MiniPrintScu later;
  EXPECT_TRUE(later.Open(second.Port(), "PDF"));
  later.Release();
}

// A peer that resets the connection in the middle of an image box's pixels:
// the request is not handled and not answered, and one line says why.
TEST(ServerThreadTest, ResetInsideAnImageBoxSetEndsTheAssociationUnhandled) {
  using namespace command;
  LogCapture log(1);
  RunningServer server;
  MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(server.Port(), "PDF"));
  ASSERT_TRUE(scu.SendCommand(kNSetRQ, testing_scu::kGreyImageBox, "1.2.3.4", true));
  // A P-DATA-TF announcing a 100000-byte PDV of which 1000 bytes come.
  Buffer& link = scu.Pdu().Link();
  link.Put8(0x04);
  link.Put8(0);
  link.Put32(100006);
  link.Put32(100002);
  link.Put8(scu.Pdu().PData().PresentationContextID());
  link.Put8(0x02);
  const std::vector<uint8_t> part(1000, 0x11);
  link.Write(part.data(), part.size());
  ASSERT_TRUE(link.Flush());
  std::this_thread::sleep_for(100ms);
  link.GetSocket().Close();  // linger 0: a reset
  ASSERT_TRUE(AllAssociationThreadsEnded(server.Policy(), 10s));
  const std::string text = log.Text();
  const size_t set = text.find("N-SET: ");
  ASSERT_NE(set, std::string::npos) << text;
  const std::string after = text.substr(set);
  EXPECT_EQ(log.CountOf("ERROR"), 1u) << text;
  EXPECT_NE(after.find("ERROR, ChildThread::Execute, N-SET data set from MINISCU at 127.0.0.1 "
                       "lost with the connection (closed by the peer)"),
            std::string::npos)
      << text;
  EXPECT_EQ(after.find("Successful"), std::string::npos) << text;
  EXPECT_EQ(after.find("RSP Write"), std::string::npos) << text;
}

// An association request the service will not hold: too long to read, or
// with more presentation contexts than the protocol's IDs allow. Each is
// rejected (permanent) with one line, and a proper request is served after.
TEST(ServerThreadTest, OversizedAssociationRequestsAreRejectedWithOneLine) {
  LogCapture log(0);
  RunningServer server;
  {  // A header announcing 200 MB, followed by a little of it.
    Socket raw;
    ASSERT_TRUE(raw.Connect("127.0.0.1", std::to_string(server.Port())));
    std::vector<uint8_t> request(74 + 4096, 0x20);
    request[0] = 0x01;
    request[1] = 0;
    const uint32_t length = 200u << 20;
    for (int i = 0; i < 4; ++i) request[2 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    ASSERT_EQ(::send(raw.DataDescriptor(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    uint8_t answer[10] = {};
    ASSERT_EQ(::recv(raw.DataDescriptor(), answer, sizeof answer, MSG_WAITALL), 10);
    EXPECT_EQ(answer[0], 0x03);  // A-ASSOCIATE-RJ
    EXPECT_EQ(answer[7], 1);     // rejected-permanent
  }
  for (const size_t contexts : {size_t{128}, size_t{129}, size_t{1000}}) {
    PDU_Service pdu;
    AAssociateRQ& rq = pdu.AssocRQ();
    rq.SetCallingApTitle("MANY");
    rq.SetCalledApTitle("PDF");
    rq.SetApplicationContext(AAssociatePDU::kApplicationContext);
    for (size_t i = 0; i < contexts; ++i) {
      PresentationContext item;
      item.SetID(static_cast<uint8_t>(2 * i + 1));
      item.SetAbstractSyntax(testing_scu::kGreyMeta);
      item.AddTransferSyntax("1.2.840.10008.1.2");
      rq.AddPresentationContext(item);
    }
    pdu.Link().GetSocket().SetTimeOut(10);
    EXPECT_EQ(pdu.Connect("127.0.0.1", std::to_string(server.Port())), contexts <= 128) << contexts;
    if (contexts > 128) {
      EXPECT_EQ(pdu.AssocRJ().Result(), 1) << contexts;
    } else {
      pdu.CloseAssociation();
    }
  }
  ASSERT_TRUE(AllAssociationThreadsEnded(server.Policy(), 10s));
  EXPECT_EQ(log.CountOf("refused: its request is too long"), 1u) << log.Text();
  EXPECT_EQ(log.CountOf("129 presentation contexts proposed, at most 128 are read"), 1u);
  EXPECT_EQ(log.CountOf("1000 presentation contexts proposed"), 1u);
  MiniPrintScu scu;
  EXPECT_TRUE(scu.Open(server.Port(), "PDF"));
  scu.Release();
}

// A peer that aborts in the middle of an image box's data set: the request is
// not handled, as if its connection had ended.
TEST(ServerThreadTest, AbortInsideAnImageBoxSetEndsTheAssociationUnhandled) {
  using namespace command;
  LogCapture log(1);
  RunningServer server;
  MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(server.Port(), "PDF"));
  ASSERT_TRUE(scu.SendCommand(kNSetRQ, testing_scu::kGreyImageBox, "1.2.3.4", true));
  Buffer& link = scu.Pdu().Link();
  const uint8_t abort_rq[] = {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  link.Write(abort_rq, sizeof abort_rq);
  ASSERT_TRUE(link.Flush());
  ASSERT_TRUE(AllAssociationThreadsEnded(server.Policy(), 10s));
  const std::string text = log.Text();
  const size_t set = text.find("N-SET: ");
  ASSERT_NE(set, std::string::npos) << text;
  const std::string after = text.substr(set);
  EXPECT_NE(after.find("N-SET data set from MINISCU at 127.0.0.1 lost with the connection"),
            std::string::npos)
      << text;
  EXPECT_EQ(after.find("Successful"), std::string::npos) << text;
  EXPECT_EQ(after.find("RSP Write"), std::string::npos) << text;
}

// After a release the service's side ends with a normal close, so that a peer
// still reading sees the end of the stream, not a reset.
TEST(ServerThreadTest, ReleasedAssociationEndsWithoutAReset) {
  RunningServer server(SettingsWith(120, 100ms));
  MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(server.Port(), "PDF"));
  Buffer& link = scu.Pdu().Link();
  const uint8_t release_rq[] = {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  link.Write(release_rq, sizeof release_rq);
  ASSERT_TRUE(link.Flush());
  const int fd = link.GetSocket().DataDescriptor();
  uint8_t answer[64];
  ssize_t total = 0;
  ssize_t n = 0;
  while ((n = ::recv(fd, answer, sizeof answer, 0)) > 0) total += n;
  EXPECT_EQ(total, 10);  // the A-RELEASE-RP
  EXPECT_EQ(n, 0) << std::strerror(errno);
}

// A loopback connection to `port` from the source address `source` (any of
// 127/8 reaches the service); -1 when it cannot be made.
int ConnectFrom(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` one at a time, `pause` apart, until the service closes the
// connection; true when it did before all were sent.
bool ClosedWhileTrickling(int fd, const std::vector<uint8_t>& bytes,
                          std::chrono::milliseconds pause) {
  for (const uint8_t byte : bytes) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) > 0) {
      uint8_t scratch[256];
      const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n <= 0) return true;
    }
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return true;
    std::this_thread::sleep_for(pause);
  }
  return false;
}

// One address cannot take every slot: beyond its share its requests are
// rejected (transient), past twice its share its connections are closed
// unread, and another address goes on printing.
TEST(ServerThreadTest, ConnectionsFromOneAddressAreCapped) {
  LogCapture log(0);
  RunningServer server;
  server.Policy().Apply(ListenerLimits{0, 0, 2});
  std::vector<std::unique_ptr<MiniPrintScu>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<MiniPrintScu>());
    ASSERT_TRUE(held.back()->Open(server.Port(), "PDF"));
  }
  MiniPrintScu beyond;
  EXPECT_FALSE(beyond.Open(server.Port(), "PDF", testing_scu::kGreyMeta, "BEYOND"));
  EXPECT_EQ(beyond.Pdu().AssocRJ().Result(), 2);  // rejected-transient
  EXPECT_TRUE(
      WaitFor([&] { return log.Has("2 connections from one address are served at once"); }, 10s));

  std::vector<int> flood;
  for (int i = 0; i < 20; ++i) {
    const int fd = ConnectFrom("127.0.0.2", server.Port());
    if (fd >= 0) flood.push_back(fd);
  }
  ASSERT_FALSE(flood.empty());
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(server.Policy().ConnectionsFrom("127.0.0.2"), 4);
  held[0]->Release();
  ASSERT_TRUE(WaitFor([&] { return server.Policy().ConnectionsFrom("127.0.0.1") < 2; }, 10s));
  MiniPrintScu other;
  EXPECT_TRUE(other.Open(server.Port(), "PDF"));
  other.Release();
  held[1]->Release();
  for (const int fd : flood) ::close(fd);
}

// The share counts associations admitted, not connections: a burst whose
// connections are all open before the first request is read (one more still
// silent) gets its share served, instead of each request seeing the whole
// burst and all being rejected.
TEST(ServerThreadTest, ABurstFromOneAddressGetsItsShare) {
  LogCapture log(0);
  RunningServer server;
  server.Policy().Apply(ListenerLimits{0, 0, 3});
  std::vector<int> fds;
  ASSERT_NE(server.Port(), 0);
  for (int i = 0; i < 4; ++i) {
    fds.push_back(ConnectFrom("127.0.0.1", server.Port()));
    ASSERT_GE(fds.back(), 0) << "connection " << i << ": " << std::strerror(errno);
  }
  ASSERT_TRUE(WaitFor([&] { return server.Policy().ConnectionsFrom("127.0.0.1") == 4; }, 10s))
      << server.Policy().ConnectionsFrom("127.0.0.1") << " connections counted";
  std::vector<std::unique_ptr<MiniPrintScu>> burst;
  for (int i = 0; i < 3; ++i) {
    burst.push_back(std::make_unique<MiniPrintScu>());
    EXPECT_TRUE(burst.back()->OpenOn(fds[i], "PDF")) << i;
  }
  MiniPrintScu beyond;
  EXPECT_FALSE(beyond.OpenOn(fds[3], "PDF"));
  EXPECT_EQ(beyond.Pdu().AssocRJ().Result(), 2);  // rejected-transient
  // A released association gives its share back at once, not after the wait
  // for its peer to close.
  burst[0]->Release();
  MiniPrintScu next;
  EXPECT_TRUE(WaitFor([&] { return next.Open(server.Port(), "PDF"); }, 10s));
  next.Release();
  for (auto& scu : burst) scu->Release();
}

// Every byte restarts the read time-out, but neither an association request
// nor a message may take longer than it in all: a peer sending a byte now and
// then is cut off.
TEST(ServerThreadTest, TricklingPeersAreCutOffByAnOverallDeadline) {
  using namespace command;
  LogCapture log(1);
  RunningServer server(SettingsWith(1));
  {
    const int fd = ConnectFrom("127.0.0.1", server.Port());
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> request = {0x01, 0, 0, 0, 0, 200};
    request.resize(206, 0x20);
    EXPECT_TRUE(ClosedWhileTrickling(fd, request, 300ms));
    ::close(fd);
  }
  {
    MiniPrintScu scu;
    ASSERT_TRUE(scu.Open(server.Port(), "PDF"));
    ASSERT_TRUE(scu.SendCommand(kNSetRQ, testing_scu::kGreyImageBox, "1.2.3.4", true));
    std::vector<uint8_t> pdata = {
        0x04, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 0xFC, scu.Pdu().PData().PresentationContextID(), 0x02};
    pdata.resize(pdata.size() + 250, 0x11);
    EXPECT_TRUE(ClosedWhileTrickling(scu.Pdu().Link().GetSocket().DataDescriptor(), pdata, 300ms));
  }
  ASSERT_TRUE(AllAssociationThreadsEnded(server.Policy(), 10s));
  EXPECT_TRUE(log.Has("ERROR, ChildThread::Execute, assocRQ.Read")) << log.Text();
  EXPECT_TRUE(log.Has("N-SET data set from MINISCU at 127.0.0.1 lost with the connection"))
      << log.Text();
}

// With every descriptor in use, accepting fails with EMFILE: the listener must
// stay and serve again once descriptors are free.
TEST(ServerThreadTest, ExhaustedDescriptorsDoNotEndTheListener) {
  LogCapture log(0);
  RunningServer server;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  {
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<std::unique_ptr<Socket>> clients;
    for (int i = 0; i < 64; ++i) {
      auto client = std::make_unique<Socket>();
      if (!client->Connect("127.0.0.1", std::to_string(server.Port()))) continue;
      clients.push_back(std::move(client));
    }
    std::this_thread::sleep_for(500ms);
    clients.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
  ASSERT_TRUE(AllAssociationThreadsEnded(server.Policy(), 20s));
  EXPECT_TRUE(WaitFor(
      [&] {
        MiniPrintScu scu;
        if (!scu.Open(server.Port(), "PDF")) return false;
        scu.Release();
        return true;
      },
      10s, 200ms));
  // One line for the whole episode, written although no descriptor was left.
  EXPECT_EQ(log.CountOf("cannot accept connections"), 1u) << log.Text();
  EXPECT_FALSE(server.Thread().WaitEnded(0));
}

// With bind addresses, one listening socket per address serves, and no other
// address reaches the port; the stop needs no connection to wake it.
TEST(ServerThreadTest, ListensOnEachBoundAddressAndNowhereElse) {
  int error = 0;
  if (!CanListenOn(0, error, "::1")) GTEST_SKIP() << "no IPv6 loopback here";
  LogCapture log(1);
  const std::string port = FreePort();
  auto server = ServerThread::Start(ListenerEndpoints{port, {"127.0.0.1", "::1"}}, {}, {}, nullptr);
  ASSERT_NE(server->WaitListening(), 0);
  for (const char* host : {"127.0.0.1", "::1"}) {
    MiniPrintScu scu;
    EXPECT_TRUE(scu.OpenAt(host, std::stoi(port), "PDF")) << host;
    scu.Release();
  }
  Socket elsewhere;
  EXPECT_FALSE(elsewhere.Connect("127.0.0.2", port));
  EXPECT_EQ(elsewhere.LastError(), ECONNREFUSED);
  EXPECT_TRUE(log.Has("INFO, Initialize port: " + port + " on 127.0.0.1, ::1"));
  EXPECT_TRUE(log.Has("New Connection: ::1, ")) << log.Text();
  server->TerminateAndWake();
  ASSERT_TRUE(server->WaitEnded(5000));
  ASSERT_TRUE(AllAssociationThreadsEnded(server->Policy(), 10s));
  for (const char* host : {"127.0.0.1", "::1"}) {
    Socket closed;
    EXPECT_FALSE(closed.Connect(host, port)) << host;
  }

  // One address that cannot be bound opens none of them.
  auto partial =
      ServerThread::Start(ListenerEndpoints{port, {"127.0.0.1", "192.0.2.1"}}, {}, {}, nullptr);
  EXPECT_EQ(partial->WaitListening(), 0);
  EXPECT_EQ(partial->ListenError(), EADDRNOTAVAIL);
  EXPECT_TRUE(CanListenOn(static_cast<uint16_t>(std::stoi(port)), error, "127.0.0.1"));
}

}  // namespace
}  // namespace lumaxo
