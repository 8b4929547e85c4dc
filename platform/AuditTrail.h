// Security audit messages for a hospital's audit repository: the audit
// message XML (EventIdentification, ActiveParticipant,
// AuditSourceIdentification, ParticipantObjectIdentification) in RFC 5424
// syslog frames over UDP to one collector. Off until a collector is set. What
// each event means is its sender's business (dicom/AuditEvents.h).
//
// The collector is process-wide: set at start and reload, cleared at stop.
// Sending never blocks on the collector and never fails a caller; a message
// that cannot be sent is counted, and the first of an episode logged.
// Thread-safe.
#ifndef LUMAXO_PLATFORM_AUDITTRAIL_H_
#define LUMAXO_PLATFORM_AUDITTRAIL_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace lumaxo {

// A coded value as the audit messages carry it (csd-code, codeSystemName,
// originalText).
struct AuditCode {
  std::string code;
  std::string text;
  std::string system = "DCM";
};

struct AuditParticipant {
  std::string user_id;
  bool requestor = false;
  std::string network_address;  // an IP address or a host name; empty: none
  AuditCode role;               // empty code: no RoleIDCode
  AuditCode media;              // empty code: no MediaIdentifier
};

struct AuditObject {
  std::string id;         // ParticipantObjectID
  int type_code = 2;      // 1 person, 2 system object
  int type_role = 3;      // 3 report, 13 security resource ...
  AuditCode id_type;      // ParticipantObjectIDTypeCode
  std::string sop_class;  // when set: a description naming the class and `id`
};

struct AuditEvent {
  AuditCode id;       // EventID
  AuditCode type;     // EventTypeCode; empty code: none
  char action = 'E';  // EventActionCode: C R U D E
  int outcome = 0;    // 0 success, 4 minor, 8 serious, 12 major failure
  std::string outcome_text;
  std::vector<AuditParticipant> participants;
  std::vector<AuditObject> objects;
};

// The XML of `event` at `when` (UTC), from `source_id` (AuditSourceID).
// Texts are escaped; control characters become ".".
std::string AuditXml(const AuditEvent& event, const std::string& source_id, std::time_t when,
                     int milliseconds = 0);

// `xml` in an RFC 5424 frame: "<PRI>1 TIMESTAMP HOST lumaxod PID DICOM+RFC3881 - "
// with facility 10 (security) and severity notice (outcome 0) or warning.
std::string SyslogFrame(const std::string& xml, int outcome, const std::string& host,
                        std::time_t when, int milliseconds = 0);

// Sends audit messages to `host`:`port` (UDP) from now on; an empty host stops
// them. False (logged) when the host cannot be resolved: messages stay off.
bool SetAuditCollector(const std::string& host, const std::string& port);
bool AuditEnabled();
// This host's name (AuditSourceID, the service's NetworkAccessPointID).
std::string AuditHostName();
// Frames and sends `event` when a collector is set; nothing otherwise.
void SendAudit(const AuditEvent& event);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_AUDITTRAIL_H_
