#include "service/ServiceInstall.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/PrintConfiguration.h"
#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"
#include "platform/MemoryBudget.h"
#include "platform/PortNumber.h"
#include "platform/RunProgram.h"
#include "platform/WholeFile.h"
#include "service/TVelkora_PrintServer.h"

namespace lumaxo {
namespace {

// The folders beside the program that the service writes.
constexpr const char* kWrittenFolders[] = {"logs", "messages", "filmbox", "imagebox"};

bool RequireSystemd(const char* action) {
  if (SystemdPresent()) return true;
  std::fprintf(stderr,
               "lumaxod: systemd is not running on this machine; cannot %s the service %s\n",
               action, kPrintServiceName);
  return false;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Creates the service account when missing: a system account with a group of
// its own, no home and no login.
bool EnsureServiceAccount() {
  if (UserExists(kServiceUser)) return true;
  if (RunProgram({SystemProgram("useradd"), "--system", "--user-group", "--no-create-home",
                  "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", "--comment",
                  "DICOM print service", kServiceUser}) == 0) {
    std::printf("Created the system account %s\n", kServiceUser);
    return true;
  }
  std::fprintf(stderr, "lumaxod: cannot create the account %s (useradd failed)\n", kServiceUser);
  return false;
}

// The written folders, made and given to the account (mode 0750: films and
// logs are patient data).
bool PrepareFolders(const std::string& folder) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* account = nullptr;
  if (::getpwnam_r(kServiceUser, &entry, buffer.data(), buffer.size(), &account) != 0 ||
      account == nullptr) {
    std::fprintf(stderr, "lumaxod: no account %s\n", kServiceUser);
    return false;
  }
  for (const char* name : kWrittenFolders) {
    const std::string path = folder + name;
    std::string reason;
    bool ok = CreateFolders(path, &reason);
    // Given away through the opened folder, never through a link planted in
    // its place: root must not hand the account a file elsewhere.
    const int fd = ok ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (ok && (fd < 0 || ::fchown(fd, account->pw_uid, account->pw_gid) != 0 ||
               ::fchmod(fd, kServiceFolderMode) != 0)) {
      ok = false;
      reason = std::strerror(errno);
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
      std::fprintf(stderr, "lumaxod: cannot prepare %s: %s\n", path.c_str(), reason.c_str());
      return false;
    }
  }
  // The service must not be able to change its own program.
  struct stat program {};
  const std::string executable = folder + "lumaxod";
  if (::stat(executable.c_str(), &program) == 0 && program.st_uid == account->pw_uid) {
    std::fprintf(stderr,
                 "lumaxod: warning: %s belongs to %s; give it to root (chown root: %s) so the "
                 "service cannot change its own program\n",
                 executable.c_str(), kServiceUser, executable.c_str());
  }
  return true;
}

bool IsLoopback(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return address == "::1";
}

bool IsNumericAddress(const std::string& text) {
  in6_addr any{};
  return ::inet_pton(AF_INET, text.c_str(), &any) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), &any) == 1;
}

// With BindAddress set, the addresses the unit lets the service exchange
// packets with: the loopback, the networks [ACCESS] holds every called AE
// title to (a DEFAULT list and a network in every list), else nothing more
// when it listens on loopback only; the PACS when it is given as an address.
// Empty (no restriction) when peers could come from anywhere or the PACS is a
// name that only a lookup at run time can turn into an address.
std::vector<std::string> PeerAddressesAllowed(const PrintConfiguration& config) {
  std::vector<std::string> addresses;
  std::string reason;
  if (!ParseBindAddresses(config.BindAddress, addresses, reason) || addresses.empty()) return {};
  std::vector<std::string> allowed{"localhost"};
  const auto& entries = config.Access.Entries();
  const bool every_list_has_networks =
      config.Access.Configured() &&
      std::any_of(entries.begin(), entries.end(),
                  [](const AccessEntry& e) { return e.called_ae == "DEFAULT"; }) &&
      std::all_of(entries.begin(), entries.end(),
                  [](const AccessEntry& e) { return !e.networks.empty(); });
  if (every_list_has_networks) {
    for (const AccessEntry& entry : entries) {
      for (const Network& network : entry.networks) {
        const std::string text = network.Text();
        if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
          allowed.push_back(text);
        }
      }
    }
  } else if (!std::all_of(addresses.begin(), addresses.end(), IsLoopback)) {
    return {};
  }
  if (config.PacsIP != "localhost" && !config.PacsIP.empty()) {
    if (!IsNumericAddress(config.PacsIP)) return {};
    if (!IsLoopback(config.PacsIP)) allowed.push_back(config.PacsIP);
  }
  return allowed;
}

}  // namespace

