/*
 * Sends audit events as XML messages in syslog frames over UDP to one configured collector.
 * SetAuditCollector resolves the collector and opens a non-blocking datagram socket under g_lock,
 * with g_enabled as a quick check that needs no lock. SendAudit builds the XML with AuditXml,
 * wraps it with SyslogFrame and sends it without waiting. A run of failed sends logs one error at
 * its start and one notice when sending works again.
 */
#include "platform/AuditTrail.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Log.h"

namespace lumaxo {
namespace {

// g_lock guards the socket and the stored address; g_enabled may be read without it.
std::mutex g_lock;
int g_fd = -1;
sockaddr_storage g_address{};
socklen_t g_address_length = 0;
std::atomic<bool> g_enabled{false};
std::atomic<long> g_failed{0};  // sends failed in the current episode

// Escapes the five XML special characters and turns control characters into ".", so peer text can
// neither break the markup nor start a new line; e.g. a<b becomes a&lt;b.
std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '.' : c;
    }
  }
  return out;
}

// The result begins with a space, so calls can be chained straight after an element name.
std::string Attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + Escaped(value) + "\"";
}

// An empty code still yields the element, so AuditXml leaves out the optional codes itself.
std::string Coded(const char* element, const AuditCode& code) {
  return std::string("<") + element + Attr("csd-code", code.code) +
         Attr("codeSystemName", code.system) + Attr("originalText", code.text) + "/>";
}

// Three digits of milliseconds are printed, which assumes the caller passes 0 to 999, giving the
// form yyyy-mm-ddThh:mm:ss.mmmZ.
std::string UtcTime(std::time_t when, int milliseconds) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
  return text;
}

// Text made only of hex digits, dots and colons, with at least one dot or colon, counts as a
// numeric address; a name with letters past f never does.
bool LooksLikeAddress(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789.:abcdefABCDEF") == std::string::npos &&
         (text.find('.') != std::string::npos || text.find(':') != std::string::npos);
}

}  // namespace

std::string AuditXml(const AuditEvent& event, const std::string& source_id, std::time_t when,
                     int milliseconds) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><AuditMessage>";
  xml += "<EventIdentification" + Attr("EventActionCode", std::string(1, event.action)) +
         Attr("EventDateTime", UtcTime(when, milliseconds)) +
         Attr("EventOutcomeIndicator", std::to_string(event.outcome)) + ">";
  xml += Coded("EventID", event.id);
  if (!event.type.code.empty()) xml += Coded("EventTypeCode", event.type);
  if (!event.outcome_text.empty()) {
    xml += "<EventOutcomeDescription>" + Escaped(event.outcome_text) + "</EventOutcomeDescription>";
  }
  xml += "</EventIdentification>";
  for (const AuditParticipant& p : event.participants) {
    xml += "<ActiveParticipant" + Attr("UserID", p.user_id) +
           Attr("UserIsRequestor", p.requestor ? "true" : "false");
    if (!p.network_address.empty()) {
      // The type code is "2" for text that looks like an address and "1" for anything else.
      xml += Attr("NetworkAccessPointID", p.network_address) +
             Attr("NetworkAccessPointTypeCode", LooksLikeAddress(p.network_address) ? "2" : "1");
    }
    xml += ">";
    if (!p.role.code.empty()) xml += Coded("RoleIDCode", p.role);
    if (!p.media.code.empty())
      xml += "<MediaIdentifier>" + Coded("MediaType", p.media) + "</MediaIdentifier>";
    xml += "</ActiveParticipant>";
  }
  // source_id is the host name that SendAudit passes in.
  xml += "<AuditSourceIdentification" + Attr("AuditSourceID", source_id) +
         "><AuditSourceTypeCode csd-code=\"4\"/></AuditSourceIdentification>";
  for (const AuditObject& o : event.objects) {
    xml += "<ParticipantObjectIdentification" + Attr("ParticipantObjectID", o.id) +
           Attr("ParticipantObjectTypeCode", std::to_string(o.type_code)) +
           Attr("ParticipantObjectTypeCodeRole", std::to_string(o.type_role)) + ">";
    xml += Coded("ParticipantObjectIDTypeCode", o.id_type);
    // The SOP Class lists exactly one instance, whose UID is the object's own ID.
    if (!o.sop_class.empty()) {
      xml += "<ParticipantObjectDescription><SOPClass" + Attr("UID", o.sop_class) +
             Attr("NumberOfInstances", "1") + "><Instance" + Attr("UID", o.id) +
             "/></SOPClass></ParticipantObjectDescription>";
    }
    xml += "</ParticipantObjectIdentification>";
  }
  xml += "</AuditMessage>";
  return xml;
}

