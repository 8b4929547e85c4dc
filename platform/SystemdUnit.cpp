#include "platform/SystemdUnit.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
  text += "Type=simple\n";
  text += "ExecStart=" + QuoteExecPath(unit.ExecStart) + "\n";
  if (!unit.User.empty()) text += "User=" + EscapePercent(unit.User) + "\n";
  if (unit.BindLowPorts) text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  // A failed start (exit status 1) stays failed; a crash is restarted.
  text += "Restart=on-abnormal\n";
  text += "KillSignal=SIGTERM\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

bool WriteUnitFile(const SystemdUnit& unit, const std::string& folder, std::string* error) {
  if (unit.Name.empty() || unit.Name.find('/') != std::string::npos || HasLineEnd(unit.Name) ||
      HasLineEnd(unit.Description) || HasLineEnd(unit.ExecStart) || HasLineEnd(unit.User)) {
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
