// lumaxod: the print service. Runs in the foreground (systemd hosts it);
// SIGTERM or SIGINT stop it, SIGHUP reads the settings again. "--install" /
// "--uninstall" register it with systemd; "--check" checks the settings.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/VersionText.h"
#include "platform/ExecutablePath.h"
#include "platform/Log.h"
#include "platform/ServiceNotify.h"
#include "platform/SystemdUnit.h"
#include "scp/ServerThread.h"
#include "service/HistoryCommand.h"
#include "service/ServiceInstall.h"
#include "service/ServiceListener.h"
#include "service/SettingsCheck.h"
#include "service/TVelkora_PrintServer.h"

namespace {

constexpr char kUsage[] =
    "usage: lumaxod [--check | --echo-pacs AET HOST PORT | --history [OPTIONS] | --install |\n"
    "                --uninstall | --print-unit [FOLDER] | --help | --version]\n"
    "\n"
    "Without an option: runs the DICOM print service in the foreground with the\n"
    "settings beside the program (printers.txt, lumaxo.ini); SIGTERM or SIGINT\n"
    "stop it, SIGHUP reads the settings again.\n"
    "\n"
    "  --check      check the settings as the service would read them (port, folders,\n"
    "               each rule's printer, the PACS); exit 0 when all is well\n"
    "  --echo-pacs  one C-ECHO to that PACS as films are sent; exit 0 when answered\n"
    "  --history    the films printed and associations refused, newest first; options\n"
    "               --since DATE|TODAY|-2h, --ae AE, --rule AE, --failed, --limit N,\n"
    "               --json (one object per line); exit 0, or 1 when it cannot be read\n"
    "  --install    register the systemd service Velkora_PrintServer (as root)\n"
    "  --uninstall  stop and remove that service (as root)\n"
    "  --print-unit show the unit --install writes (for the program in FOLDER)\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

// The print SCP's server thread as the service host sees it.
class ScpListener : public lumaxo::ServiceListener {
 public:
  explicit ScpListener(std::shared_ptr<lumaxo::ServerThread> thread) : thread_(std::move(thread)) {}
  void TerminateAndWake(const std::string& port) override { thread_->TerminateAndWake(port); }
  bool WaitEnded(int milliseconds) override { return thread_->WaitEnded(milliseconds); }
  bool WaitListening(std::string& reason) override {
    if (thread_->WaitListening() != 0) return true;
    const int error = thread_->ListenError();
    reason = error != 0 ? std::strerror(error) : "the port cannot be opened";
    return false;
  }
  void ApplyLimits(const lumaxo::ListenerLimits& limits) override { thread_->ApplyLimits(limits); }
  void SetAssociationSettings(const lumaxo::AssociationSettings& settings) override {
    thread_->SetAssociationSettings(settings);
  }
  int OpenAssociations() override { return thread_->Policy().AssociationCount(); }
  void SetTls(std::shared_ptr<const lumaxo::TlsContext> tls) override {
    thread_->SetTls(std::move(tls));
  }

 private:
  std::shared_ptr<lumaxo::ServerThread> thread_;
};

// Set when the listener is lost for good: the service then ends with a failure
// status, so that its service manager starts it again.
std::atomic<int> g_exit_status{0};

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int RunService() {
  // A freed buffer of a megabyte or more goes back to the system at once.
  // Left to itself the allocator raises this threshold to the largest block
  // freed so far (up to 32 MB) and then keeps such buffers in the heap of the
  // thread that freed them: every association thread that composed a film
  // would keep a film's worth of memory the memory budget no longer counts.
  // Page rasters and cells are reused through the block cache instead.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Stop and reload requests are taken synchronously by this thread; every
  // thread started later inherits the blocked mask, so none of them is
  // interrupted by them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A peer that closes its connection must not end the service.
  signal(SIGPIPE, SIG_IGN);
  // What an operator must see also goes to standard error: the journal under systemd.
  lumaxo::SetLogConsole(STDERR_FILENO);

  // The listener is the print SCP's server thread. The plain and the DICOM TLS
  // listener, and those a reload starts, share one admission policy: the
  // limits bound the service, not one port.
  auto admission = std::make_shared<lumaxo::Admission>();
  lumaxo::TVelkora_PrintServer service([admission](const lumaxo::ListenerEndpoints& endpoints,
                                                   const lumaxo::ListenerLimits& limits,
                                                   const lumaxo::AssociationSettings& settings,
                                                   std::shared_ptr<const lumaxo::TlsContext> tls) {
    return std::shared_ptr<lumaxo::ServiceListener>(
        std::make_shared<ScpListener>(lumaxo::ServerThread::Start(
            endpoints, limits, settings, admission,
            [] {
              g_exit_status = lumaxo::kExitListenerLost;
              kill(getpid(), SIGTERM);  // taken by the sigwait below
            },
            std::move(tls))));
  });
  bool started = true;
  service.ServiceStart(&service, started);
  if (!started) {
    std::fprintf(stderr, "lumaxod: not started; the reasons are above and in %s\n",
                 (lumaxo::FolderOf(lumaxo::ExecutablePath()) + "logs/").c_str());
    return 1;
  }
  lumaxo::NotifyReady("Serving DICOM print requests");
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) continue;
    if (signal_number != SIGHUP) break;
    lumaxo::NotifyReloading();
    // The manager waits for READY after a reload either way; the status says
    // whether the new settings are in force.
    const bool reloaded = service.ServiceReload();
    lumaxo::NotifyReady(reloaded ? "Serving DICOM print requests"
                                 : "Serving DICOM print requests with the earlier settings: the "
                                   "reload was refused (see the log)");
  }
  lumaxo::NotifyStopping();
  bool stopped = true;
  service.ServiceStop(&service, stopped);
  // Association threads are not waited for: end the process without running
  // static destructors under them.
  std::fflush(nullptr);
  std::_Exit(g_exit_status.load());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return RunService();
  const std::string option = argv[1];
  if (option == "--print-unit" && argc <= 3) {
    std::string folder = argc == 3 ? argv[2] : lumaxo::FolderOf(lumaxo::ExecutablePath());
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::fputs(lumaxo::FormatUnitFile(lumaxo::ServiceUnit(folder + "lumaxod")).c_str(), stdout);
    return 0;
  }
  if (option == "--echo-pacs" && argc == 5) {
    return lumaxo::RunPacsEcho(argv[2], argv[3], argv[4], stdout,
                               lumaxo::FolderOf(lumaxo::ExecutablePath()) + "lumaxo.ini");
  }
  if (option == "--history") {
    return lumaxo::RunHistoryCommand(lumaxo::FolderOf(lumaxo::ExecutablePath()),
                                     std::vector<std::string>(argv + 2, argv + argc), stdout,
                                     stderr);
  }
  if (argc > 2) return Usage();
  if (option == "--help" || option == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (option == "--version") {
    std::printf("lumaxod %s\n", lumaxo::BuiltVersionString().c_str());
    return 0;
  }
  if (option == "--check") {
    return lumaxo::RunSettingsCheck(lumaxo::FolderOf(lumaxo::ExecutablePath()), stdout);
  }
  if (option == "--install") return lumaxo::InstallService(lumaxo::ExecutablePath());
  if (option == "--uninstall") return lumaxo::UninstallService();
  return Usage();
}
