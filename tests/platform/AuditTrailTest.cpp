// The audit transport on its own: the XML a collector parses and the syslog
// frame around it, byte for byte, whatever event is handed to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/AuditTrail.h"

namespace lumaxo {
namespace {

// Seconds for the instant the expected strings print as 2026-01-02T03:04:05. Milliseconds come
// from a separate argument.
constexpr std::time_t k20260102T030405 = 1767323045;

// An IP address gets NetworkAccessPointTypeCode 2 and a host name gets 1. With no address, both
// attributes are left out. Without role or media, no RoleIDCode or MediaIdentifier is written.
TEST(AuditTrailTest, XmlCarriesWhatIsSetEscapedAndLeavesOutWhatIsNot) {
  AuditEvent event;
  event.id = {"E1", "Event <one>", "SYS"};
  event.action = 'R';
  event.outcome = 8;
  // The tab comes out as a dot, while & and the quotes become entities.
  event.outcome_text = "a\tb & \"c\"";
  AuditParticipant address;  // no role, no media
  address.user_id = "it's";
  address.requestor = true;
  address.network_address = "10.0.0.1";
  AuditParticipant named;
  named.user_id = "B";
  named.network_address = "host-b";
  // Two-field codes get codeSystemName DCM in the output, while the three-field event id keeps its
  // own SYS.
  named.role = {"R1", "Role"};
  named.media = {"M1", "Media"};
  AuditParticipant bare;
  bare.user_id = "C";
  event.participants = {address, named, bare};
  AuditObject plain;
  plain.id = "obj";
  plain.id_type = {"T1", "Type"};
  // Only an object with sop_class gets a ParticipantObjectDescription, which names its own id as
  // the single instance. An object without type_role is written with role 3.
  AuditObject instance;
  instance.id = "1.2.3";
  instance.type_role = 13;
  instance.id_type = {"T2", "Class"};
  instance.sop_class = "9.8";
  event.objects = {plain, instance};

  // 6 is the millisecond part, printed as .006Z. Elements come in the order event, participants,
  // audit source, objects.
  EXPECT_EQ(
      AuditXml(event, "src&", k20260102T030405, 6),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><AuditMessage>"
      "<EventIdentification EventActionCode=\"R\" EventDateTime=\"2026-01-02T03:04:05.006Z\" "
      "EventOutcomeIndicator=\"8\"><EventID csd-code=\"E1\" codeSystemName=\"SYS\" "
      "originalText=\"Event &lt;one&gt;\"/><EventOutcomeDescription>a.b &amp; "
      "&quot;c&quot;</EventOutcomeDescription></EventIdentification>"
      "<ActiveParticipant UserID=\"it&apos;s\" UserIsRequestor=\"true\" "
      "NetworkAccessPointID=\"10.0.0.1\" NetworkAccessPointTypeCode=\"2\"></ActiveParticipant>"
      "<ActiveParticipant UserID=\"B\" UserIsRequestor=\"false\" NetworkAccessPointID=\"host-b\" "
      "NetworkAccessPointTypeCode=\"1\"><RoleIDCode csd-code=\"R1\" codeSystemName=\"DCM\" "
      "originalText=\"Role\"/><MediaIdentifier><MediaType csd-code=\"M1\" codeSystemName=\"DCM\" "
      "originalText=\"Media\"/></MediaIdentifier></ActiveParticipant>"
      "<ActiveParticipant UserID=\"C\" UserIsRequestor=\"false\"></ActiveParticipant>"
      "<AuditSourceIdentification AuditSourceID=\"src&amp;\"><AuditSourceTypeCode "
      "csd-code=\"4\"/></AuditSourceIdentification>"
      "<ParticipantObjectIdentification ParticipantObjectID=\"obj\" "
      "ParticipantObjectTypeCode=\"2\" ParticipantObjectTypeCodeRole=\"3\">"
      "<ParticipantObjectIDTypeCode csd-code=\"T1\" codeSystemName=\"DCM\" "
      "originalText=\"Type\"/></ParticipantObjectIdentification>"
      "<ParticipantObjectIdentification ParticipantObjectID=\"1.2.3\" "
      "ParticipantObjectTypeCode=\"2\" ParticipantObjectTypeCodeRole=\"13\">"
      "<ParticipantObjectIDTypeCode csd-code=\"T2\" codeSystemName=\"DCM\" "
      "originalText=\"Class\"/><ParticipantObjectDescription><SOPClass UID=\"9.8\" "
      "NumberOfInstances=\"1\"><Instance UID=\"1.2.3\"/></SOPClass>"
      "</ParticipantObjectDescription></ParticipantObjectIdentification></AuditMessage>");
}

TEST(AuditTrailTest, FrameSaysSecurityNoticeOrWarning) {
  const std::string pid = std::to_string(::getpid());
  // The priority is facility times 8 plus severity, as in syslog: 85 is 10 * 8 + 5 and 84 is 10 *
  // 8 + 4, so 0 here gives severity 5 and 4 gives severity 4.
  EXPECT_EQ(SyslogFrame("<x/>", 0, "h", k20260102T030405, 42),
            "<85>1 2026-01-02T03:04:05.042Z h lumaxod " + pid + " DICOM+RFC3881 - <x/>");
  // An empty host name is written as -, and omitted milliseconds print as .000Z.
  EXPECT_EQ(SyslogFrame("<x/>", 4, "", k20260102T030405),
            "<84>1 2026-01-02T03:04:05.000Z - lumaxod " + pid + " DICOM+RFC3881 - <x/>");
}

}  // namespace
}  // namespace lumaxo
