// The requestor side of N-EVENT-REPORT: the request on the context asked for,
// its group length, the response reader's checks, and the wait for a message.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/CommandSet.h"
#include "net/NEventReport.h"
#include "tests/net/NetTestUtil.h"

namespace lumaxo {
namespace {

using testing_net::Bytes;
using testing_net::ServiceOnPair;

constexpr char kPrintJob[] = "1.2.840.10008.5.1.1.14";
constexpr char kJobUid[] = "1.2.826.0.1.3680043.2.4471.14.1";

// WriteRQ sends on the context it is given, here 3, while the service's chosen context stays 1.
// The command's (0000,1002) carries the fifth argument (1) and (0000,0110) carries the sixth (7).
TEST(NEventReportTest, RequestGoesOnItsContextWithItsInformation) {
  ServiceOnPair s;  // the last message came on context 1
  PresentationContextAccept job_context;
  job_context.SetID(3);
  job_context.SetResult(PresentationContextAccept::kAcceptance);
  job_context.SetTransferSyntax(kImplicitVRLittleEndian);
  s.pdu.AcceptedContexts().push_back(job_context);
  DcmObj info;
  info.AddString(0x2100, 0x0030, "QUEUED");
  ASSERT_TRUE(NEventReport::WriteRQ(s.pdu, 3, kPrintJob, kJobUid, 1, 7, &info));
  // WriteRQ puts back the context that was chosen before it, so a response that follows still goes
  // out on context 1.
  EXPECT_EQ(s.pdu.PData().PresentationContextID(), 1);  // kept for the next response

  const Bytes command_pdu = s.pair.ReceivePdu();
  ASSERT_GT(command_pdu.size(), 12u);
  // A P-DATA-TF PDU has a 6-byte PDU header and then the 4-byte PDV length, so byte 10 is the
  // PDV's context ID and byte 11 its message control header.
  EXPECT_EQ(command_pdu[10], 3);  // presentation context ID of the PDV
  DcmObj rq;
  ASSERT_TRUE(testing_net::DecodePdv(command_pdu, rq));
  EXPECT_EQ(rq.GetString(0x0000, 0x0002), kPrintJob);
  EXPECT_EQ(rq.GetUS(0x0000, 0x0100), command::kNEventReportRQ);
  EXPECT_EQ(rq.GetUS(0x0000, 0x0110), 7);
  EXPECT_EQ(rq.GetUS(0x0000, 0x0800), command::kDataSetFollows);
  EXPECT_EQ(rq.GetString(0x0000, 0x1000), kJobUid);
  EXPECT_EQ(rq.GetUS(0x0000, 0x1002), 1);
  uint32_t counted = 0;
  // Index 0 is the group length itself and is not counted. Each later element adds an 8-byte
  // implicit VR header (4 bytes of tag, 4 of length) plus its value.
  for (int i = 1; i < rq.Count(); ++i) counted += 8 + rq.GetTag(i)->length();
  const uint8_t* length = rq.GetTag(0)->data();
  // The group length is little endian; only its low three bytes are compared, which is enough for
  // a command set this small.
  EXPECT_EQ(length[0] | length[1] << 8 | length[2] << 16, static_cast<int>(counted));

  const Bytes data_pdu = s.pair.ReceivePdu();
  ASSERT_GT(data_pdu.size(), 12u);
  EXPECT_EQ(data_pdu[10], 3);
  DcmObj data;
  ASSERT_TRUE(testing_net::DecodePdv(data_pdu, data));
  EXPECT_EQ(data.GetString(0x2100, 0x0030), "QUEUED");

  // Without information no data set follows.
  ASSERT_TRUE(NEventReport::WriteRQ(s.pdu, 3, kPrintJob, kJobUid, 3, 9, nullptr));
  DcmObj bare;
  ASSERT_TRUE(testing_net::DecodePdv(s.pair.ReceivePdu(), bare));
  EXPECT_EQ(bare.GetUS(0x0000, 0x0800), command::kNoDataSet);
}

// Builds a response command set, with (0000,0120) answering message 7 and status 0x0110 added only
// when `with_status` is set. `data_set_type` goes into (0000,0800) so a test can announce a data
// set or not.
DcmObj& Response(DcmObj& rsp, uint16_t field, bool with_status, uint16_t data_set_type) {
  rsp.AddTag(DcmTag(0x0000, 0x0002, "UI", kPrintJob));
  rsp.AddTag(DcmTag(0x0000, 0x0100, "US", field));
  rsp.AddTag(DcmTag(0x0000, 0x0120, "US", uint16_t{7}));
  rsp.AddTag(DcmTag(0x0000, 0x0800, "US", data_set_type));
  if (with_status) rsp.AddTag(DcmTag(0x0000, 0x0900, "US", uint16_t{0x0110}));
  return rsp;
}

TEST(NEventReportTest, ResponseReaderChecksWhatItNeedsAndDropsAnyDataSet) {
  ServiceOnPair s;
  uint16_t id = 0;
  uint16_t status = 0;
  DcmObj good, other, no_status, with_data, data_never_comes;
  // The reader returns the answered message ID from (0000,0120) and the status from (0000,0900).
  EXPECT_TRUE(NEventReport::ReadRSP(Response(good, 0x8100, true, 0x0101), s.pdu, &id, &status));
  EXPECT_EQ(id, 7);
  EXPECT_EQ(status, 0x0110);
  // A different command field, or a missing status, makes ReadRSP fail.
  EXPECT_FALSE(NEventReport::ReadRSP(Response(other, 0x8110, true, 0x0101), s.pdu, &id, &status));
  EXPECT_FALSE(
      NEventReport::ReadRSP(Response(no_status, 0x8100, false, 0x0101), s.pdu, &id, &status));

  DcmObj payload;
  payload.AddString(0x2100, 0x0030, "NORMAL");
  // The data set is queued on the socket before ReadRSP runs, because an announcing (0000,0800)
  // makes ReadRSP read the next message and throw it away.
  s.pair.Send(testing_net::PDataPdu({{1, 0x02, testing_net::Encode(payload)}}));
  EXPECT_TRUE(
      NEventReport::ReadRSP(Response(with_data, 0x8100, true, 0x0102), s.pdu, &id, &status));
  // An announced data set that never comes: the peer closed.
  ::close(s.pair.Take(0));
  EXPECT_FALSE(
      NEventReport::ReadRSP(Response(data_never_comes, 0x8100, true, 0x0102), s.pdu, &id, &status));
}

TEST(NEventReportTest, WaitForMessageSeesDataAndAClosedPeer) {
  ServiceOnPair s;
  // Nothing has been sent yet, so a 10 ms wait reports no message.
  EXPECT_FALSE(s.pdu.WaitForMessage(10));
  DcmObj payload;
  payload.AddString(0x2100, 0x0030, "NORMAL");
  s.pair.Send(testing_net::PDataPdu({{1, 0x02, testing_net::Encode(payload)}}));
  EXPECT_TRUE(s.pdu.WaitForMessage(1000));
  DcmObj read;
  ASSERT_TRUE(s.pdu.Read(read));
  // Once the queued PDU has been read, nothing is left to wait for.
  EXPECT_FALSE(s.pdu.WaitForMessage(10));
  ::close(s.pair.Take(0));
  // A closed peer also makes the wait return true, but the Read that follows fails. After that
  // failed Read, the wait reports false again.
  EXPECT_TRUE(s.pdu.WaitForMessage(1000));
  EXPECT_FALSE(s.pdu.Read(read));
  EXPECT_FALSE(s.pdu.WaitForMessage(10));
}

}  // namespace
}  // namespace lumaxo
