/*
 * Exercises PDU_Service, the DICOM upper-layer reader and writer, over socket pairs and loopback
 * sockets. Most tests wrap a connected socket pair in ServiceOnPair. They push hand-built PDUs
 * into one end with PDataPdu and read them through PDU_Service::Read, or call PDU_Service::Write
 * and take the PDUs from the other end. Requestor tests start a scripted FakeScp thread on a free
 * loopback port and run OpenAssociation against it. The last test runs four requestors against the
 * service's own acceptor at once. LogCapture records log lines at a chosen level, and many checks
 * compare exact log text, so those strings must follow the messages the service writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/CEcho.h"
#include "net/CStore.h"
#include "net/PDU_Service.h"
#include "net/StoreSCU.h"
#include "platform/MemoryBudget.h"
#include "tests/net/NetTestUtil.h"

namespace lumaxo {
namespace {

using testing_net::Bytes;
using testing_net::DecodePdv;
using testing_net::EchoRQ;
using testing_net::FreePort;
using testing_net::Get32BE;
using testing_net::LogCapture;
using testing_net::PDataPdu;
using testing_net::ServiceOnPair;
using testing_net::SocketPair;

// Complete release request and reply PDUs, each a 6-byte header whose big-endian length at offset
// 2 counts the 4 bytes that follow. The echo test sends the first and expects the second back byte
// for byte.
const Bytes kReleaseRQ = {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0};
const Bytes kReleaseRP = {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0};

TEST(PduServiceTest, EchoInOnePdvThenRelease) {
  ServiceOnPair s;
  LogCapture log(2);
  // Dumping, together with a log level of 2, makes Read log each element of the incoming command,
  // and the check on the Command Field line depends on that output.
  s.pdu.SetDump(true);
  // Control byte 0x03 marks a command PDV that is also the last fragment. The data PDVs in later
  // tests use 0x00, and 0x02 for their last piece.
  s.pair.Send(PDataPdu({{1, 0x03, EchoRQ(7)}}));
  DcmObj command;
  ASSERT_TRUE(s.pdu.Read(command));
  EXPECT_TRUE(CEcho::ReadRQ(command));
  // (0000,0110) is the Message ID that EchoRQ(7) put into the command.
  EXPECT_EQ(command.GetUS(0x0000, 0x0110), 7);
  ASSERT_TRUE(CEcho::WriteRSP(s.pdu, command));
  DcmObj rsp;
  ASSERT_TRUE(DecodePdv(s.pair.ReceivePdu(), rsp));
  // 0x8030 is the command field of a C-ECHO response. The dump checked below shows the request's
  // field as 48, which is 0x0030.
  EXPECT_EQ(rsp.GetUS(0x0000, 0x0100), 0x8030);
  EXPECT_TRUE(log.Has("(0000,0100),  2, US, Command Field: 48"));  // the dump of what came

  s.pair.Send(kReleaseRQ);
  // A release request ends Read with false even though nothing failed. Read sends the release
  // reply itself before it returns.
  EXPECT_FALSE(s.pdu.Read(command));
  EXPECT_EQ(s.pair.ReceivePdu(), kReleaseRP);
  EXPECT_TRUE(s.pdu.IsConnected());  // the caller closes
  EXPECT_TRUE(log.Has("INFO, PDU_Service::Read Release-RQ"));
}

TEST(PduServiceTest, StoreDataSetOverSeveralPdusComesWhole) {
  ServiceOnPair s(3);
  DcmObj data;
  data.AddTag(DcmTag(0x0008, 0x0018, "UI", std::string("1.2.3.4.5")));
  // The OW value has a length of 30000 but no data pointer, since only its size matters here. The
  // cuts at 10 and 20000 bytes fall inside elements rather than between them.
  data.AddTag(DcmTag(0x7FE0, 0x0010, "OW", 30000, nullptr));
  const Bytes encoded = testing_net::Encode(data);
  // Sending from a second thread lets Read consume fragments while the rest are still being
  // written.
  std::thread peer([&] {
    // The command PDV and the first 10 data bytes share one PDU. Reading the command must stop at
    // its last fragment and leave the data PDV for the next Read.
    s.pair.Send(
        PDataPdu({{3, 0x03, EchoRQ(1)}, {3, 0x00, Bytes(encoded.begin(), encoded.begin() + 10)}}));
    s.pair.Send(PDataPdu({{3, 0x00, Bytes(encoded.begin() + 10, encoded.begin() + 20000)}}));
    // Only this last data piece carries 0x02; the earlier data PDVs carry 0x00.
    s.pair.Send(PDataPdu({{3, 0x02, Bytes(encoded.begin() + 20000, encoded.end())}}));
  });
  DcmObj command, got;
  ASSERT_TRUE(s.pdu.Read(command));
  ASSERT_TRUE(s.pdu.Read(got));
  peer.join();
  EXPECT_EQ(got.GetString(0x0008, 0x0018), "1.2.3.4.5");
  // Exactly two elements means the three pieces were joined into one set and not read as several.
  ASSERT_EQ(got.Count(), 2);
  // length() gives the value's byte count, 30000, not the size of any received fragment.
  EXPECT_EQ(got.GetTag(1)->length(), 30000);
  // Every PDV traveled on context 3, and PData keeps the ID of the last one read.
  EXPECT_EQ(s.pdu.PData().PresentationContextID(), 3);
}

// Data sets dropped as they arrive: an image larger than the limit (judged from
// its header, also inside a sequence) and a message beyond the memory budget.
// The association goes on; large values of accepted data sets come whole.
TEST(PduServiceTest, OversizeImagesAndMessagesBeyondTheBudgetAreDropped) {
  ServiceOnPair s;
  LogCapture log(0);
  // The limit is 100 pixels. So 11 x 10 = 110 and 100 x 100 are refused as too large, while 10 x
  // 10 = 100 passes; rows and columns arrive within the first 40 bytes sent.
  s.pdu.SetImageLimit(100);
  // Builds a set whose only element is a sequence holding one item, with rows, columns and a pixel
  // value of rows * columns * 2 bytes.
  auto image = [](uint16_t rows, uint16_t columns) {
    DcmObj items;
    items.AddTag(DcmTag(0x0028, 0x0010, "US", rows));
    items.AddTag(DcmTag(0x0028, 0x0011, "US", columns));
    items.AddTag(DcmTag(0x7FE0, 0x0010, "OW", rows * columns * 2, nullptr));
    DcmObj item;
    DcmTag start;
    start.PackObj(0xFFFE, 0xE000, items);
    item.AddTag(std::move(start));
    DcmObj set;
    DcmTag sequence;
    sequence.PackObj(0x2020, 0x0110, item);
    set.AddTag(std::move(sequence));
    return testing_net::Encode(set);
  };
  struct Case {
    uint16_t rows, columns;
    size_t budget;
    PDataTF::Refusal refusal;
  };
  for (const Case& c :
       {Case{11, 10, 0, PDataTF::Refusal::kTooLarge},
        Case{100, 100, 0, PDataTF::Refusal::kTooLarge},
        Case{10, 10, 100, PDataTF::Refusal::kBudget}, Case{10, 10, 0, PDataTF::Refusal::kNone}}) {
    // A budget of 0 puts no limit on held memory, as the passing case shows. 100 bytes is less
    // than the 200-byte pixel value of a 10 x 10 image, so that set is refused for the budget.
    MemoryBudget::SetLimit(c.budget);
    const Bytes encoded = image(c.rows, c.columns);
    // The peer captures encoded and c by reference, so it is joined before the iteration ends and
    // both go out of scope.
    std::thread peer([&] {
      // The header first, the pixels in pieces.
      s.pair.Send(PDataPdu({{1, 0x00, Bytes(encoded.begin(), encoded.begin() + 40)}}));
      // The rest goes in PDVs of at most 4000 bytes. Only the PDV that ends at encoded.size()
      // carries the last-fragment value 0x02.
      for (size_t at = 40; at < encoded.size(); at += 4000) {
        const size_t end = std::min(encoded.size(), at + 4000);
        s.pair.Send(PDataPdu({{1, static_cast<uint8_t>(end == encoded.size() ? 0x02 : 0x00),
                               Bytes(encoded.begin() + at, encoded.begin() + end)}}));
      }
      // A command after the data set shows whether the association still works after a refusal.
      s.pair.Send(PDataPdu({{1, 0x03, EchoRQ(9)}}));
    });
    DcmObj data;
    // Read returns false for a refused set, yet it must still consume every fragment of it.
    // Otherwise the next Read would meet pixel bytes instead of the echo command.
    const bool read = s.pdu.Read(data);
    EXPECT_EQ(read, c.refusal == PDataTF::Refusal::kNone) << c.rows;
    EXPECT_EQ(s.pdu.Refusal(), c.refusal) << c.rows;
    if (read) {
      // The sequence is the only top-level element, so its value length is the whole encoding
      // minus its 8-byte tag-and-length header.
      EXPECT_EQ(data.GetTag(0)->length(), static_cast<int32_t>(encoded.size() - 8));
    }
    DcmObj command;
    // Each case, refused or not, must be followed by a readable command, so a refusal does not end
    // the association.
    EXPECT_TRUE(s.pdu.Read(command)) << c.rows;
    EXPECT_EQ(command.GetUS(0x0000, 0x0110), 9);
    peer.join();
  }
  // Resetting the budget to 0 keeps the limit from reaching later tests. Held() of 0 shows that
  // refused and accepted sets both gave back what they reserved.
  MemoryBudget::SetLimit(0);
  EXPECT_EQ(MemoryBudget::Held(), 0u);
  // Two cases are refused for size and one for the budget, matching the count of each log phrase.
  EXPECT_EQ(log.CountOf("is more than any film can use (100 pixels)"), 2u);
  EXPECT_EQ(log.CountOf("beyond the memory budget"), 1u);
}

TEST(PduServiceTest, ProtocolErrorsAreAnsweredWithAbort) {
  struct Case {
    const char* name;
    Bytes pdu;
    const char* line;
  };
  // Each PDU is one the acceptor will not take mid-association: an unknown type, a PDV item too
  // short for its own header, an association request or reject, and a PDV on context 9, which was
  // never accepted.
  const std::vector<Case> cases = {
      {"type 9", {0x09, 0, 0, 0, 0, 0}, "ERROR, PDU_Service::Read Protocol Error"},
      {"PDV length 1",
       {0x04, 0, 0, 0, 0, 6, 0, 0, 0, 1, 1, 3},
       "ERROR, PDU_Service::Read, pdata.ReadDynamic(Link)"},
      {"associate RQ", {0x01, 0, 0, 0, 0, 2, 1, 2}, "ERROR, PDU_Service::Read Associate-RQ"},
      {"associate RJ", {0x03, 0, 0, 0, 0, 4, 0, 1, 1, 1}, "ERROR, PDU_Service::Read Associate-RJ"},
      {"unknown context", PDataPdu({{9, 0x03, EchoRQ(1)}}),
       "ERROR, PDU_Service::ParseRawVRIntoDCM GetTransferSyntaxUID()"},
  };
  for (const Case& c : cases) {
    ServiceOnPair s;
    LogCapture log;
    s.pair.Send(c.pdu);
    DcmObj set;
    EXPECT_FALSE(s.pdu.Read(set)) << c.name;
    // Every case is answered with the same abort PDU, byte for byte, and the connection is then
    // dropped.
    EXPECT_EQ(s.pair.ReceivePdu(), (Bytes{0x07, 0, 0, 0, 0, 4, 0, 0, 2, 1})) << c.name;
    EXPECT_FALSE(s.pdu.IsConnected()) << c.name;
    EXPECT_TRUE(log.Has(c.line)) << c.name;
    EXPECT_FALSE(s.pdu.Read(set));  // at once
  }
}

TEST(PduServiceTest, AbortAndPeerCloseEndQuietly) {
  {
    ServiceOnPair s;
    LogCapture log;
    // An abort from the peer ends Read and disconnects, and it is logged as a warning rather than
    // an error.
    s.pair.Send({0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0});
    DcmObj set;
    EXPECT_FALSE(s.pdu.Read(set));
    EXPECT_FALSE(s.pdu.IsConnected());
    EXPECT_TRUE(log.Has("WARNING, PDU_Service::Read Abort-RQ"));
  }
  {
    ServiceOnPair s;
    LogCapture log;
    ::close(s.pair.Take(0));
    DcmObj set;
    // With the peer's end closed, Read fails at end of stream. The checks confirm it is reported
    // neither as a time-out nor as a protocol error.
    EXPECT_FALSE(s.pdu.Read(set));
    EXPECT_FALSE(log.Has("Timed out"));
    EXPECT_FALSE(log.Has("Protocol Error"));
  }
}

TEST(PduServiceTest, WriteWithoutContextFails) {
  PDU_Service pdu;
  LogCapture log;
  DcmObj set;
  // Write returns 0 when no presentation context has been chosen, which is the state of a fresh
  // PDU_Service.
  EXPECT_EQ(pdu.Write(set, 1), 0);
  EXPECT_TRUE(log.Has("ERROR, PDU_Service::Write, pdata.PresentationContextID is 0"));
}

TEST(PduServiceTest, AcceptorHonoursSmallerPeerMaximum) {
  ServiceOnPair s;
  // The peer's request announces a maximum of 4096 bytes, so Write as acceptor must split the
  // 10000-byte value into PDUs no longer than that.
  s.pdu.AssocRQ().UserInfo().SetMaximumLength(4096);
  DcmObj data;
  data.AddTag(DcmTag(0x7FE0, 0x0010, "OW", 10000, nullptr));
  std::vector<Bytes> pdus;
  // The reader takes three PDUs while Write runs, since 10000 bytes cannot fit in two PDUs of at
  // most 4096.
  std::thread reader([&] {
    for (int i = 0; i < 3; ++i) pdus.push_back(s.pair.ReceivePdu());
  });
  ASSERT_EQ(s.pdu.Write(data, 0), 1);
  reader.join();
  // Get32BE at offset 2 reads each PDU's length field.
  for (const Bytes& pdu : pdus) EXPECT_LE(Get32BE(pdu, 2), 4096u);
}

// A peer announcing a maximum of a few bytes gets PDUs of the floor's size,
// not one PDU per few bytes of the response.
TEST(PduServiceTest, TinyPeerMaximumIsRaisedToTheFloor) {
  ServiceOnPair s;
  // 16 is below PDU_Service::kMinimumLength, so Write uses that floor instead of the peer's
  // figure.
  s.pdu.AssocRQ().UserInfo().SetMaximumLength(16);
  DcmObj data;
  data.AddTag(DcmTag(0x7FE0, 0x0010, "OW", 3000, nullptr));
  std::vector<Bytes> pdus;
  std::thread reader([&] {
    for (int i = 0; i < 3; ++i) pdus.push_back(s.pair.ReceivePdu());
  });
  ASSERT_EQ(s.pdu.Write(data, 0), 1);
  reader.join();
  ASSERT_EQ(pdus.size(), 3u);
  // The first two PDUs are filled exactly to the floor, and the last takes what remains of the
  // 3000 bytes.
  EXPECT_EQ(Get32BE(pdus[0], 2), PDU_Service::kMinimumLength);
  EXPECT_EQ(Get32BE(pdus[1], 2), PDU_Service::kMinimumLength);
  EXPECT_LE(Get32BE(pdus[2], 2), PDU_Service::kMinimumLength);
}

// Elements whose VR is not the dictionary's ((0028,0106) is SS there, pixel data
// OW) must cross an explicit-VR context as they are, whatever the log level.
TEST(PduServiceTest, DumpingLeavesTheVRsOfMessagesAlone) {
  ServiceOnPair s;
  // The accepted context is switched to explicit VR, so the VRs are written into the stream, and
  // any change made by the dump would show in the bytes.
  s.pdu.AcceptedContexts()[0].SetTransferSyntax(kExplicitVRLittleEndian);
  s.pdu.SetDump(true);
  LogCapture log(2);
  DcmObj data;
  data.SetTransferSyntax(kExplicitVRLittleEndian);
  data.SetExplicitVR(true);
  // 40000 fits US but not SS, the dictionary's VR for this tag.
  data.AddTag(DcmTag(0x0028, 0x0106, "US", uint16_t{40000}));
  const uint8_t pixels[] = {1, 2, 3, 4};
  data.AddTag(DcmTag(0x7FE0, 0x0010, "OB", 4, pixels));
  const Bytes encoded = testing_net::Encode(data);

  Bytes sent;
  std::thread reader([&] { sent = s.pair.ReceivePdu(); });
  ASSERT_EQ(s.pdu.Write(data, 0), 1);
  reader.join();
  // The dump shows the dictionary VR and adds the element's own value. The checks after it prove
  // that the elements themselves keep US and OB.
  EXPECT_TRUE(log.Has("(0028,0106),  2, SS, Smallest Image Pixel Value US or: 40000"));
  ASSERT_GE(sent.size(), 12u);
  // The 12 skipped bytes are the 6-byte PDU header plus the PDV's 4-byte length, context ID and
  // control byte, so the rest must equal the set encoded before Write.
  EXPECT_EQ(Bytes(sent.begin() + 12, sent.end()), encoded);
  EXPECT_EQ(data.GetTag(0)->vr(), "US");
  EXPECT_EQ(data.GetTag(1)->vr(), "OB");

  // The same bytes sent back must also be read with their VRs intact.
  ASSERT_TRUE(s.pair.Send(PDataPdu({{1, 0x02, encoded}})));
  DcmObj received;
  ASSERT_TRUE(s.pdu.Read(received));
  ASSERT_EQ(received.Count(), 2);
  EXPECT_EQ(received.GetTag(0)->vr(), "US");
  EXPECT_EQ(received.GetTag(1)->vr(), "OB");
}

// A scripted SCP on a loopback port: reads the request, answers with `answer`
// built from it, then records the P-DATA PDUs it gets until the peer releases.
struct FakeScp {
  Socket listener;
  std::string port;
  std::thread thread;
  // Every PDU read after the answer, in order, up to and including the release request.
  std::vector<Bytes> received;
  // The decoded association request, which the tests read only after the thread has been joined.
  AAssociateRQ request;

  template <typename Answer>
  void Start(Answer answer) {
    port = FreePort();
    ASSERT_TRUE(listener.Listen(port));
    // answer is captured by value because Start returns before any connection arrives and its
    // parameter is gone by then.
    thread = std::thread([this, answer] {
      if (!listener.Accept()) return;
      Buffer link;
      // Order 2 puts the most significant byte first, as BufferTest shows, which is how the PDUs
      // carry their numbers.
      link.SetInOrder(2);
      link.SetOutOrder(2);
      link.GetSocket().AdoptDataSocket(listener.TakeDataSocket());
      link.GetSocket().SetTimeOut(5);
      if (!request.ReadDynamic(link)) return;
      // An answer that returns false ends the thread after its reply, which is how tests make the
      // SCP hang up.
      if (!answer(request, link)) return;
      for (;;) {
        Bytes pdu(6);
        // Each PDU is read as its 6-byte header, followed by as many bytes as the big-endian
        // length at offset 2 gives.
        if (!link.Read(pdu.data(), 6)) return;
        const uint32_t length = Get32BE(pdu, 2);
        pdu.resize(6 + length);
        if (!link.Read(pdu.data() + 6, length)) return;
        received.push_back(pdu);
        // A release request is recorded and answered with a release reply, and then the loop ends,
        // so the requestor's CloseAssociation can finish.
        if (pdu[0] == 0x05) {
          AReleaseRP().Write(link);
          return;
        }
      }
    });
  }
  ~FakeScp() {
    // Joining here keeps a still-joinable std::thread from terminating the program when the
    // FakeScp is destroyed.
    if (thread.joinable()) thread.join();
  }
};

// Accepts only the first proposed context, with the caller's result and maximum length and the
// first transfer syntax offered for it. at() throws if the request proposed no context or no
// syntax.
bool AcceptFirst(AAssociateRQ& rq, Buffer& link, uint32_t max_length, uint8_t result) {
  AAssociateAC ac;
  ac.SetCalledApTitle(rq.CalledApTitle());
  ac.SetCallingApTitle(rq.CallingApTitle());
  PresentationContextAccept item;
  item.SetID(rq.PresentationContexts().at(0).ID());
  item.SetResult(result);
  item.SetTransferSyntax(rq.PresentationContexts()[0].TransferSyntaxes().at(0).Uid());
  ac.AddPresentationContext(item);
  ac.UserInfo().SetMaximumLength(max_length);
  ac.UserInfo().SetImpClass("1.2.3");
  return ac.Write(link);
}

TEST(PduServiceTest, RequestorCapsPeerMaximumAt16384) {
  FakeScp scp;
  // The SCP announces 65536, but the requestor must still send no PDU longer than 16384.
  scp.Start([](AAssociateRQ& rq, Buffer& link) { return AcceptFirst(rq, link, 65536, 0); });
  LogCapture log(2);
  PDU_Service pdu;
  ASSERT_TRUE(OpenAssociation(pdu, "SCU", "SCP", "127.0.0.1", scp.port, "1.2.840.10008.5.1.4.1.1.7",
                              kImplicitVRLittleEndian, 5));
  DcmObj data;
  data.AddTag(DcmTag(0x7FE0, 0x0010, "OW", 40000, nullptr));
  // Two writes of 40000 bytes at 16384 per PDU need three PDUs each. That makes six P-DATA PDUs,
  // plus the release request, hence at least seven received.
  ASSERT_EQ(pdu.Write(data, 0), 1);
  ASSERT_EQ(pdu.Write(data, 0), 1);
  pdu.CloseAssociation();
  scp.thread.join();
  EXPECT_FALSE(pdu.IsConnected());
  ASSERT_GE(scp.received.size(), 7u);
  for (const Bytes& p : scp.received) EXPECT_LE(Get32BE(p, 2), 16384u);
  EXPECT_EQ(Get32BE(scp.received[0], 2), 16384u);
  EXPECT_EQ(scp.received.back()[0], 0x05);
  // The cap is logged once, although there are two writes.
  EXPECT_EQ(log.CountOf("INFO, PDU_Service::Write, MaximumLength set to 16384"), 1u);
  EXPECT_TRUE(log.Has("INFO, Connected to: 127.0.0.1:" + scp.port));
  EXPECT_TRUE(log.Has("Presentation Context Accept ID: "));
  // What this system announces.
  EXPECT_EQ(scp.request.UserInfo().MaximumLength(), 16384u);
  EXPECT_EQ(scp.request.UserInfo().ImpClass(), "1.2.826.0.1.3680043.2.4471.999");
  EXPECT_EQ(scp.request.UserInfo().ImpVersion(), "VelkoraSoft");
  EXPECT_EQ(scp.request.CallingApTitle(), "SCU             ");
}

TEST(PduServiceTest, RefusedOrRejectedAssociationsFail) {
  {
    FakeScp scp;
    // A nonzero result for the only context leaves the accept with no transfer syntax, and the
    // requestor rejects the accept for that.
    scp.Start([](AAssociateRQ& rq, Buffer& link) { return AcceptFirst(rq, link, 16384, 3); });
    LogCapture log;
    PDU_Service pdu;
    EXPECT_FALSE(OpenAssociation(pdu, "SCU", "SCP", "127.0.0.1", scp.port, "1.2.3",
                                 kImplicitVRLittleEndian, 5));
    EXPECT_TRUE(log.Has("ERROR, Transfer Syntax is Empty"));
    EXPECT_TRUE(log.Has("ERROR, PDU_Service::Connect, InterogateAAssociateAC failed"));
    EXPECT_FALSE(pdu.IsConnected());
  }
  {
    FakeScp scp;
    scp.Start([](AAssociateRQ&, Buffer& link) {
      // A reject PDU whose last three bytes are result 1, source 1 and reason 2, which the
      // expected log line spells out.
      const uint8_t reject[10] = {0x03, 0, 0, 0, 0, 4, 0, 1, 1, 2};
      link.Write(reject, 10);
      // Flush runs for its effect; the lambda returns false either way, so the SCP thread stops
      // after sending the reject.
      return link.Flush() && false;
    });
    LogCapture log;
    PDU_Service pdu;
    EXPECT_FALSE(OpenAssociation(pdu, "SCU", "SCP", "127.0.0.1", scp.port, "1.2.3",
                                 kImplicitVRLittleEndian, 5));
    // The peer's reason in words, with the numbers.
    EXPECT_TRUE(
        log.Has("ERROR, Association Rejected... rejected-permanent by the service user: "
                "application context name not supported (result 1, source 1, reason 2)"))
        << log.Text();
    EXPECT_EQ(pdu.AssocRJ().Reason(), 2);
  }
  {
    LogCapture log;
    PDU_Service pdu;
    // FreePort gives a port that nothing listens on, so the connect itself fails.
    EXPECT_FALSE(OpenAssociation(pdu, "SCU", "SCP", "127.0.0.1", FreePort(), "1.2.3",
                                 kImplicitVRLittleEndian, 5));
    EXPECT_TRUE(log.Has("ERROR, PDU_Service::Connect, Socket Level Error"));
  }
}

// A loopback listener that never accepts: with a backlog of 0, the first
// connection waits in its queue and later connects get no answer at all.
struct SilentListener {
  // The socket is created when the member is initialized. The constructor then binds it to
  // loopback with port 0, so the kernel picks a port, and reads that port back with getsockname.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string port;
  SilentListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = std::to_string(ntohs(a.sin_port));
  }
  ~SilentListener() { ::close(fd); }
};

TEST(PduServiceTest, RequestorGivesUpAfterItsTimeOut) {
  SilentListener listener;
  {
    // The queued connection: connected, but nobody answers the request.
    LogCapture log;
    PDU_Service pdu;
    const auto start = std::chrono::steady_clock::now();
    // The time-out is 1 second; the 10-second bound only checks that the call does not wait much
    // longer than that.
    EXPECT_FALSE(OpenAssociation(pdu, "SCU", "SCP", "127.0.0.1", listener.port, "1.2.3",
                                 kImplicitVRLittleEndian, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  {
    // The connect itself gets no answer.
    LogCapture log;
    PDU_Service pdu;
    const auto start = std::chrono::steady_clock::now();
    // The backlog is already taken by the first connection, so this connect gets no answer and
    // must end on the time-out.
    EXPECT_FALSE(OpenAssociation(pdu, "SCU", "SCP", "127.0.0.1", listener.port, "1.2.3",
                                 kImplicitVRLittleEndian, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(log.Has("ERROR, Connecting to Socket: 127.0.0.1:" + listener.port + ", 110"))
        << log.Text();
  }
}

TEST(PduServiceTest, MalformedAcceptsFailTheConnect) {
  // A well-formed accept's bytes, then broken variants of them.
  Bytes good;
  {
    SocketPair pair;
    Buffer link;
    // Only the output order is set, because this Buffer just writes the accept's bytes for the
    // cases to copy.
    link.SetOutOrder(2);
    link.GetSocket().AdoptDataSocket(pair.Take(1));
    AAssociateAC ac;
    PresentationContextAccept item;
    item.SetID(1);
    item.SetResult(0);
    item.SetTransferSyntax(kImplicitVRLittleEndian);
    ac.AddPresentationContext(item);
    ac.UserInfo().SetImpClass("1.2.3");
    ASSERT_TRUE(ac.Write(link));
    good = pair.ReceivePdu();
  }
  struct Case {
    const char* name;
    Bytes answer;
  };
  std::vector<Case> cases;
  {
    Bytes b = good;
    b[2] = b[3] = b[4] = b[5] = 0xFF;  // announces 4 GB, then the peer hangs up
    cases.push_back({"huge length", b});
  }
  {
    Bytes b = good;
    b[74 + 4 + 21 + 2] = 0xFF;  // context item length past the PDU
    cases.push_back({"item past PDU", b});
  }
  {
    Bytes b = good;
    b[74 + 4 + 21] = 0x77;  // unknown item type: the rest is skipped
    cases.push_back({"unknown item", b});
  }
  {
    // Only the first 40 bytes are kept, while the header still promises the full length, so the
    // read runs short when the peer hangs up.
    Bytes b(good.begin(), good.begin() + 40);
    cases.push_back({"cut short", b});
  }
  for (const Case& c : cases) {
    FakeScp scp;
    scp.Start([&c](AAssociateRQ&, Buffer& link) {
      link.Write(c.answer.data(), c.answer.size());
      link.Flush();
      return false;  // and hang up
    });
    LogCapture log;
    PDU_Service pdu;
    EXPECT_FALSE(OpenAssociation(pdu, "SCU", "SCP", "127.0.0.1", scp.port, "1.2.3",
                                 kImplicitVRLittleEndian, 5))
        << c.name;
    EXPECT_FALSE(pdu.IsConnected()) << c.name;
    // Each variant must fail on its bytes or on the hang-up, not by waiting out the 5-second
    // time-out.
    EXPECT_FALSE(log.Has("Timed out")) << c.name;
  }
}

// This system's requestor against its own acceptor, several associations at once.
TEST(PduServiceTest, ConcurrentAssociationsAgainstOwnAcceptor) {
  Socket listener;
  const std::string port = FreePort();
  ASSERT_TRUE(listener.Listen(port));
  constexpr int kAssociations = 4;
  std::atomic<int> answered{0};
  std::vector<std::thread> children;
  // Accepts kAssociations connections and hands each data socket to its own thread with its own
  // PDU_Service.
  std::thread server([&] {
    for (int i = 0; i < kAssociations; ++i) {
      if (!listener.Accept()) return;
      const int fd = listener.TakeDataSocket();
      // children is joined only after server has been joined, once no more threads can be added to
      // it.
      children.emplace_back([fd, &answered] {
        PDU_Service pdu;
        pdu.Link().GetSocket().AdoptDataSocket(fd);
        // The sum of ServeAssociation's results must reach three per association, the number of
        // stores each client makes.
        answered += testing_net::ServeAssociation(pdu);
      });
    }
  });
  LogCapture log;
  std::vector<std::thread> clients;
  std::atomic<int> stored{0};
  for (int i = 0; i < kAssociations; ++i) {
    clients.emplace_back([&, i] {
      PDU_Service pdu;
      if (!OpenAssociation(pdu, "SCU" + std::to_string(i), "SCP", "127.0.0.1", port,
                           "1.2.840.10008.5.1.4.1.1.2", kExplicitVRLittleEndian, 10)) {
        return;
      }
      for (int n = 0; n < 3; ++n) {
        DcmObj data;
        data.SetTransferSyntax(kExplicitVRLittleEndian);
        data.SetExplicitVR(true);
        data.AddTag(DcmTag(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.2")));
        data.AddTag(DcmTag(0x0008, 0x0018, "UI", "1.2.3." + std::to_string(i * 10 + n)));
        data.AddTag(DcmTag(0x7FE0, 0x0010, "OW", 50000, nullptr));
        // A store counts only if it was sent and the response read back gives status 0.
        if (StoreSCU(pdu, data, "1.2.840.10008.5.1.4.1.1.2") == StoreResult::kSent &&
            CStore::ReadRSP(pdu) == 0) {
          ++stored;
        }
      }
      pdu.CloseAssociation();
    });
  }
  for (std::thread& t : clients) t.join();
  server.join();
  for (std::thread& t : children) t.join();
  EXPECT_EQ(stored.load(), 3 * kAssociations);
  EXPECT_EQ(answered.load(), 3 * kAssociations);
  EXPECT_FALSE(log.Has("ERROR"));
}

}  // namespace
}  // namespace lumaxo
