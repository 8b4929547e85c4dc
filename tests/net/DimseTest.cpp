/*
 * Tests the DIMSE command writers and readers against the bytes they produce on a local socket
 * pair. Request builds a command set by hand, and Sent takes the next PDU off the peer end and
 * decodes its PDV. GroupLength and CountedLength let each test compare the group length a writer
 * put in element 0 with the sum of the elements that actually follow. Later tests cover how
 * OpenAssociation builds its proposed contexts, and how StoreSCU picks an accepted context and
 * transfer syntax for a data set, including converting the data set and each failure result.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/CEcho.h"
#include "net/CStore.h"
#include "net/NAction.h"
#include "net/NCreate.h"
#include "net/NDelete.h"
#include "net/NGet.h"
#include "net/NSet.h"
#include "net/StoreSCU.h"
#include "tests/net/NetTestUtil.h"

namespace lumaxo {
namespace {

using testing_net::Bytes;
using testing_net::DecodePdv;
using testing_net::LogCapture;
using testing_net::ServiceOnPair;

// Adds the class UID, command field, message ID and data set type in tag order, and the instance
// UID only when one is given.
DcmObj* Request(DcmObj& rq, uint16_t field, uint16_t id, const std::string& class_uid,
                const std::string& instance_uid, uint16_t data_set_type) {
  rq.AddTag(DcmTag(0x0000, 0x0002, "UI", class_uid));
  rq.AddTag(DcmTag(0x0000, 0x0100, "US", field));
  rq.AddTag(DcmTag(0x0000, 0x0110, "US", id));
  rq.AddTag(DcmTag(0x0000, 0x0800, "US", data_set_type));
  if (!instance_uid.empty()) rq.AddTag(DcmTag(0x0000, 0x1000, "UI", instance_uid));
  return &rq;
}

// The command set that `pdu` sent, decoded; the PDU's message control header in `header`.
DcmObj& Sent(ServiceOnPair& s, DcmObj& out, uint8_t* header = nullptr) {
  const Bytes pdu = s.pair.ReceivePdu();
  // Bytes 0 to 5 are the PDU header and 6 to 9 the PDV length, so byte 10 is the presentation
  // context ID and byte 11 the message control header; the size check keeps a short PDU from being
  // read past its end.
  if (header != nullptr && pdu.size() > 11) *header = pdu[11];
  EXPECT_TRUE(DecodePdv(pdu, out));
  return out;
}

uint32_t GroupLength(const DcmObj& set) {
  // Index 0 is the first element, which writers fill with the group length; a missing element, or
  // one that is not 4 bytes, counts as 0.
  const DcmTag* tag = set.GetTag(0);
  if (tag == nullptr || tag->length() != 4) return 0;
  const uint8_t* d = tag->data();
  // The 4-byte value is read as little endian.
  return d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t{d[3]} << 24);
}

// Sum of 8 + value length over every element after the group length.
uint32_t CountedLength(const DcmObj& set) {
  uint32_t total = 0;
  // Each element costs 4 tag bytes, 4 length bytes and its value, as in implicit VR.
  for (int i = 1; i < set.Count(); ++i) total += 8 + set.GetTag(i)->length();
  return total;
}

TEST(DimseTest, EchoResponseGroupLength66RepeatsDataSetType) {
  ServiceOnPair s;
  DcmObj rq;
  Request(rq, 0x0030, 9, "1.2.840.10008.1.1", "", 0x0101);
  EXPECT_TRUE(CEcho::ReadRQ(rq));
  ASSERT_TRUE(CEcho::WriteRSP(s.pdu, rq));
  DcmObj rsp;
  uint8_t header = 0;
  Sent(s, rsp, &header);
  // 0x03 marks a command fragment that is the last one.
  EXPECT_EQ(header, 0x03);
  // 66 = 26 for the 17-character class UID padded to 18, plus four 10-byte US elements: command
  // field, answered message ID, data set type and status.
  EXPECT_EQ(GroupLength(rsp), 66u);
  EXPECT_EQ(CountedLength(rsp), 66u);
  // The response command field is the request's with bit 15 set.
  EXPECT_EQ(rsp.GetUS(0x0000, 0x0100), 0x8030);
  EXPECT_EQ(rsp.GetUS(0x0000, 0x0120), 9);
  // The request's data set type 0x0101 comes back unchanged.
  EXPECT_EQ(rsp.GetUS(0x0000, 0x0800), 0x0101);
  EXPECT_EQ(rsp.GetUS(0x0000, 0x0900), 0);

  DcmObj no_class;
  no_class.AddTag(DcmTag(0x0000, 0x0100, "US", uint16_t{0x0030}));
  // Without an affected class UID in the request, no response is written.
  EXPECT_FALSE(CEcho::WriteRSP(s.pdu, no_class));
}

TEST(DimseTest, NormalizedResponsesCountWhatIsPresent) {
  const std::string film_session = "1.2.840.10008.5.1.1.1";
  const std::string instance31(31, '1');
  DcmObj rq;
  Request(rq, 0x0140, 11, film_session, "", 0x0102);
  DcmObj three;
  three.AddString(0x2000, 0x0010, "1");
  three.AddString(0x2000, 0x0030, "HIGH");
  three.AddString(0x2000, 0x0040, "PAPER");

  // N-CREATE-RSP: 22 + 32 + 56.
  {
    ServiceOnPair s;
    ASSERT_TRUE(NCreate::WriteRSP(s.pdu, rq, nullptr, instance31, film_session, 0));
    DcmObj rsp;
    Sent(s, rsp);
    // 110 = 30 for the 21-character class UID padded to 22, 40 for the 31-character instance UID
    // padded to 32, and 40 for four US elements.
    EXPECT_EQ(GroupLength(rsp), 110u);
    EXPECT_EQ(CountedLength(rsp), 110u);
    // This response has no action type element.
    EXPECT_FALSE(rsp.HasTag(0x0000, 0x1008));
    EXPECT_EQ(rsp.GetUS(0x0000, 0x0100), 0x8140);
    EXPECT_EQ(rsp.GetUS(0x0000, 0x0120), 11);
    EXPECT_EQ(rsp.GetUS(0x0000, 0x0800), 0x0101);
  }
  // N-ACTION-RSP with action type 1: 10 more, no data set.
  {
    ServiceOnPair s;
    ASSERT_TRUE(NAction::WriteRSP(s.pdu, rq, nullptr, instance31, film_session, 0, 1));
    DcmObj rsp;
    Sent(s, rsp);
    // The action type adds one more 10-byte US element.
    EXPECT_EQ(GroupLength(rsp), 120u);
    EXPECT_EQ(CountedLength(rsp), 120u);
    EXPECT_EQ(rsp.GetUS(0x0000, 0x1008), 1);
    EXPECT_EQ(rsp.GetUS(0x0000, 0x0800), 0x0101);
  }
  // N-GET-RSP with a three-element data set: 0x0102 and the data set follows.
  {
    ServiceOnPair s;
    // Written on another thread so that this one can take both PDUs off the pair while the writer
    // runs.
    std::thread sender([&] {
      EXPECT_TRUE(NGet::WriteRSP(s.pdu, rq, &three, "1.2.3", "1.2.840.10008.5.1.1.16", 0));
    });
    DcmObj rsp, data;
    uint8_t header = 0;
    Sent(s, rsp);
    Sent(s, data, &header);
    sender.join();
    // With a data set, the data set type becomes 0x0102 and the data set arrives in its own PDU
    // marked 0x02, a last data fragment.
    EXPECT_EQ(rsp.GetUS(0x0000, 0x0800), 0x0102);
    EXPECT_EQ(rsp.GetUS(0x0000, 0x0100), 0x8110);
    EXPECT_EQ(header, 0x02);
    EXPECT_EQ(data.Count(), 3);
    EXPECT_EQ(data.GetString(0x2000, 0x0030), "HIGH");
  }
  // An empty instance UID leaves (0000,1000) out.
  {
    ServiceOnPair s;
    ASSERT_TRUE(NSet::WriteRSP(s.pdu, rq, nullptr, "", film_session, 0));
    DcmObj rsp;
    Sent(s, rsp);
    EXPECT_FALSE(rsp.HasTag(0x0000, 0x1000));
    // Without the instance UID, only the class UID's 30 bytes and four US elements remain.
    EXPECT_EQ(GroupLength(rsp), 22u + 8 + 40);
    EXPECT_EQ(CountedLength(rsp), 22u + 8 + 40);
    EXPECT_EQ(rsp.GetUS(0x0000, 0x0100), 0x8120);
  }
  {
    ServiceOnPair s;
    ASSERT_TRUE(NDelete::WriteRSP(s.pdu, rq, instance31, film_session, 0x0112));
    DcmObj rsp;
    Sent(s, rsp);
    EXPECT_EQ(rsp.GetUS(0x0000, 0x0100), 0x8150);
    // The status given to the writer is sent as it is.
    EXPECT_EQ(rsp.GetUS(0x0000, 0x0900), 0x0112);
  }
  {
    ServiceOnPair s;
    DcmObj empty;
    // A request without a command field or class UID gets no response.
    EXPECT_FALSE(NGet::WriteRSP(s.pdu, empty, nullptr, "", "", 0));
  }
}

TEST(DimseTest, ReadersCheckCommandFieldAndReadDataSets) {
  DcmObj empty;
  DcmObj get, del, echo;
  Request(get, 0x0110, 1, "1.2.840.10008.5.1.1.16", "1.2.840.10008.5.1.1.17", 0x0101);
  Request(del, 0x0150, 1, "1.2.840.10008.5.1.1.1", "1.2.3", 0x0101);
  Request(echo, 0x0030, 1, "1.2.840.10008.1.1", "", 0x0101);
  // Each reader accepts only its own command field and refuses an empty set.
  EXPECT_TRUE(NGet::ReadRQ(get));
  EXPECT_FALSE(NGet::ReadRQ(empty));
  EXPECT_FALSE(NGet::ReadRQ(del));
  EXPECT_TRUE(NDelete::ReadRQ(del));
  EXPECT_FALSE(NDelete::ReadRQ(get));
  EXPECT_FALSE(CEcho::ReadRQ(get));
  EXPECT_TRUE(CEcho::ReadRQ(echo));

  ServiceOnPair s;
  DcmObj data;
  DcmObj set_no_data;
  Request(set_no_data, 0x0120, 3, "1.2.840.10008.5.1.1.4", "1.2.3", 0x0101);
  // Data set type 0x0101 means nothing follows, so NSet::ReadRQ succeeds without reading the link.
  EXPECT_TRUE(NSet::ReadRQ(set_no_data, s.pdu, data));
  // NAction refuses the N-SET command field.
  EXPECT_FALSE(NAction::ReadRQ(set_no_data, s.pdu, data));
  EXPECT_FALSE(NCreate::ReadRQ(empty, s.pdu, data));

  DcmObj set_with_data;
  Request(set_with_data, 0x0120, 3, "1.2.840.10008.5.1.1.4", "1.2.3", 0x0102);
  DcmObj payload;
  payload.AddString(0x2020, 0x0010, "1");
  // The data set is queued as a last data fragment on context 1 before ReadRQ, which reads it
  // because the type is 0x0102.
  s.pair.Send(testing_net::PDataPdu({{1, 0x02, testing_net::Encode(payload)}}));
  EXPECT_TRUE(NSet::ReadRQ(set_with_data, s.pdu, data));
  EXPECT_EQ(data.GetString(0x2020, 0x0010), "1");
}

TEST(DimseTest, StoreRequestAndResponse) {
  const std::string ct = "1.2.840.10008.5.1.4.1.1.2";
  ServiceOnPair s;
  DcmObj data;
  data.AddTag(DcmTag(0x0008, 0x0018, "UI", std::string("1.2.3.4.5")));  // 10 bytes padded

  uint16_t ids[2];
  for (uint16_t& id : ids) {
    // The sender needs a thread of its own while both PDUs are received here.
    std::thread sender([&] { EXPECT_TRUE(CStore::WriteRQ(s.pdu, data, ct)); });
    DcmObj rq, sent_data;
    Sent(s, rq);
    Sent(s, sent_data);
    sender.join();
    id = rq.GetUS(0x0000, 0x0110);
    // 92 = 34 for the class UID padded to 26, 18 for the instance UID padded to 10, and four US
    // elements: command field, message ID, priority and data set type.
    EXPECT_EQ(GroupLength(rq), 26u + 48 + 10 + 8);
    EXPECT_EQ(CountedLength(rq), GroupLength(rq));
    EXPECT_EQ(rq.GetUS(0x0000, 0x0800), 0x0102);
    EXPECT_EQ(rq.GetUS(0x0000, 0x0700), 0);
    EXPECT_EQ(rq.GetString(0x0000, 0x1000), "1.2.3.4.5");
    EXPECT_EQ(sent_data.GetString(0x0008, 0x0018), "1.2.3.4.5");
  }
  // Message IDs are odd and step by two between requests.
  EXPECT_EQ(ids[0] % 2, 1);
  EXPECT_EQ(ids[1], ids[0] + 2);

  // The response to such a request.
  DcmObj rq;
  Request(rq, 0x0001, ids[0], ct, "1.2.3.4.5", 0x0102);
  ASSERT_TRUE(CStore::WriteRSP(s.pdu, &rq, 0));
  DcmObj rsp;
  Sent(s, rsp);
  // 92 again: 34 for the class UID, 18 for the instance UID and four 10-byte US elements, now with
  // the answered message ID and status in place of the message ID and priority.
  EXPECT_EQ(GroupLength(rsp), 26u + 10 + 56);
  EXPECT_EQ(CountedLength(rsp), GroupLength(rsp));
  EXPECT_EQ(rsp.GetUS(0x0000, 0x0120), ids[0]);
  EXPECT_EQ(rsp.GetUS(0x0000, 0x0800), 0x0101);

  // Read back as a requestor would.
  s.pair.Send(testing_net::PDataPdu({{1, 0x03, testing_net::Encode(rsp)}}));
  // The response is sent back as a command fragment so that ReadRSP parses it as a requestor
  // would; 0 is its status.
  EXPECT_EQ(CStore::ReadRSP(s.pdu), 0);
}

TEST(DimseTest, StoreReadersAndWritersLogTheirFailures) {
  ServiceOnPair s;
  struct Case {
    uint16_t field;
    uint16_t data_set_type;
    const char* line;
  };
  // The cases are a wrong command field, and a store request whose data set type says no data
  // follows.
  for (const Case& c :
       {Case{0x0030, 0x0102, "ERROR, CStore::ReadRQ, not a C-Store RQ"},
        Case{0x0001, 0x0101, "ERROR, CStore::ReadRQ, C-Store Request without data section"}}) {
    LogCapture log;
    DcmObj rq;
    Request(rq, c.field, 1, "1.2.3", "1.2.4", c.data_set_type);
    EXPECT_FALSE(CStore::ReadRQ(rq, s.pdu, nullptr));
    EXPECT_TRUE(log.Has(c.line));
  }
  {
    LogCapture log;
    DcmObj empty;
    EXPECT_FALSE(CStore::ReadRQ(empty, s.pdu, nullptr));
    EXPECT_TRUE(log.Has("ERROR, CStore::ReadRQ, DCO->Count == 0"));
    // A null request and a request without an instance UID are each refused with their own log
    // line.
    EXPECT_FALSE(CStore::WriteRSP(s.pdu, nullptr, 0));
    EXPECT_TRUE(log.Has("ERROR, CStore::WriteRSP, DCO is NULL"));
    DcmObj no_instance;
    Request(no_instance, 0x0001, 1, "1.2.3", "", 0x0102);
    EXPECT_FALSE(CStore::WriteRSP(s.pdu, &no_instance, 0));
    EXPECT_TRUE(log.Has("ERROR, CStore::WriteRSP, SOP Instance UID is empty"));
  }
  {
    LogCapture log;
    DcmObj not_store;
    Request(not_store, 0x8030, 1, "1.2.3", "", 0x0101);
    s.pair.Send(testing_net::PDataPdu({{1, 0x03, testing_net::Encode(not_store)}}));
    // ReadRSP returns -2 for a response of another kind, the status itself when it is not 0, -3
    // when no status is present and -1 when the read fails.
    EXPECT_EQ(CStore::ReadRSP(s.pdu), -2);
    EXPECT_TRUE(log.Has("ERROR, CStore::ReadRSP, not a C-Store RSP"));
    DcmObj failed;
    Request(failed, 0x8001, 1, "1.2.3", "1.2.4", 0x0101);
    failed.AddTag(DcmTag(0x0000, 0x0900, "US", uint16_t{0xA700}));
    s.pair.Send(testing_net::PDataPdu({{1, 0x03, testing_net::Encode(failed)}}));
    EXPECT_EQ(CStore::ReadRSP(s.pdu), 0xA700);
    // 42752 is 0xA700 printed in decimal.
    EXPECT_TRUE(log.Has("ERROR, CStore::ReadRSP, status == 42752"));
    // No Status at all is not a success.
    DcmObj silent;
    Request(silent, 0x8001, 1, "1.2.3", "1.2.4", 0x0101);
    s.pair.Send(testing_net::PDataPdu({{1, 0x03, testing_net::Encode(silent)}}));
    EXPECT_EQ(CStore::ReadRSP(s.pdu), -3);
    EXPECT_TRUE(log.Has("ERROR, CStore::ReadRSP, C-Store RSP without status"));
    ::close(s.pair.Take(0));
    // Closing the peer end makes the next read fail.
    EXPECT_EQ(CStore::ReadRSP(s.pdu), -1);
    EXPECT_TRUE(log.Has("ERROR, CStore::ReadRSP, PDU->Read DCO failed"));
  }
}

TEST(DimseTest, OpenAssociationProposesCompressedSyntaxesInAContextOfTheirOwn) {
  using Contexts = std::vector<std::vector<std::string>>;
  struct Case {
    std::string syntax;
    Contexts proposed;
  };
  // Explicit VR is offered with implicit as a fallback in one context; implicit or an empty syntax
  // gives implicit only; a compressed syntax gets a context of its own ahead of the uncompressed
  // one.
  const std::vector<Case> cases = {
      {kExplicitVRLittleEndian, {{kExplicitVRLittleEndian, kImplicitVRLittleEndian}}},
      {kImplicitVRLittleEndian, {{kImplicitVRLittleEndian}}},
      {"", {{kImplicitVRLittleEndian}}},
      {kJpegBaseline, {{kJpegBaseline}, {kExplicitVRLittleEndian, kImplicitVRLittleEndian}}},
  };
  for (const Case& c : cases) {
    LogCapture log(2);
    PDU_Service pdu;
    // Nobody listens: the request is built all the same.
    EXPECT_FALSE(OpenAssociation(pdu, "CALLING_TITLE_LONGER", "PACS", "127.0.0.1",
                                 testing_net::FreePort(), "1.2.840.10008.5.1.4.1.1.7", c.syntax,
                                 3));
    AAssociateRQ& rq = pdu.AssocRQ();
    // The 20-character calling title is cut to 16, and the short called title is padded with
    // spaces to 16.
    EXPECT_EQ(rq.CallingApTitle(), "CALLING_TITLE_LO");
    EXPECT_EQ(rq.CalledApTitle(), "PACS            ");
    EXPECT_EQ(rq.ApplicationContext(), "1.2.840.10008.3.1.1.1");
    // The timeout given to OpenAssociation is set on the socket even though the connect fails.
    EXPECT_EQ(pdu.Link().GetSocket().TimeOut(), 3u);
    Contexts proposed;
    for (const PresentationContext& context : rq.PresentationContexts()) {
      EXPECT_EQ(context.AbstractSyntax(), "1.2.840.10008.5.1.4.1.1.7");
      // Each proposed context ID must be odd.
      EXPECT_EQ(context.ID() % 2, 1);
      proposed.emplace_back();
      for (const UIDitem& ts : context.TransferSyntaxes()) proposed.back().push_back(ts.Uid());
    }
    EXPECT_EQ(proposed, c.proposed) << c.syntax;
    EXPECT_TRUE(log.Has("INFO, OpenAssociation, Calling Ap. Title: CALLING_TITLE_LO"));
    EXPECT_TRUE(log.Has("INFO, OpenAssociation, Called Ap. Title: PACS            "));
  }
}

// A requestor's service on a socket pair whose request proposed `sop_class`
// with context `id`, accepted in `syntax`.
void Propose(ServiceOnPair& s, const std::string& sop_class, uint8_t id,
             const std::string& syntax) {
  // Fills both lists that StoreSCU is tested against: the proposal in the request and an
  // acceptance with the same ID and syntax.
  PresentationContext proposed;
  proposed.SetID(id);
  proposed.SetAbstractSyntax(sop_class);
  proposed.AddTransferSyntax(syntax);
  s.pdu.AssocRQ().AddPresentationContext(proposed);
  PresentationContextAccept item;
  item.SetID(id);
  item.SetResult(PresentationContextAccept::kAcceptance);
  item.SetTransferSyntax(syntax);
  s.pdu.AcceptedContexts().push_back(item);
}

TEST(DimseTest, StoreScuChoosesTheContextThatCarriesTheDataSet) {
  const std::string sr = "1.2.840.10008.5.1.4.1.1.88.11";
  const std::string sc = "1.2.840.10008.5.1.4.1.1.7";
  {
    PDU_Service none;
    DcmObj data;
    // A service with no contexts at all.
    EXPECT_EQ(StoreSCU(none, data, sr), StoreResult::kNoAcceptedContext);
    // A context accepted for another class does not count.
    ServiceOnPair s;
    Propose(s, sc, 3, kImplicitVRLittleEndian);
    EXPECT_EQ(StoreSCU(s.pdu, data, sr), StoreResult::kNoAcceptedContext);
  }
  {
    ServiceOnPair s;
    Propose(s, sr, 9, "");
    DcmObj data;
    // The context is accepted with an empty transfer syntax.
    EXPECT_EQ(StoreSCU(s.pdu, data, sr), StoreResult::kNoTransferSyntax);
  }
  {
    ServiceOnPair s;
    Propose(s, sc, 3, kImplicitVRLittleEndian);
    LogCapture log;
    DcmObj jpeg;
    jpeg.SetTransferSyntax(kJpegBaseline);
    jpeg.SetExplicitVR(true);
    // A JPEG data set offered only an implicit VR context is refused, with a log line naming both
    // the class and the syntax.
    EXPECT_EQ(StoreSCU(s.pdu, jpeg, sc), StoreResult::kCannotCarry);
    EXPECT_TRUE(log.Has("ERROR, StoreSCU, no accepted transfer syntax for " + sc +
                        " can carry a data set in 1.2.840.10008.1.2.4.50"));
  }
  {
    // JPEG goes on the JPEG context even when an uncompressed one comes first.
    ServiceOnPair s;
    Propose(s, sc, 3, kImplicitVRLittleEndian);
    Propose(s, sc, 5, kJpegBaseline);
    DcmObj jpeg;
    jpeg.SetTransferSyntax(kJpegBaseline);
    jpeg.SetExplicitVR(true);
    jpeg.AddTag(DcmTag(0x0008, 0x0018, "UI", std::string("1.2.3")));
    std::thread sender([&] { EXPECT_EQ(StoreSCU(s.pdu, jpeg, sc), StoreResult::kSent); });
    const Bytes command = s.pair.ReceivePdu();
    const Bytes data = s.pair.ReceivePdu();
    sender.join();
    ASSERT_GT(data.size(), 10u);
    // Byte 10 of each PDU is the presentation context ID, so both PDUs go on context 5.
    EXPECT_EQ(command[10], 5);
    EXPECT_EQ(data[10], 5);
    // The data set keeps its JPEG syntax.
    EXPECT_EQ(jpeg.transferSyntax(), kJpegBaseline);
  }
  {
    ServiceOnPair s;
    Propose(s, sr, 1, kImplicitVRLittleEndian);
    DcmObj data;
    data.SetTransferSyntax(kExplicitVRLittleEndian);
    data.SetExplicitVR(true);
    data.AddTag(DcmTag(0x0008, 0x0018, "UI", std::string("1.2.3")));
    std::thread sender([&] { EXPECT_EQ(StoreSCU(s.pdu, data, sr), StoreResult::kSent); });
    DcmObj rq, sent;
    Sent(s, rq);
    const Bytes pdu = s.pair.ReceivePdu();
    sender.join();
    // The explicit data set is converted in place to the accepted implicit syntax.
    EXPECT_EQ(data.transferSyntax(), kImplicitVRLittleEndian);
    EXPECT_FALSE(data.explicitVR());
    // Implicit encoding: no "UI" VR bytes after the tag.
    ASSERT_GT(pdu.size(), 18u);
    // Data starts at byte 12. After the 4 tag bytes, an implicit encoding puts the 4-byte length,
    // whose low byte is 6 for "1.2.3" padded to an even size.
    EXPECT_EQ(pdu[12 + 4], 6);
  }
  {
    ServiceOnPair s;
    Propose(s, sr, 1, kImplicitVRLittleEndian);
    ::close(s.pair.Take(0));
    DcmObj data;
    LogCapture log;
    // With the peer end closed, the request write fails and StoreSCU reports it.
    EXPECT_EQ(StoreSCU(s.pdu, data, sr), StoreResult::kWriteFailed);
    EXPECT_TRUE(log.Has("ERROR, CStore::WriteRQ, PDU->Write DCO failed"));
  }
}

}  // namespace
}  // namespace lumaxo
