// lumaxod's "--install" and "--uninstall": registering the print service with
// systemd as the service Velkora_PrintServer ("VelkoraSoft DudivOrudud").
#ifndef LUMAXO_SERVICE_SERVICEINSTALL_H_
#define LUMAXO_SERVICE_SERVICEINSTALL_H_

#include <string>

#include "platform/SystemdUnit.h"

namespace lumaxo {

// The system account the service runs as.
inline constexpr char kServiceUser[] = "lumaxo";

// The unit of the service for the program at `executable_path`: runs as
// kServiceUser, may bind port 104, and may write only "logs", "messages",
// "filmbox" and "imagebox" beside the program (and an absolute ImageDir of the
// "lumaxo.ini" there, when it has one elsewhere). With a BindAddress there,
// the unit's IP firewall (IPAddressDeny=any, IPAddressAllow=) lets through only
// the loopback, the networks of the [ACCESS] lists when every called AE title
// is held to networks (else nothing more when the service listens on loopback
// only, else no firewall) and a PACS given as an address (a PACS name: no
// firewall). See platform/SystemdUnit.h.
SystemdUnit ServiceUnit(const std::string& executable_path);

// Creates the account kServiceUser when missing (useradd --system), makes the
// folders the service writes and gives them to it (mode 0750), writes
// /etc/systemd/system/Velkora_PrintServer.service (ServiceUnit), reloads
// systemd and enables the service at boot; does not start it. Messages go to
// stdout/stderr. Returns the process exit status: 0 done, 1 failed (systemd
// absent, no permission, useradd or systemctl failed).
int InstallService(const std::string& executable_path);

// Stops and disables the service, removes its unit file and reloads systemd.
// Returns 0 done, 1 failed (systemd absent, no permission).
int UninstallService();

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_SERVICEINSTALL_H_
