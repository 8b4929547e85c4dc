// The audit messages this system sends, as a collector receives them.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "dicom/AuditEvents.h"
#include "platform/AuditTrail.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using test_support::UdpCollector;

// `xpath` evaluated by xmllint on `xml`.
std::string XPath(const test_support::TempFolder& folder, const std::string& xml,
                  const std::string& xpath) {
  // xmllint reads a path, so the XML goes into message.xml, overwritten on each call.
  const auto path = folder.Path() / "message.xml";
  test_support::WriteFile(path, xml);
  // With 2>&1, an xmllint error comes back as the value and fails the comparison. The xpath sits
  // in single quotes, so none of the expressions used may contain one.
  std::string value =
      test_support::RunCommand("xmllint --xpath '" + xpath + "' '" + path.string() + "' 2>&1")
          .output;
  // A trailing newline from the command is dropped so the value compares with bare text.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// Each message is one RFC 5424 frame around XML that xmllint reads, with its
// event ID, type and participants; texts from peers cannot break the XML.
TEST(AuditEventsTest, MessagesReachTheCollectorAsSyslogFramedXml) {
  // Every check below runs xmllint, so the test skips where it is absent.
  if (test_support::RunCommand("command -v xmllint").exit_code != 0) {
    GTEST_SKIP() << "xmllint is not installed (package libxml2-utils)";
  }
  UdpCollector collector;
  ASSERT_TRUE(SetAuditCollector("127.0.0.1", std::to_string(collector.Port())));
  AuditApplicationActivity(true);
  // The calling title carries each XML special character and is expected back unchanged as a
  // UserID. That works only if the message escapes it and xmllint can parse it.
  AuditNodeRefused("10.9.2.3", "EVIL<&\"'>", "FILM", "the calling AE title is not listed");
  FilmExport film;
  film.calling_ae = "CT01";
  film.peer_address = "10.1.2.3";
  film.called_ae = "CTPACS";
  film.destination = "ORTHANC";
  film.destination_address = "10.2.0.9";
  film.media = FilmExport::Media::kNetwork;
  film.film_box_uid = "1.2.3.4";
  film.where = "file /x.jpg, stored on the PACS \"ORTHANC\"";
  AuditFilmExport(film);
  AuditApplicationActivity(false);
  // Empty host and port switch sending off, so the activity event after this must never arrive.
  ASSERT_TRUE(SetAuditCollector("", ""));
  AuditApplicationActivity(true);  // off: nothing is sent

  struct Expected {
    const char* priority;
    const char* event_id;
    const char* type;  // EventTypeCode; "" for none
    const char* outcome;
    const char* participants;  // UserIDs of the ActiveParticipants, joined by "|"
  };
  // Messages arrive in the order sent: activity on, refused node, film export, activity off.
  const Expected expected[] = {
      {"<85>", "110100", "110120", "0", "lumaxod"},
      {"<84>", "110113", "110126", "4", "EVIL<&\"'>|FILM"},
      {"<85>", "110106", "", "0", "CT01|CTPACS|ORTHANC"},
      {"<85>", "110100", "110121", "0", "lumaxod"},
  };
  test_support::TempFolder folder;
  // One RFC 5424 line: priority, version 1, UTC time with milliseconds, any host, lumaxod as app
  // name, a numeric process id, DICOM+RFC3881 as message id, no structured data, then the XML body
  // to the end.
  const std::regex frame(
      R"(^(<\d+>)1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \S+ lumaxod \d+ DICOM\+RFC3881 - (<\?xml .*)$)");
  for (const Expected& e : expected) {
    const std::string message = collector.Next();
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(message, parts, frame)) << message;
    EXPECT_EQ(parts[1].str(), e.priority) << message;
    const std::string xml = parts[2].str();
    EXPECT_EQ(XPath(folder, xml, "string(/AuditMessage/EventIdentification/EventID/@csd-code)"),
              e.event_id)
        << xml;
    EXPECT_EQ(
        XPath(folder, xml, "string(/AuditMessage/EventIdentification/EventTypeCode/@csd-code)"),
        e.type);
    EXPECT_EQ(
        XPath(folder, xml, "string(/AuditMessage/EventIdentification/@EventOutcomeIndicator)"),
        e.outcome);
    std::string users;
    // XPath indexes start at 1, so participants are joined in document order from 1 to count.
    const int count = std::stoi(XPath(folder, xml, "count(/AuditMessage/ActiveParticipant)"));
    for (int i = 1; i <= count; ++i) {
      users += (i == 1 ? "" : "|") +
               XPath(folder, xml,
                     "string(/AuditMessage/ActiveParticipant[" + std::to_string(i) + "]/@UserID)");
    }
    EXPECT_EQ(users, e.participants) << xml;
    EXPECT_FALSE(
        XPath(folder, xml, "string(/AuditMessage/AuditSourceIdentification/@AuditSourceID)")
            .empty());
  }
  // Empty text after a 500 ms wait means no fifth message came.
  EXPECT_EQ(collector.Next(std::chrono::milliseconds(500)), "")
      << "nothing once the collector is cleared";
}

// The film's participant object names its film box, with its class.
TEST(AuditEventsTest, AFilmExportNamesItsFilmBoxAndDestination) {
  FilmExport film;
  film.calling_ae = "CT01";
  film.peer_address = "10.1.2.3";
  film.called_ae = "LASER";
  film.destination = "film";
  film.film_box_uid = "1.2.3.4.5";
  film.success = false;
  UdpCollector collector;
  ASSERT_TRUE(SetAuditCollector("127.0.0.1", std::to_string(collector.Port())));
  AuditFilmExport(film);
  SetAuditCollector("", "");
  const std::string message = collector.Next();
  // Each part is a substring of the raw message, so attribute order and spacing within it must
  // match exactly.
  for (const char* part :
       {"EventOutcomeIndicator=\"8\"", "ParticipantObjectID=\"1.2.3.4.5\"",
        "<SOPClass UID=\"1.2.840.10008.5.1.1.2\" NumberOfInstances=\"1\"><Instance "
        "UID=\"1.2.3.4.5\"/>",
        "<RoleIDCode csd-code=\"110154\" codeSystemName=\"DCM\" originalText=\"Destination "
        "Media\"/><MediaIdentifier><MediaType csd-code=\"110010\"",
        "UserID=\"CT01\" UserIsRequestor=\"true\" NetworkAccessPointID=\"10.1.2.3\" "
        "NetworkAccessPointTypeCode=\"2\""}) {
    EXPECT_NE(message.find(part), std::string::npos) << part << "\n" << message;
  }
}

}  // namespace
}  // namespace lumaxo
