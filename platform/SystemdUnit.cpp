#include "platform/SystemdUnit.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/TextFile.h"

namespace lumaxo {
namespace {

bool HasLineEnd(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// A path quoted for ExecStart: systemd expands "%" specifiers and "$" variables
// and treats "\" as escape, so those are escaped too.
std::string QuoteExecPath(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    if (c == '$') quoted += '$';
    quoted += c;
  }
  return quoted + "\"";
}

// One word of a space-separated path list: quoted, "-" (skip when missing)
// inside the quotes, specifiers and escapes doubled.
std::string QuoteListPath(const std::string& path) {
  std::string quoted = "\"-";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// "%" starts a specifier in unit settings.
std::string EscapePercent(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

}  // namespace

bool SystemdPresent() {
  struct stat info;
  return ::stat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FormatUnitFile(const SystemdUnit& unit) {
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + EscapePercent(unit.Description) + "\n";
  text += "After=network-online.target cups.service\n";
  text += "Wants=network-online.target\n";
  text += "\n[Service]\n";
  // Ready once the port listens; a start that fails exits with status 1.
  text += "Type=notify\n";
  text += "ExecStart=" + QuoteExecPath(unit.ExecStart) + "\n";
  text += "ExecReload=/bin/kill -HUP $MAINPID\n";
  // A failed start (exit status 1) stays failed; a crash or a lost listener is
  // restarted.
  text += "Restart=on-abnormal\n";
  text += "RestartForceExitStatus=" + std::to_string(kExitListenerLost) + "\n";
  text += "KillSignal=SIGTERM\n";
  if (!unit.User.empty()) {
    text += "User=" + EscapePercent(unit.User) + "\n";
    text += "Group=" + EscapePercent(unit.User) + "\n";
  }
  // Films and logs are patient data: for the account and its group only.
  text += "UMask=0027\n";
  // Many associations at once, each with its socket and files.
  text += "LimitNOFILE=65536\n";
  if (unit.MemoryMaxMB > 0) text += "MemoryMax=" + std::to_string(unit.MemoryMaxMB) + "M\n";
  const std::string capabilities = unit.BindLowPorts ? "CAP_NET_BIND_SERVICE" : "";
  text += "CapabilityBoundingSet=" + capabilities + "\n";
  if (unit.BindLowPorts) text += "AmbientCapabilities=" + capabilities + "\n";
  text += "NoNewPrivileges=yes\n";
  text += "ProtectSystem=strict\n";
  if (!unit.WritableFolders.empty()) {
    text += "ReadWritePaths=";
    for (size_t i = 0; i < unit.WritableFolders.size(); ++i) {
      text += (i == 0 ? "" : " ") + QuoteListPath(unit.WritableFolders[i]);
    }
    text += "\n";
  }
  text += "ProtectHome=yes\n";
  text += "PrivateTmp=yes\n";
  text += "PrivateDevices=yes\n";
  text += "PrivateIPC=yes\n";
  text += "PrivateMounts=yes\n";
  text += "DevicePolicy=closed\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectKernelModules=yes\n";
  text += "ProtectKernelLogs=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "ProtectClock=yes\n";
  text += "ProtectHostname=yes\n";
  text += "ProtectProc=invisible\n";
  text += "ProcSubset=pid\n";
  if (!unit.IPAddressAllow.empty()) {
    text += "IPAddressDeny=any\n";
    text += "IPAddressAllow=";
    for (size_t i = 0; i < unit.IPAddressAllow.size(); ++i) {
      text += (i == 0 ? "" : " ") + unit.IPAddressAllow[i];
    }
    text += "\n";
  }
  // The DICOM peers (IPv4, IPv6) and the CUPS scheduler's local socket.
  text += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n";
  text += "RestrictNamespaces=yes\n";
  text += "RestrictRealtime=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "LockPersonality=yes\n";
  text += "MemoryDenyWriteExecute=yes\n";
  text += "RemoveIPC=yes\n";
  text += "KeyringMode=private\n";
  text += "SystemCallArchitectures=native\n";
  // Raising the descriptor limit (setrlimit, in @resources) stays allowed.
  text += "SystemCallFilter=@system-service\n";
  text +=
      "SystemCallFilter=~@privileged @obsolete @debug @mount @cpu-emulation @clock @module "
      "@raw-io @reboot @swap\n";
  text += "SystemCallErrorNumber=EPERM\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

bool WriteUnitFile(const SystemdUnit& unit, const std::string& folder, std::string* error) {
  if (unit.Name.empty() || unit.Name.find('/') != std::string::npos || HasLineEnd(unit.Name) ||
      HasLineEnd(unit.Description) || HasLineEnd(unit.ExecStart) || HasLineEnd(unit.User) ||
      std::any_of(unit.WritableFolders.begin(), unit.WritableFolders.end(), HasLineEnd)) {
    if (error != nullptr) *error = "invalid unit settings";
    return false;
  }
  const std::string path = folder + unit.Name + ".service";
  if (!WriteTextFile(path, FormatUnitFile(unit))) {
    if (error != nullptr) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  ::chmod(path.c_str(), 0644);
  return true;
}

bool RemoveUnitFile(const std::string& name, const std::string& folder, std::string* error) {
  const std::string path = folder + name + ".service";
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    if (error != nullptr) *error = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool UserExists(const std::string& name) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  return ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
         result != nullptr;
}

}  // namespace lumaxo
