/*
 * Tests PDataTF in both directions over a Buffer bound to one end of a socket pair, with the test
 * writing and reading raw PDUs on the other end. Writing splits the message buffer into PDUs of at
 * most the fragment size, and sets the last-fragment bit only on the final one. Reading is driven
 * by the caller: before each ReadDynamic call that starts a new PDU, it consumes the PDU type byte
 * with Get8. ReadDynamic then takes one PDV per call and reports Complete, InProgress and
 * ProtocolError. Malformed PDV lengths count as protocol errors; a peer that stops sending only
 * times out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "net/PDataTF.h"
#include "tests/net/NetTestUtil.h"

namespace lumaxo {
namespace {

using testing_net::Bytes;
using testing_net::Get32BE;
using testing_net::LogCapture;
using testing_net::PDataPdu;
using testing_net::Pdv;
using testing_net::SocketPair;

// The Buffer owns end 1 of the pair and the test keeps end 0. The 2-second timeout stops a read
// that finds no data from hanging the test.
struct Link {
  SocketPair pair;
  Buffer buffer;
  Link() {
    buffer.SetInOrder(2);
    buffer.SetOutOrder(2);
    buffer.GetSocket().AdoptDataSocket(pair.Take(1));
    buffer.GetSocket().SetTimeOut(2);
  }
};

TEST(PDataTFTest, FragmentsOutgoingMessages) {
  struct Case {
    size_t size;
    uint8_t mode;
    std::vector<uint32_t> fragments;
  };
  // 40000 bytes at 16378 per fragment gives 16378, 16378 and 40000 − 32756 = 7244. A mode of 1
  // marks the PDVs as command fragments.
  for (const Case& c : {Case{100, 1, {100}}, Case{40000, 0, {16378, 16378, 7244}}}) {
    Link link;
    PDataTF pdata;
    Bytes message(c.size);
    for (size_t i = 0; i < c.size; ++i) message[i] = static_cast<uint8_t>(i);
    pdata.MessageBuffer().Write(message.data(), message.size());
    pdata.SetPresentationContextID(5);
    pdata.SetMessageControlHeader(c.mode);
    pdata.SetFragmentSize(16378);
    std::vector<Bytes> pdus;
    // PDUs are read on another thread while Write runs, so Write doesn't stall on a full socket
    // buffer.
    std::thread reader([&] {
      for (size_t i = 0; i < c.fragments.size(); ++i) pdus.push_back(link.pair.ReceivePdu());
    });
    EXPECT_EQ(pdata.Write(link.buffer), 1);
    reader.join();
    Bytes joined;
    for (size_t i = 0; i < c.fragments.size(); ++i) {
      const Bytes& pdu = pdus[i];
      const uint32_t n = c.fragments[i];
      // Each PDU is the payload plus 12 bytes: a 6-byte PDU header, a 4-byte PDV length, the
      // context ID and the control header.
      ASSERT_EQ(pdu.size(), n + 12);
      EXPECT_EQ(pdu[0], 0x04);
      EXPECT_EQ(Get32BE(pdu, 2), n + 6);
      EXPECT_EQ(Get32BE(pdu, 6), n + 2);
      EXPECT_EQ(pdu[10], 5);
      const bool last = i + 1 == c.fragments.size();
      // Only the last fragment carries 0x02, and every fragment carries the mode bit.
      EXPECT_EQ(pdu[11], (last ? 0x02 : 0x00) | c.mode);
      joined.insert(joined.end(), pdu.begin() + 12, pdu.end());
    }
    EXPECT_EQ(joined, message);
  }
}

TEST(PDataTFTest, EmptyMessageSendsNothingAndZeroFragmentMeans4096) {
  Link link;
  PDataTF pdata;
  // With nothing in the message buffer, Write succeeds and sends no PDU. So the first PDU received
  // below belongs to the 5000-byte message.
  EXPECT_EQ(pdata.Write(link.buffer), 1);
  Bytes message(5000, 1);
  pdata.MessageBuffer().Write(message.data(), message.size());
  pdata.SetPresentationContextID(1);
  EXPECT_EQ(pdata.Write(link.buffer), 1);
  // No fragment size was set, and 4096 is used: 5000 bytes go as 4096 and then 904.
  EXPECT_EQ(Get32BE(link.pair.ReceivePdu(), 6), 4096u + 2);
  EXPECT_EQ(Get32BE(link.pair.ReceivePdu(), 6), 904u + 2);
}

TEST(PDataTFTest, TwoPdvsInOnePduCompleteOneAfterTheOther) {
  Link link;
  link.pair.Send(PDataPdu({{1, 0x03, {1, 2, 3, 4}}, {1, 0x00, {5, 6}}}));
  link.pair.Send(PDataPdu({{1, 0x02, {7, 8}}}));
  // The caller reads the PDU type byte itself before ReadDynamic handles the rest of the PDU.
  uint8_t type = link.buffer.Get8();
  ASSERT_EQ(type, 4);
  PDataTF pdata;
  ASSERT_TRUE(pdata.ReadDynamic(link.buffer));
  // The first PDV (0x03, last command fragment) completes a message. InProgress stays true because
  // the PDU still holds a second PDV.
  EXPECT_TRUE(pdata.Complete());
  EXPECT_TRUE(pdata.InProgress());
  EXPECT_EQ(pdata.MessageBuffer().TakeIncoming(), (Bytes{1, 2, 3, 4}));
  // The next call goes on in the same PDU without reading a PDU header.
  ASSERT_TRUE(pdata.ReadDynamic(link.buffer));
  EXPECT_FALSE(pdata.Complete());
  // The second PDV is not the last fragment, and it uses up the PDU. So the message is incomplete
  // and no PDU is in progress.
  EXPECT_FALSE(pdata.InProgress());
  ASSERT_EQ(link.buffer.Get8(), 4);
  ASSERT_TRUE(pdata.ReadDynamic(link.buffer));
  EXPECT_TRUE(pdata.Complete());
  // Fragments from separate PDUs are joined into one message.
  EXPECT_EQ(pdata.MessageBuffer().TakeIncoming(), (Bytes{5, 6, 7, 8}));
}

TEST(PDataTFTest, DataSetOverFivePdusCompletesOnTheFifth) {
  Link link;
  for (uint8_t i = 0; i < 5; ++i) {
    link.pair.Send(PDataPdu({{3, static_cast<uint8_t>(i == 4 ? 0x02 : 0x00), Bytes(1000, i)}}));
  }
  PDataTF pdata;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(link.buffer.Get8(), 4);
    ASSERT_TRUE(pdata.ReadDynamic(link.buffer));
    // Only the fifth PDV has the last-fragment bit, so Complete turns true only then.
    EXPECT_EQ(pdata.Complete(), i == 4);
  }
  EXPECT_EQ(pdata.PresentationContextID(), 3);
  const Bytes all = pdata.MessageBuffer().TakeIncoming();
  ASSERT_EQ(all.size(), 5000u);
  // Each PDV was filled with its index, so the final byte comes from the fifth.
  EXPECT_EQ(all[4999], 4);
}

// A long message starts with room for the size of the last one: messages
// larger and smaller than that, one after another, arrive whole and intact.
TEST(PDataTFTest, LongMessagesOfChangingSizesArriveIntact) {
  Link link;
  const size_t sizes[] = {300000, 1100000, 90000, 1100000, 40000};
  constexpr size_t kFragment = 16378;
  std::thread sender([&] {
    for (size_t n : sizes) {
      for (size_t at = 0; at < n; at += kFragment) {
        const size_t len = std::min(kFragment, n - at);
        Bytes value(len);
        // The byte depends on both offset and message size. A byte at the wrong place, or one left
        // over from a longer earlier message, fails the check below.
        for (size_t i = 0; i < len; ++i) value[i] = static_cast<uint8_t>((at + i + n) % 251);
        link.pair.Send(PDataPdu({{1, static_cast<uint8_t>(at + len == n ? 0x02 : 0x00), value}}));
      }
    }
  });
  PDataTF pdata;
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    // Each loop reads PDUs until the last-fragment bit completes the message.
    do {
      ASSERT_EQ(link.buffer.Get8(), 4);
      ASSERT_TRUE(pdata.ReadDynamic(link.buffer));
    } while (!pdata.Complete());
    const Bytes all = pdata.MessageBuffer().TakeIncoming();
    ASSERT_EQ(all.size(), n);
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i) wrong += all[i] != static_cast<uint8_t>((i + n) % 251);
    EXPECT_EQ(wrong, 0u);
  }
  sender.join();
}

TEST(PDataTFTest, PdvLengthsThatDoNotFitAreProtocolErrors) {
  struct Case {
    const char* name;
    Bytes pdu;
  };
  // A PDV length must be at least 2 (context ID plus header) and must fit in what is left of the
  // PDU. The "past the PDU" case has room for only 4 bytes after the length field, yet claims 9.
  // The "4 GB item" claims 0xFFFFFFFF. A PDU length of 3 can't even hold the 4-byte PDV length.
  const std::vector<Case> cases = {
      {"item length 1", {0x04, 0, 0, 0, 0, 7, 0, 0, 0, 1, 1, 3, 9}},
      {"item length 0", {0x04, 0, 0, 0, 0, 6, 0, 0, 0, 0, 1, 3}},
      {"past the PDU", {0x04, 0, 0, 0, 0, 8, 0, 0, 0, 9, 1, 3, 1, 2}},
      {"4 GB item", {0x04, 0, 0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 3, 1, 2}},
      {"PDU too short for a PDV header", {0x04, 0, 0, 0, 0, 3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Link link;
    LogCapture log;
    link.pair.Send(c.pdu);
    ASSERT_EQ(link.buffer.Get8(), 4);
    PDataTF pdata;
    EXPECT_FALSE(pdata.ReadDynamic(link.buffer)) << c.name;
    EXPECT_TRUE(pdata.ProtocolError()) << c.name;
    // A protocol error also ends the PDU, so nothing is left in progress.
    EXPECT_FALSE(pdata.InProgress()) << c.name;
    EXPECT_TRUE(log.Has("ERROR, PDataTF::ReadDynamic, ")) << c.name;
  }
}

TEST(PDataTFTest, PeerStoppingMidPduTimesOut) {
  Link link;
  link.buffer.GetSocket().SetTimeOut(1);
  LogCapture log;
  Bytes pdu = PDataPdu({{1, 0x02, Bytes(100, 1)}});
  // Only 50 bytes of the PDU are sent, so the read runs out of data partway through the PDV.
  pdu.resize(50);
  link.pair.Send(pdu);
  ASSERT_EQ(link.buffer.Get8(), 4);
  PDataTF pdata;
  EXPECT_FALSE(pdata.ReadDynamic(link.buffer));
  // A stalled peer is a timeout, not a protocol error. The socket logs it, and ReadDynamic logs
  // its failed VRBuffer.MoveIn.
  EXPECT_FALSE(pdata.ProtocolError());
  EXPECT_TRUE(log.Has("ERROR, Socket::ReadBinary, Timed out"));
  EXPECT_TRUE(log.Has("ERROR, PDataTF::ReadDynamic, VRBuffer.MoveIn"));
}

}  // namespace
}  // namespace lumaxo
