// The print requestor's normalized requests: each command set carries what a
// print SCP's command parser (DCMTK's among them) insists on for its command,
// in tag order, with a group length that counts it; and the reader of the
// answers checks the answer belongs to the request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "net/CommandSet.h"
#include "net/NRequest.h"
#include "tests/net/NetTestUtil.h"

namespace lumaxo {
namespace {

using testing_net::Bytes;
using testing_net::ServiceOnPair;

constexpr char kFilmSession[] = "1.2.840.10008.5.1.1.1";
constexpr char kFilmBox[] = "1.2.840.10008.5.1.1.2";
constexpr char kImageBox[] = "1.2.840.10008.5.1.1.4.1";  // odd length: padded
constexpr char kPrinter[] = "1.2.840.10008.5.1.1.16";
constexpr char kInstance[] = "1.2.3.44";

// Takes the record by value and returns the copy with its message ID set, so the table below can
// be built in one expression.
NRequest WithId(uint16_t message_id, NRequest record) {
  record.MessageID = message_id;
  return record;
}

// One expected command set. `group_length` is written as a sum of 8 plus the padded value length
// for each element. For example, the N-GET has kPrinter (22 chars, 30), three US elements (10
// each, 30) and a requested instance UID of 22 chars (30).
struct Expected {
  const char* name;
  NRequest record;
  bool with_data;
  // The elements after the group length, in the order they must appear.
  std::vector<uint16_t> elements;
  uint32_t group_length;
};

// The N-SET's first term is 32 because kImageBox has 23 characters, padded to 24, plus 8.
// kInstance has 8 characters and gives 16. The N-ACTION's extra US (0000,1008) adds 10.
TEST(NRequestTest, CommandSetsCarryWhatTheParserRequires) {
  // Affected class and instance for N-CREATE, requested ones for the others;
  // (0000,1008) only on the N-ACTION.
  const std::vector<Expected> cases = {
      {"N-GET printer",
       WithId(5, NRequest(command::kNGetRQ, kPrinter, "1.2.840.10008.5.1.1.17")),
       false,
       {0x0003, 0x0100, 0x0110, 0x0800, 0x1001},
       30 + 30 + 30},
      {"N-CREATE session, the SCP names it",
       WithId(7, NRequest(command::kNCreateRQ, kFilmSession)),
       true,
       {0x0002, 0x0100, 0x0110, 0x0800},
       30 + 30},
      {"N-CREATE with its own instance",
       WithId(7, NRequest(command::kNCreateRQ, kFilmBox, kInstance)),
       true,
       {0x0002, 0x0100, 0x0110, 0x0800, 0x1000},
       30 + 30 + 16},
      {"N-SET image box",
       WithId(9, NRequest(command::kNSetRQ, kImageBox, kInstance)),
       true,
       {0x0003, 0x0100, 0x0110, 0x0800, 0x1001},
       32 + 30 + 16},
      {"N-ACTION print",
       WithId(11, NRequest(command::kNActionRQ, kFilmBox, kInstance, 1)),
       false,
       {0x0003, 0x0100, 0x0110, 0x0800, 0x1001, 0x1008},
       30 + 30 + 16 + 10},
      {"N-DELETE session",
       WithId(13, NRequest(command::kNDeleteRQ, kFilmSession, kInstance)),
       false,
       {0x0003, 0x0100, 0x0110, 0x0800, 0x1001},
       30 + 30 + 16},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    DcmObj set;
    // `with_data` decides only the (0000,0800) value; BuildNRQ writes no data set here.
    BuildNRQ(c.record, c.with_data, &set);
    // What goes on the wire, read back as a peer reads it.
    DcmObj read;
    // The encoded bytes are decoded again with the big-endian flag off, as a peer would read them.
    // So the test checks what is on the wire, not the in-memory order.
    ASSERT_TRUE(BufData(testing_net::Encode(set), false).ReadOjb(&read));
    // The count is the expected elements plus the leading group length.
    ASSERT_EQ(read.Count(), static_cast<int>(c.elements.size()) + 1);
    const DcmTag& length = *read.GetTag(0);
    ASSERT_EQ(length.element(), 0x0000);
    ASSERT_EQ(length.length(), 4);
    const uint8_t* l = length.data();
    // All four little-endian bytes of the UL value are compared here.
    EXPECT_EQ(l[0] | l[1] << 8 | l[2] << 16 | uint32_t{l[3]} << 24, c.group_length);
    uint32_t counted = 0;
    for (size_t i = 0; i < c.elements.size(); ++i) {
      const DcmTag& tag = *read.GetTag(static_cast<int>(i) + 1);
      EXPECT_EQ(tag.group(), 0x0000);
      EXPECT_EQ(tag.element(), c.elements[i]) << "element " << i;
      // Every value must have even length, which is why odd UIDs gain a pad byte.
      EXPECT_EQ(tag.length() % 2, 0);
      counted += 8 + tag.length();
    }
    EXPECT_EQ(counted, c.group_length);
    const bool create = c.record.CommandField == command::kNCreateRQ;
    // N-CREATE names the affected class (0000,0002); the other commands name the requested class
    // (0000,0003).
    EXPECT_EQ(read.GetString(0x0000, create ? 0x0002 : 0x0003), c.record.SOPClassUID);
    EXPECT_EQ(read.GetUS(0x0000, 0x0100), c.record.CommandField);
    EXPECT_EQ(read.GetUS(0x0000, 0x0110), c.record.MessageID);
    EXPECT_EQ(read.GetUS(0x0000, 0x0800),
              c.with_data ? command::kDataSetFollows : command::kNoDataSet);
    // The session N-CREATE has no instance, so neither (0000,1000) nor (0000,1001) is expected in
    // its command set.
    if (!c.record.SOPInstanceUID.empty()) {
      EXPECT_EQ(read.GetString(0x0000, create ? 0x1000 : 0x1001), c.record.SOPInstanceUID);
    }
    // An ActionTypeID of 0 means the record has no action type, and no (0000,1008) is written.
    if (c.record.ActionTypeID != 0) {
      EXPECT_EQ(read.GetUS(0x0000, 0x1008), c.record.ActionTypeID);
    }
  }
}

TEST(NRequestTest, DataSetFollowsOnlyWhenItHasElements) {
  const NRequest record = WithId(3, NRequest(command::kNSetRQ, kImageBox, kInstance));
  ServiceOnPair s;
  DcmObj data;
  data.AddString(0x2020, 0x0010, "1");
  ASSERT_TRUE(WriteNRQ(record, s.pdu, &data));
  const Bytes command_pdu = s.pair.ReceivePdu();
  const Bytes data_pdu = s.pair.ReceivePdu();
  ASSERT_GT(command_pdu.size(), 12u);
  ASSERT_GT(data_pdu.size(), 12u);
  // Byte 11 is the message control header: bit 0 marks a command fragment and bit 1 the last
  // fragment.
  EXPECT_EQ(command_pdu[11], 0x03);  // last fragment of a command
  EXPECT_EQ(data_pdu[11], 0x02);     // last fragment of a data set
  DcmObj command, sent;
  ASSERT_TRUE(testing_net::DecodePdv(command_pdu, command));
  ASSERT_TRUE(testing_net::DecodePdv(data_pdu, sent));
  EXPECT_EQ(command.GetUS(0x0000, 0x0800), command::kDataSetFollows);
  EXPECT_EQ(sent.GetString(0x2020, 0x0010), "1");

  // An empty data set is not sent and not announced; the next PDU is the next command.
  DcmObj empty;
  // An empty set goes the same way as nullptr: no data PDU, and the command says no data set
  // follows. The loop below therefore reads two bare command PDUs back to back.
  ASSERT_TRUE(WriteNRQ(record, s.pdu, &empty));
  ASSERT_TRUE(WriteNRQ(record, s.pdu, nullptr));
  for (int i = 0; i < 2; ++i) {
    const Bytes pdu = s.pair.ReceivePdu();
    ASSERT_GT(pdu.size(), 12u);
    EXPECT_EQ(pdu[11], 0x03);
    DcmObj bare;
    ASSERT_TRUE(testing_net::DecodePdv(pdu, bare));
    EXPECT_EQ(bare.GetUS(0x0000, 0x0800), command::kNoDataSet);
  }
}

// Builds a response to the film box N-CREATE. It carries status 0xB605 and the affected instance
// kInstance, which the reader hands back.
DcmObj& Response(DcmObj& rsp, uint16_t field, uint16_t answered, bool with_status,
                 uint16_t data_set_type) {
  rsp.AddTag(DcmTag(0x0000, 0x0002, "UI", std::string(kFilmBox)));
  rsp.AddTag(DcmTag(0x0000, 0x0100, "US", field));
  rsp.AddTag(DcmTag(0x0000, 0x0120, "US", answered));
  rsp.AddTag(DcmTag(0x0000, 0x0800, "US", data_set_type));
  if (with_status) rsp.AddTag(DcmTag(0x0000, 0x0900, "US", uint16_t{0xB605}));
  rsp.AddTag(DcmTag(0x0000, 0x1000, "UI", std::string(kInstance)));
  return rsp;
}

// ReadNRSP accepts only the response field matching the request's command, an answered message ID
// equal to the request's (21), and a present status. Each case changes exactly one of these.
TEST(NRequestTest, ResponseMustAnswerTheRequest) {
  const NRequest record = WithId(21, NRequest(command::kNCreateRQ, kFilmBox));
  struct Case {
    const char* name;
    uint16_t field;
    uint16_t answered;
    bool with_status;
    bool accepted;
  };
  const Case cases[] = {
      {"its answer", command::kNCreateRSP, 21, true, true},
      {"another command's answer", command::kNSetRSP, 21, true, false},
      {"another message's answer", command::kNCreateRSP, 19, true, false},
      {"no status", command::kNCreateRSP, 21, false, false},
  };
  ServiceOnPair s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DcmObj rsp;
    uint16_t status = 0;
    std::string affected;
    // A null reply is passed because these responses announce no data set.
    EXPECT_EQ(ReadNRSP(Response(rsp, c.field, c.answered, c.with_status, command::kNoDataSet),
                       record, s.pdu, nullptr, &status, &affected),
              c.accepted);
    if (c.accepted) {
      EXPECT_EQ(status, 0xB605);
      EXPECT_EQ(affected, kInstance);
    }
  }

  // An announced data set is read into the reply; one that never comes fails.
  DcmObj payload;
  payload.AddString(0x2010, 0x0010, "STANDARD\\1,1");
  // The payload is queued before the response is read, because ReadNRSP reads the announced data
  // set into `reply`.
  s.pair.Send(testing_net::PDataPdu({{1, 0x02, testing_net::Encode(payload)}}));
  DcmObj with_data, reply;
  uint16_t status = 0;
  std::string affected;
  EXPECT_TRUE(
      ReadNRSP(Response(with_data, command::kNCreateRSP, 21, true, command::kDataSetFollows),
               record, s.pdu, &reply, &status, &affected));
  EXPECT_EQ(reply.GetString(0x2010, 0x0010), "STANDARD\\1,1");
  ::close(s.pair.Take(0));
  DcmObj never;
  EXPECT_FALSE(ReadNRSP(Response(never, command::kNCreateRSP, 21, true, command::kDataSetFollows),
                        record, s.pdu, nullptr, &status, &affected));
}

}  // namespace
}  // namespace lumaxo