std::string SyslogFrame(const std::string& xml, int outcome, const std::string& host,
                        std::time_t when, int milliseconds) {
  // Facility 10 (security/authorization); notice for a success, warning else.
  const int priority = 10 * 8 + (outcome == 0 ? 5 : 4);
  // Priority is facility times 8 plus severity: 85 for a success, 84 otherwise. The frame follows
  // the syslog header layout, with "-" for an unknown host and no structured data.
  return "<" + std::to_string(priority) + ">1 " + UtcTime(when, milliseconds) + " " +
         (host.empty() ? "-" : host) + " lumaxod " + std::to_string(::getpid()) +
         " DICOM+RFC3881 - " + xml;
}

bool SetAuditCollector(const std::string& host, const std::string& port) {
  std::lock_guard<std::mutex> lock(g_lock);
  // Sending is turned off and the old socket closed first, so a failed reconfiguration leaves
  // auditing off rather than still sending to the old collector.
  g_enabled = false;
  if (g_fd >= 0) {
    ::close(g_fd);
    g_fd = -1;
  }
  // An empty host turns auditing off and is not an error.
  if (host.empty()) return true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = port.empty() ? "514" : port;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    WriteLog("ERROR, Audit, the audit collector " + host + ":" + service +
             " cannot be resolved: no audit messages are sent");
    return false;
  }
  // Only the first resolved address is used; the socket does not block, so a send never stalls the
  // calling thread.
  const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ::freeaddrinfo(found);
    WriteLog("ERROR, Audit, no socket for audit messages: " + std::string(std::strerror(errno)));
    return false;
  }
  std::memcpy(&g_address, found->ai_addr, found->ai_addrlen);
  g_address_length = found->ai_addrlen;
  ::freeaddrinfo(found);
  g_fd = fd;
  // A new collector starts a fresh failure episode.
  g_failed = 0;
  g_enabled = true;
  return true;
}

bool AuditEnabled() { return g_enabled.load(); }

std::string AuditHostName() {
  char name[256] = {};
  // Passing sizeof name - 1 with the zeroed buffer keeps a terminating null even when the name is
  // cut short.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

void SendAudit(const AuditEvent& event) {
  // Returns at once, without taking the lock, when auditing is off.
  if (!g_enabled.load()) return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t when = std::chrono::system_clock::to_time_t(now);
  // The part below one second of the epoch time; e.g. 1234567 ms since the epoch gives 567.
  const int milliseconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  const std::string host = AuditHostName();
  const std::string frame = SyslogFrame(AuditXml(event, host, when, milliseconds), event.outcome,
                                        host, when, milliseconds);
  // The frame is built before locking; g_fd is checked again under the lock because the collector
  // may have been turned off in between.
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_fd < 0) return;
  const ssize_t sent = ::sendto(g_fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&g_address), g_address_length);
  if (sent < 0) {
    // Only the first failure of an episode is logged; the next success ends the episode with one
    // INFO line.
    if (g_failed++ == 0) {
      WriteLog("ERROR, Audit, an audit message could not be sent: " +
               std::string(std::strerror(errno)));
    }
  } else if (g_failed.exchange(0) > 0) {
    WriteLog("INFO, Audit, audit messages are sent again");
  }
}

}  // namespace lumaxo
