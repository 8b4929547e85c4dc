#include "service/ServiceInstall.h"

#include <cstdio>

#include "platform/RunProgram.h"
#include "platform/SystemdUnit.h"
#include "service/TVelkora_PrintServer.h"

namespace lumaxo {
namespace {

bool RequireSystemd(const char* action) {
  if (SystemdPresent()) return true;
  std::fprintf(stderr,
               "lumaxod: systemd is not running on this machine; cannot %s the service %s\n",
               action, kServiceName);
  return false;
}

}  // namespace

int InstallService(const std::string& executable_path) {
  if (!RequireSystemd("install")) return 1;
  SystemdUnit unit;
  unit.Name = kServiceName;
  unit.Description = kServiceDisplayName;
  unit.ExecStart = executable_path;
  unit.User = UserExists(kServiceUser) ? kServiceUser : "";
  unit.BindLowPorts = true;
  std::string error;
  if (!WriteUnitFile(unit, kSystemUnitFolder, &error)) {
    std::fprintf(stderr, "lumaxod: %s\n", error.c_str());
    return 1;
  }
  if (RunProgram({"systemctl", "daemon-reload"}) != 0 ||
      RunProgram({"systemctl", "enable", std::string(kServiceName) + ".service"}) != 0) {
    std::fprintf(stderr, "lumaxod: systemctl failed\n");
    return 1;
  }
  std::printf("Service %s installed (runs as %s); start it with: systemctl start %s\n",
              kServiceName, unit.User.empty() ? "root" : unit.User.c_str(), kServiceName);
  return 0;
}

int UninstallService() {
  if (!RequireSystemd("uninstall")) return 1;
  const std::string unit_name = std::string(kServiceName) + ".service";
  // Not installed or not running is fine: the file removal below decides.
  RunProgram({"systemctl", "disable", "--now", unit_name});
  std::string error;
  if (!RemoveUnitFile(kServiceName, kSystemUnitFolder, &error)) {
    std::fprintf(stderr, "lumaxod: %s\n", error.c_str());
    return 1;
  }
  if (RunProgram({"systemctl", "daemon-reload"}) != 0) {
    std::fprintf(stderr, "lumaxod: systemctl daemon-reload failed\n");
    return 1;
  }
  std::printf("Service %s removed\n", kServiceName);
  return 0;
}

}  // namespace lumaxo
