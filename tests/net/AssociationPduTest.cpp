/*
 * Tests the association request and accept PDUs byte by byte over a local socket pair, along with
 * the ID counter that context IDs are drawn from. RawRequest assembles a request the way a peer
 * would send it and can announce a length other than the true one. ReadRequest writes those bytes,
 * closes the sending side and parses them with AAssociateRQ::ReadDynamic. Written runs a PDU's
 * Write and returns what arrived at the other end. LogCapture records log output at a chosen
 * level, so tests can assert the exact lines that the readers and size computations produce.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "net/AAssociateAC.h"
#include "net/AAssociateRQ.h"
#include "net/IdCounter.h"
#include "net/PresentationContext.h"
#include "net/UserInformation.h"
#include "tests/net/NetTestUtil.h"

namespace lumaxo {
namespace {

using testing_net::Bytes;
using testing_net::Get16BE;
using testing_net::Get32BE;
using testing_net::LogCapture;
using testing_net::Put16BE;
using testing_net::Put32BE;
using testing_net::SocketPair;

// A request as a peer would send it, built by hand.
struct RawRequest {
  // Titles are fixed 16-byte fields padded with spaces; Pdu copies them as they are, so a string
  // of another length shifts every later byte.
  std::string called = "PRINTSCP        ";
  std::string calling = "PACS            ";
  std::vector<Bytes> items;
  // Added to the true body length when Pdu writes the header, so tests can announce a PDU shorter
  // or longer than the bytes that follow.
  int32_t length_delta = 0;

  static Bytes Uid(uint8_t type, const std::string& uid) {
    Bytes b = {type, 0};
    Put16BE(b, static_cast<uint16_t>(uid.size()));
    b.insert(b.end(), uid.begin(), uid.end());
    return b;
  }
  // Context item: the ID and three zero bytes, an 0x30 sub-item for the abstract syntax and one
  // 0x40 sub-item per transfer syntax, all wrapped in an 0x20 item. For Echo's two 17-character
  // UIDs the body is 4 + 21 + 21 = 46 bytes.
  static Bytes Context(uint8_t id, const std::string& abstract, std::vector<std::string> ts) {
    Bytes body = {id, 0, 0, 0};
    Bytes a = Uid(0x30, abstract);
    body.insert(body.end(), a.begin(), a.end());
    for (const std::string& t : ts) {
      Bytes s = Uid(0x40, t);
      body.insert(body.end(), s.begin(), s.end());
    }
    Bytes item = {0x20, 0};
    Put16BE(item, static_cast<uint16_t>(body.size()));
    item.insert(item.end(), body.begin(), body.end());
    return item;
  }
  // User information body: an 0x51 sub-item holding the 4-byte maximum length, then an 0x52
  // sub-item with a fixed UID, 8 + 11 = 19 bytes inside an 0x50 item.
  static Bytes UserInfo(uint32_t max_length) {
    Bytes body = {0x51, 0, 0, 4};
    Put32BE(body, max_length);
    Bytes c = Uid(0x52, "1.2.3.4");
    body.insert(body.end(), c.begin(), c.end());
    Bytes item = {0x50, 0};
    Put16BE(item, static_cast<uint16_t>(body.size()));
    item.insert(item.end(), body.begin(), body.end());
    return item;
  }
  // A minimal verification request: the application context UID, one context with ID 1, and user
  // information with maximum length 16384.
  static RawRequest Echo() {
    RawRequest r;
    r.items.push_back(Uid(0x10, "1.2.840.10008.3.1.1.1"));
    r.items.push_back(Context(1, "1.2.840.10008.1.1", {"1.2.840.10008.1.2"}));
    r.items.push_back(UserInfo(16384));
    return r;
  }
  Bytes Pdu() const {
    // Fixed part: two bytes holding protocol version 1, two zero bytes, the two titles and 32 zero
    // bytes, 68 bytes before the items. The called title therefore sits at PDU offsets 10 to 25
    // and the calling title at 26 to 41.
    Bytes body = {0, 1, 0, 0};
    body.insert(body.end(), called.begin(), called.end());
    body.insert(body.end(), calling.begin(), calling.end());
    body.insert(body.end(), 32, 0);
    for (const Bytes& item : items) body.insert(body.end(), item.begin(), item.end());
    Bytes pdu = {0x01, 0};
    // Computed in 64 bits and then cast, so a delta larger than the body wraps to a huge unsigned
    // length instead of a negative one.
    Put32BE(pdu, static_cast<uint32_t>(static_cast<int64_t>(body.size()) + length_delta));
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
  }
};

// Feeds `bytes` (then end of stream) to a request reader.
bool ReadRequest(const Bytes& bytes, AAssociateRQ& rq) {
  SocketPair pair;
  Buffer link;
  link.SetInOrder(2);
  link.GetSocket().AdoptDataSocket(pair.Take(1));
  link.GetSocket().SetTimeOut(2);
  // After the bytes the writing side is shut down, so a reader that wants more than was sent sees
  // end of stream and fails instead of waiting out the timeout.
  pair.Send(bytes);
  ::shutdown(pair.fd[0], SHUT_WR);
  return rq.ReadDynamic(link);
}

// Captures what a PDU writes.
template <typename Pdu>
Bytes Written(Pdu& pdu) {
  SocketPair pair;
  Buffer link;
  link.SetOutOrder(2);
  link.GetSocket().AdoptDataSocket(pair.Take(1));
  EXPECT_TRUE(pdu.Write(link));
  return pair.ReceivePdu();
}

TEST(IdCounterTest, ContextIdsAreOddAndSkipDrawnIds) {
  IdCounter counter;
  // NextId and NextOddId share one counter: after 1 and 2, the next odd draw is 3. Each new
  // IdCounter starts again at 1.
  EXPECT_EQ(counter.NextOddId(), 1u);
  EXPECT_EQ(counter.NextId(), 2u);
  EXPECT_EQ(counter.NextOddId(), 3u);
  IdCounter fresh;
  EXPECT_EQ(fresh.NextOddId(), 1u);
  EXPECT_EQ(fresh.NextOddId(), 3u);
  // Process-wide: consecutive odd IDs are two apart.
  const uint32_t a = NextOddId();
  EXPECT_EQ(a % 2, 1u);
  EXPECT_EQ(NextOddId(), a + 2);
}

TEST(IdCounterTest, ConcurrentDrawsNeverRepeat) {
  IdCounter counter;
  std::vector<std::vector<uint32_t>> drawn(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10000; ++i) drawn[t].push_back(counter.NextOddId());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint32_t> all;
  for (const auto& list : drawn) all.insert(list.begin(), list.end());
  // Four threads drawing 10000 each must give 40000 distinct values.
  EXPECT_EQ(all.size(), 40000u);
}

TEST(AssociationPduTest, ItemLengthsOfContextAndUserInformation) {
  PresentationContext context;
  context.SetAbstractSyntax("1.2.840.10008.1.1");
  context.AddTransferSyntax("1.2.840.10008.1.2");
  // Size adds the 4-byte item header to the 46-byte item length worked out in RawRequest::Context.
  EXPECT_EQ(context.Size(), 46u + 4);
  EXPECT_EQ(context.ItemLength(), 46);

  LogCapture log(2);
  UserInformation info;
  info.SetMaximumLength(16384);
  info.SetImpClass("1.2.826.0.1.3680043.2.4471.999");
  info.SetImpVersion("VelkoraSoft");
  // 57 = 8 for the maximum length sub-item, 34 for the 30-character class UID and 15 for the
  // 11-character version, each including its 4-byte header, as the logged lengths show.
  EXPECT_EQ(info.Size(), 57u + 4);
  EXPECT_TRUE(log.Has("INFO, MaxSubLength::Size, Length=8, MaxSubLength.MaximumLength=16384"));
  EXPECT_TRUE(log.Has("INFO, ImpClass::Size, Length=34, \"1.2.826.0.1.3680043.2.4471.999\""));
  EXPECT_TRUE(log.Has("INFO, ImpVersion::Size, Length=15, \"VelkoraSoft\""));
  EXPECT_TRUE(log.Has("INFO, UserInformation::Size, Length=57"));
}

TEST(AssociationPduTest, RequestRoundTripsByteExact) {
  const Bytes wire = RawRequest::Echo().Pdu();
  LogCapture log(2);
  AAssociateRQ rq;
  ASSERT_TRUE(ReadRequest(wire, rq));
  ASSERT_EQ(rq.PresentationContexts().size(), 1u);
  const PresentationContext& pc = rq.PresentationContexts()[0];
  EXPECT_EQ(pc.ID(), 1);
  EXPECT_EQ(pc.AbstractSyntax(), "1.2.840.10008.1.1");
  ASSERT_EQ(pc.TransferSyntaxes().size(), 1u);
  EXPECT_EQ(pc.TransferSyntaxes()[0].Uid(), "1.2.840.10008.1.2");
  EXPECT_EQ(rq.UserInfo().MaximumLength(), 16384u);
  EXPECT_EQ(rq.UserInfo().ImpClass(), "1.2.3.4");
  EXPECT_EQ(rq.CallingApTitle(), "PACS            ");
  // The counts in the log match the bytes left in the 19-byte user information body: 11 after the
  // 8-byte maximum length, and 0 after the 11-byte class UID.
  for (const char* line :
       {"INFO, AAssociateRQ::Read", "ItemType: 1", "ProtocolVersion: 1",
        "CalledApTitle: PRINTSCP        ", "INFO, PresentationContext::Read",
        "PresentationContextID: 1", "AbsSyntax: 1.2.840.10008.1.1", "TrnSyntax: 1.2.840.10008.1.2",
        "INFO, UserInformation::ReadDynamic, Count=",
        "INFO, MaxSubLength::ReadDynamic, Count=11, MaxSubLength.MaximumLength=16384",
        "INFO, ImpClass::ReadDynamic, Count=0, \"1.2.3.4\""}) {
    EXPECT_TRUE(log.Has(line)) << line;
  }
  // Written back, the request differs only in the user information this system writes.
  rq.UserInfo().SetImpClass("1.2.3.4");
  // Byte equality also covers the 32 zero bytes and the space-padded titles.
  EXPECT_EQ(Written(rq), wire);
}

TEST(AssociationPduTest, AcceptKeepsPaddedTitlesAndReadsBack) {
  AAssociateAC ac;
  ac.SetCallingApTitle("PACS            ");
  ac.SetCalledApTitle("PRINTSCP");
  PresentationContextAccept item;
  item.SetID(7);
  item.SetResult(0);
  item.SetTransferSyntax("1.2.840.10008.1.2");
  ac.AddPresentationContext(item);
  ac.UserInfo().SetImpClass("1.2.826.0.1.3680043.2.4471.999");
  ac.UserInfo().SetImpVersion("VelkoraSoft");
  const Bytes wire = Written(ac);
  // The called title was set as 8 characters yet goes out padded with spaces to 16; the calling
  // title, already 16, is kept as it is.
  ASSERT_EQ(wire.size(), ac.Size());
  EXPECT_EQ(std::string(wire.begin() + 26, wire.begin() + 42), "PACS            ");
  EXPECT_EQ(std::string(wire.begin() + 10, wire.begin() + 26), "PRINTSCP        ");

  SocketPair pair;
  Buffer link;
  link.SetInOrder(2);
  link.GetSocket().AdoptDataSocket(pair.Take(1));
  pair.Send(wire);
  AAssociateAC back;
  ASSERT_TRUE(back.ReadDynamic(link));
  ASSERT_EQ(back.PresentationContextAccepts().size(), 1u);
  EXPECT_EQ(back.PresentationContextAccepts()[0].ID(), 7);
  EXPECT_EQ(back.PresentationContextAccepts()[0].TransferSyntax(), "1.2.840.10008.1.2");
  // 16384 comes back even though ac never set it, so it is what Write puts out by default.
  EXPECT_EQ(back.UserInfo().MaximumLength(), 16384u);
  EXPECT_EQ(back.UserInfo().ImpVersion(), "VelkoraSoft");
}

TEST(AssociationPduTest, UserIdentityGoesOutInRequestsOnly) {
  AAssociateRQ rq;
  rq.UserInfo().SetImpClass("1.2.3");
  rq.UserInfo().SetUserIdentity("user", "secret");
  // The request carries the user identity sub-item, so the password appears in its bytes.
  const Bytes with = Written(rq);
  EXPECT_NE(std::string(with.begin(), with.end()).find("secret"), std::string::npos);
  AAssociateAC ac;
  ac.UserInfo() = rq.UserInfo();  // as when a request's user information is copied
  const Bytes without = Written(ac);
  EXPECT_EQ(std::string(without.begin(), without.end()).find("secret"), std::string::npos);
  // The accept is shorter by exactly the identity sub-item, and the length it announces at offset
  // 2 still equals the bytes after its 6-byte header.
  EXPECT_EQ(without.size(), with.size() - (4 + 6 + 4 + 6));
  EXPECT_EQ(Get32BE(without, 2), without.size() - 6);
}

TEST(AssociationPduTest, RequestTenBytesTooShortFailsWithCount) {
  RawRequest raw = RawRequest::Echo();
  raw.length_delta = -10;
  LogCapture log;
  AAssociateRQ rq;
  EXPECT_FALSE(ReadRequest(raw.Pdu(), rq));
  // The logged Count is -10, the same as the shortfall set in length_delta.
  EXPECT_TRUE(log.Has("WARNING, AAssociateRQ::Read Count=-10"));
}

TEST(AssociationPduTest, MalformedRequestsFailWithoutOverrunning) {
  struct Case {
    const char* name;
    RawRequest raw;
    bool ok;
    const char* line;
  };
  std::vector<Case> cases;
  {
    RawRequest r = RawRequest::Echo();
    r.items.insert(r.items.begin() + 1, Bytes{0x99, 0, 0, 0});
    // An unknown item type with zero length fails the whole request.
    cases.push_back({"unknown item", r, false, "WARNING, AAssociateRQ::Read Unknown Packet"});
  }
  {
    RawRequest r = RawRequest::Echo();
    // Byte 3 is the low byte of the context item's 16-bit length; 0xF0 announces 240 bytes where
    // only 46 follow.
    r.items[1][3] = 0xF0;  // context item length far past the PDU
    cases.push_back({"item past PDU", r, false, "WARNING, AAssociateRQ::Read Count="});
  }
  {
    RawRequest r = RawRequest::Echo();
    // Offset 4 + 4 + 3 is the low byte of the abstract syntax sub-item's length: 0x40 = 64 against
    // 46 bytes in the item. The request still reads, and only the context logs a warning.
    r.items[1][4 + 4 + 3] = 0x40;  // abstract syntax length past its item
    cases.push_back({"sub-item past item", r, true, "WARNING, PresentationContext::Read Count="});
  }
  {
    RawRequest r = RawRequest::Echo();
    r.items[1] = RawRequest::Context(3, "1.2.840.10008.1.1", {"1.2.840.10008.1.2"});
    // The high length byte is cleared and four is added to the low one, to cover the zero-length
    // 0x40 sub-item appended below.
    r.items[1][2] = 0;
    r.items[1][3] += 4;  // four bytes of nothing inside the item
    r.items[1].insert(r.items[1].end(), {0x40, 0, 0, 0});
    cases.push_back({"empty transfer syntax", r, true, "TrnSyntax: "});
  }
  {
    RawRequest r = RawRequest::Echo();
    // A rebuilt user information item: the maximum length sub-item (0x4000 = 16384), then a 0x57
    // sub-item of length 0, 8 + 4 = 12 bytes in all. The request still reads.
    r.items[2] = {0x50, 0, 0, 8, 0x51, 0, 0, 4, 0, 0, 0x40, 0};
    r.items[2].insert(r.items[2].end(), {0x57, 0, 0, 0});
    r.items[2][3] = 12;
    cases.push_back({"unknown sub-item", r, true, "WARNING, UserInformation::Read Unknown Packet"});
  }
  {
    RawRequest r;
    // No items: the 68-byte fixed body announced as only 8 bytes must fail.
    r.length_delta = -60;
    cases.push_back({"header only, length short", r, false, "WARNING, AAssociateRQ::Read Count="});
  }
  for (const Case& c : cases) {
    LogCapture log(2);
    AAssociateRQ rq;
    EXPECT_EQ(ReadRequest(c.raw.Pdu(), rq), c.ok) << c.name;
    EXPECT_TRUE(log.Has(c.line)) << c.name;
  }
}

TEST(AssociationPduTest, UidLongerThan64IsCutAndMatchesNothing) {
  // 18 + 60 = 78 characters, the length that the warning reports.
  const std::string long_uid = "1.2.840.10008.1.1." + std::string(60, '9');
  RawRequest r = RawRequest::Echo();
  r.items[1] = RawRequest::Context(1, long_uid, {"1.2.840.10008.1.2"});
  LogCapture log;
  AAssociateRQ rq;
  ASSERT_TRUE(ReadRequest(r.Pdu(), rq));
  ASSERT_EQ(rq.PresentationContexts().size(), 1u);
  // The UID is kept, cut to its first 64 characters, and the read succeeds.
  EXPECT_EQ(rq.PresentationContexts()[0].AbstractSyntax(), long_uid.substr(0, 64));
  EXPECT_EQ(rq.PresentationContexts()[0].TransferSyntaxes()[0].Uid(), "1.2.840.10008.1.2");
  EXPECT_TRUE(log.Has("WARNING, UIDitem::Read, UID of 78 bytes cut to 64"));
}

// Texts from a peer reach the log inside one line: a line break in a UID, a title
// or a version name must not start a line of the peer's making.
TEST(AssociationPduTest, PeerTextCannotForgeLogLines) {
  // 24 characters: a line break followed by text shaped like a log line.
  const std::string forged = "\n99:99:99, ERROR, forged";
  struct Case {
    const char* name;
    RawRequest raw;
    int level;
  };
  std::vector<Case> cases;
  {
    RawRequest r = RawRequest::Echo();
    // 77 characters, so the UID is cut and logged by the warning seen at level 0; the line break
    // lies inside the 64 characters kept.
    r.items[1] =
        RawRequest::Context(1, "1.2" + forged + std::string(50, '9'), {"1.2.840.10008.1.2"});
    cases.push_back({"UID cut to 64", r, 0});
  }
  {
    RawRequest r = RawRequest::Echo();
    // Exactly 16 characters, so the title field keeps its size and the later bytes do not shift.
    r.calling = std::string("A\n99:99:99, ERR ");
    cases.push_back({"calling title", r, 2});
  }
  {
    RawRequest r = RawRequest::Echo();
    Bytes body = {0x51, 0, 0, 4, 0, 0, 0x40, 0};
    // Sub-item 0x55 carries the version name, after a maximum length of 16384.
    Bytes version = RawRequest::Uid(0x55, "V" + forged);
    body.insert(body.end(), version.begin(), version.end());
    Bytes item = {0x50, 0};
    Put16BE(item, static_cast<uint16_t>(body.size()));
    item.insert(item.end(), body.begin(), body.end());
    r.items[2] = item;
    cases.push_back({"version name", r, 2});
  }
  for (const Case& c : cases) {
    LogCapture log(c.level);
    AAssociateRQ rq;
    EXPECT_TRUE(ReadRequest(c.raw.Pdu(), rq)) << c.name;
    // The line break reaches the log as a dot, so the forged text stays on the peer's own line.
    EXPECT_TRUE(log.Has(".99:99:99, ")) << c.name;
    EXPECT_FALSE(log.Has("\n99:99:99, ")) << c.name;
  }
}

TEST(AssociationPduTest, HugeAnnouncedLengthCostsNothing) {
  Bytes pdu = {0x01, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  pdu.insert(pdu.end(), 14, 0);  // 20 bytes in all, then the peer closes
  AAssociateRQ rq;
  LogCapture log;
  EXPECT_FALSE(ReadRequest(pdu, rq));
  // Only 20 bytes arrive for an announced 0xFFFFFFFF; memory use staying under 1000 MB means the
  // reader did not reserve the announced length up front.
  EXPECT_LT(UsedMemoryMB(), 1000);
}

TEST(AssociationPduTest, FirstPduOtherThanRequestIsRefused) {
  LogCapture log;
  AAssociateRQ rq;
  // A PDU of type 7 with a 4-byte body is refused before any request parsing, and its type is
  // logged.
  EXPECT_FALSE(ReadRequest({0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0}, rq));
  EXPECT_TRUE(log.Has("WARNING, AAssociateRQ::ReadDynamic, PDU type 7"));
}

}  // namespace
}  // namespace lumaxo
