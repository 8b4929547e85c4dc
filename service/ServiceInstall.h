// lumaxod's "--install" and "--uninstall": registering the print service with
// systemd as the service Velkora_PrintServer ("VelkoraSoft DudivOrudud").
#ifndef LUMAXO_SERVICE_SERVICEINSTALL_H_
#define LUMAXO_SERVICE_SERVICEINSTALL_H_

#include <string>

namespace lumaxo {

// The account the service runs as when it exists on the machine (otherwise root).
inline constexpr char kServiceUser[] = "lumaxo";

// Writes /etc/systemd/system/Velkora_PrintServer.service for `executable_path`
// (allowed to bind port 104 without root; run as kServiceUser when that account
// exists), reloads systemd and enables the service at boot. Messages go to
// stdout/stderr. Returns the process exit status: 0 done, 1 failed (systemd
// absent, no permission, systemctl failed).
int InstallService(const std::string& executable_path);

// Stops and disables the service, removes its unit file and reloads systemd.
// Returns 0 done, 1 failed (systemd absent, no permission).
int UninstallService();

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_SERVICEINSTALL_H_
