// lumaxod: the print service. Runs in the foreground (systemd hosts it);
// SIGTERM or SIGINT stop it. "--install" / "--uninstall" register it with systemd.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/ExecutablePath.h"
#include "scp/ServerThread.h"
#include "service/ServiceInstall.h"
#include "service/ServiceListener.h"
#include "service/TVelkora_PrintServer.h"

namespace {

// The print SCP's server thread as the service host sees it.
class ScpListener : public lumaxo::ServiceListener {
 public:
  explicit ScpListener(std::shared_ptr<lumaxo::ServerThread> thread) : thread_(std::move(thread)) {}
  void TerminateAndWake(const std::string& port) override { thread_->TerminateAndWake(port); }

 private:
  std::shared_ptr<lumaxo::ServerThread> thread_;
};

// Set when the listener is lost for good: the service then ends with a failure
// status, so that its service manager starts it again.
std::atomic<int> g_exit_status{0};

int Usage() {
  std::fprintf(stderr, "usage: lumaxod [--install | --uninstall]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) return Usage();
  if (argc == 2) {
    if (std::strcmp(argv[1], "--install") == 0)
      return lumaxo::InstallService(lumaxo::ExecutablePath());
    if (std::strcmp(argv[1], "--uninstall") == 0) return lumaxo::UninstallService();
    return Usage();
  }

  // Stop requests are taken synchronously by this thread; every thread started
  // later inherits the blocked mask, so none of them is interrupted by them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A peer that closes its connection must not end the service.
  signal(SIGPIPE, SIG_IGN);

  // The listener is the print SCP's server thread.
  lumaxo::TVelkora_PrintServer service([](const std::string& port) {
    return std::shared_ptr<lumaxo::ServiceListener>(
        std::make_shared<ScpListener>(lumaxo::ServerThread::Start(port, [] {
          g_exit_status = 1;
          kill(getpid(), SIGTERM);  // taken by the sigwait below
        })));
  });
  bool started = true;
  service.ServiceStart(&service, started);
  if (!started) {
    std::fprintf(stderr, "lumaxod: not started (no printing rules); see the log in logs/\n");
    return 1;
  }
  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  bool stopped = true;
  service.ServiceStop(&service, stopped);
  // Association threads are not waited for: end the process without running
  // static destructors under them.
  std::fflush(nullptr);
  std::_Exit(g_exit_status.load());
}
