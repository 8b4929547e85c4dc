// How the print service starts and stops its listener (the server thread).
//
// The listener lives in the print SCP, which this layer does not start by name:
// lumaxod's main gives TVelkora_PrintServer a starter that makes the SCP's
// server thread. ServiceStart calls it with the configured Port text and bind
// addresses, the limits of the configuration and what each association is
// handed (AssociationSettings: the rules, paper table and configuration once
// loaded, the job history, the audit trail); a reload hands the running
// listener the limits (ApplyLimits) and the settings it read
// (SetAssociationSettings); ServiceStop calls TerminateAndWake on what it
// returned.
#ifndef LUMAXO_SERVICE_SERVICELISTENER_H_
#define LUMAXO_SERVICE_SERVICELISTENER_H_

#include <functional>
#include <memory>
#include <string>

#include "config/ListenerEndpoints.h"
#include "config/ListenerLimits.h"
#include "net/TlsContext.h"
#include "scp/AssociationSettings.h"

namespace lumaxo {

// The running listener as the service host sees it.
class ServiceListener {
 public:
  virtual ~ServiceListener() = default;
  // Asks the listener to terminate and wakes its wait for connections; `port`
  // is the Port text it was started with. Must return without waiting for
  // association threads. Called once, from ServiceStop or a reload.
  virtual void TerminateAndWake(const std::string& port) = 0;
  // Waits up to `milliseconds` for a terminated listener to have closed its
  // listening sockets; true when it has (or cannot tell).
  virtual bool WaitEnded(int milliseconds) {
    (void)milliseconds;
    return true;
  }
  // Waits until the listener listens (true) or could not open its port (false,
  // `reason` set to why, e.g. "Address already in use").
  virtual bool WaitListening(std::string& reason) = 0;
  // Puts `limits` in force for the associations accepted from now on (those
  // already accepted are not ended). Called by a reload that keeps the port.
  virtual void ApplyLimits(const ListenerLimits& limits) = 0;
  // Hands the associations accepted from now on `settings` (those already
  // accepted keep theirs). Called by a reload once its settings are in force.
  virtual void SetAssociationSettings(const AssociationSettings& settings) = 0;
  // The associations being served now, for the web console; -1 when not known.
  virtual int OpenAssociations() { return -1; }
  // Hands a TLS listener the context made by a reload (renewed certificates)
  // for the connections accepted from now on. A plain listener ignores it.
  virtual void SetTls(std::shared_ptr<const TlsContext> tls) { (void)tls; }
};

// Creates and starts the listener on `endpoints` (the configuration's Port or
// TlsPort text and bind addresses), enforcing `limits` once it listens and
// handing `settings` to the associations it accepts; with `tls` (not null)
// its connections are DICOM TLS.
// Returns null when nothing was started; the service asks WaitListening whether
// the port could be opened and does not start when it could not. The service
// releases its reference after TerminateAndWake; a listener that must outlive
// it keeps a reference of its own.
using ServerThreadStarter = std::function<std::shared_ptr<ServiceListener>(
    const ListenerEndpoints& endpoints, const ListenerLimits& limits,
    const AssociationSettings& settings, std::shared_ptr<const TlsContext> tls)>;

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_SERVICELISTENER_H_
