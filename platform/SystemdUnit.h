// Installing and removing a program as a systemd service.
//
// Plays the part of a service framework's install and uninstall switches on
// Linux: a unit file in the system unit folder plus `systemctl` calls.
// Functions are thread-safe but act on system-wide state.
#ifndef LUMAXO_PLATFORM_SYSTEMDUNIT_H_
#define LUMAXO_PLATFORM_SYSTEMDUNIT_H_

#include <string>

namespace lumaxo {

// The name systemd knows the print service by: the service installs itself
// under it and the setup program stops and starts it by it.
inline constexpr char kPrintServiceName[] = "Velkora_PrintServer";

inline constexpr char kSystemUnitFolder[] = "/etc/systemd/system/";

struct SystemdUnit {
  std::string Name;           // service name; the file is Name + ".service"
  std::string Description;    // display name
  std::string ExecStart;      // absolute path of the executable (any bytes but line ends)
  std::string User;           // account to run as; empty: root
  bool BindLowPorts = false;  // grant CAP_NET_BIND_SERVICE (ports below 1024 without root)
};

// True when systemd runs this machine (/run/systemd/system exists).
bool SystemdPresent();

// The text of the unit file.
std::string FormatUnitFile(const SystemdUnit& unit);

// Writes `unit` into `folder` (ending with "/"). False, with *error set when not null, when the
// file cannot be written or the unit's texts hold line ends.
bool WriteUnitFile(const SystemdUnit& unit, const std::string& folder, std::string* error);

// Removes `folder` + name + ".service". False, with *error set when not null, when it exists
// and cannot be removed; removing a missing file succeeds.
bool RemoveUnitFile(const std::string& name, const std::string& folder, std::string* error);

// Whether a local account of that name exists.
bool UserExists(const std::string& name);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_SYSTEMDUNIT_H_
