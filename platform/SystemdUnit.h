// Installing and removing a program as a systemd service.
//
// Plays the part of a service framework's install and uninstall switches on
// Linux: a unit file in the system unit folder plus `systemctl` calls.
// Functions are thread-safe but act on system-wide state.
#ifndef LUMAXO_PLATFORM_SYSTEMDUNIT_H_
#define LUMAXO_PLATFORM_SYSTEMDUNIT_H_

#include <string>
#include <vector>

namespace lumaxo {

// The name systemd knows the print service by: the service installs itself
// under it and the setup program stops and starts it by it.
inline constexpr char kPrintServiceName[] = "Velkora_PrintServer";

inline constexpr char kSystemUnitFolder[] = "/etc/systemd/system/";

// The status the service ends with when its listening port is lost while it
// runs: systemd starts it again for this one, while a failed start (status 1,
// settings an operator must mend) stays failed.
inline constexpr int kExitListenerLost = 75;

// A service that tells systemd when it is ready (Type=notify), reloads on
// SIGHUP and runs in a sandbox: read-only system and program folder, the
// `WritableFolders` writable, no home folders, private /tmp and devices, no
// capability but binding low ports, IPv4/IPv6 and local sockets only (CUPS),
// the system calls of ordinary services only.
struct SystemdUnit {
  std::string Name;           // service name; the file is Name + ".service"
  std::string Description;    // display name
  std::string ExecStart;      // absolute path of the executable (any bytes but line ends)
  std::string User;           // account (and group) to run as; empty: root
  bool BindLowPorts = false;  // grant CAP_NET_BIND_SERVICE (ports below 1024 without root)
  // Folders the service writes (absolute); a missing one is skipped by systemd,
  // and the service then reports at start that it cannot write there.
  std::vector<std::string> WritableFolders;
  // MemoryMax= in megabytes: past it the kernel ends the service (and systemd
  // starts it again). 0: no limit.
  size_t MemoryMaxMB = 0;
  // When not empty: IPAddressDeny=any and IPAddressAllow= these (addresses,
  // networks with a prefix length, or "localhost"): the kernel drops packets
  // to and from any other address.
  std::vector<std::string> IPAddressAllow{};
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