SystemdUnit ServiceUnit(const std::string& executable_path) {
  SystemdUnit unit;
  unit.Name = kPrintServiceName;
  unit.Description = kServiceDisplayName;
  unit.ExecStart = executable_path;
  unit.User = kServiceUser;
  unit.BindLowPorts = true;
  const std::string folder = FolderOf(executable_path);
  for (const char* name : kWrittenFolders) unit.WritableFolders.push_back(folder + name);
  const IniFile ini(folder + "lumaxo.ini");
  PrintConfiguration config;
  ReadConfiguration(config, folder + "lumaxo.ini");
  unit.IPAddressAllow = PeerAddressesAllowed(config);
  // The memory budget bounds what peers make the service hold; the kernel
  // enforces it with the service's fixed overhead on top. The default budget
  // (a quarter of the memory) sets no limit.
  const long budget_mb = ini.ReadInteger("LUMAXO", "MemoryBudgetMB", 0);
  if (budget_mb > 0) {
    unit.MemoryMaxMB = static_cast<size_t>(budget_mb) + (kMemoryOverheadBytes >> 20);
  }
  // An ImageDir of the operator's elsewhere must be writable too.
  const std::string image_dir = WithoutTrailingSlash(ini.ReadString("LUMAXO", "ImageDir", ""));
  if (!image_dir.empty() && image_dir[0] == '/' && image_dir != folder + "imagebox") {
    unit.WritableFolders.push_back(image_dir);
  }
  return unit;
}

int InstallService(const std::string& executable_path) {
  if (!RequireSystemd("install")) return 1;
  if (!EnsureServiceAccount() || !PrepareFolders(FolderOf(executable_path))) return 1;
  const SystemdUnit unit = ServiceUnit(executable_path);
  std::string error;
  if (!WriteUnitFile(unit, kSystemUnitFolder, &error)) {
    std::fprintf(stderr, "lumaxod: %s\n", error.c_str());
    return 1;
  }
  if (RunProgram({SystemProgram("systemctl"), "daemon-reload"}) != 0 ||
      RunProgram({SystemProgram("systemctl"), "enable",
                  std::string(kPrintServiceName) + ".service"}) != 0) {
    std::fprintf(stderr, "lumaxod: systemctl failed\n");
    return 1;
  }
  std::printf(
      "Service %s installed (runs as %s); check the settings with: %s --check\n"
      "then start it with: systemctl start %s\n",
      kPrintServiceName, unit.User.c_str(), executable_path.c_str(), kPrintServiceName);
  return 0;
}
int UninstallService() {
  if (!RequireSystemd("uninstall")) return 1;
  const std::string unit_name = std::string(kPrintServiceName) + ".service";
  // Not installed or not running is fine: the file removal below decides.
  RunProgram({SystemProgram("systemctl"), "disable", "--now", unit_name});
  std::string error;
  if (!RemoveUnitFile(kPrintServiceName, kSystemUnitFolder, &error)) {
    std::fprintf(stderr, "lumaxod: %s\n", error.c_str());
    return 1;
  }
  if (RunProgram({SystemProgram("systemctl"), "daemon-reload"}) != 0) {
    std::fprintf(stderr, "lumaxod: systemctl daemon-reload failed\n");
    return 1;
  }
  std::printf("Service %s removed\n", kPrintServiceName);
  return 0;
}

}  // namespace lumaxo
