/*
 * Runs external peer programs as child processes for tests. PeerProcess forks and execs a command
 * with its output sent to a log, then polls or reaps the child by pid. StartServer retries on
 * fresh loopback ports until the child accepts connections. OrthancServer builds on StartServer:
 * its command callback records the DICOM port, picks an HTTP port, writes a JSON configuration
 * into the temporary folder and returns the command line. It then waits for the HTTP port too, and
 * reads the REST API through curl.
 */
#include "tests/support/PeerServers.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "tests/support/TestSupport.h"

namespace lumaxo::test_support {

namespace fs = std::filesystem;

PeerProcess::~PeerProcess() { Stop(); }

bool PeerProcess::Start(const std::vector<std::string>& args, const fs::path& log_file) {
  // Refuses an empty command and a second start while a child is tracked; pid_ stays -1 on every
  // failure, so Stop and Running do nothing then.
  if (args.empty() || pid_ > 0) return false;
  const std::string log = log_file.empty() ? "/dev/null" : log_file.string();
  // The pointers are taken before fork, so the child execs with strings held in its copy of the
  // parent's memory.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setenv("TCP_NODELAY", "1", 1);
    // O_CLOEXEC closes this descriptor at exec, but the dup2 copies on standard output and error
    // stay open, so the peer writes into the log, truncated at each start.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // Only the parent reaches this line; the pid is what Stop and Running work on.
  pid_ = pid;
  return true;
}

void PeerProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Polls every 20 ms for up to `grace`; SIGKILL and a blocking wait follow only when the child
  // has not been reaped by then.
  const bool ended = WaitFor(
      [&] {
        int status = 0;
        // WNOHANG gives 0 while the child runs, so equality with pid_ means it has ended and is
        // reaped now.
        return ::waitpid(pid_, &status, WNOHANG) == pid_;
      },
      grace, std::chrono::milliseconds(20));
  if (!ended) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Reset on both paths, so a second Stop or the destructor does nothing.
  pid_ = -1;
}

// Not const: a child found ended is reaped here and pid_ cleared, so later calls return false
// without waiting again.
bool PeerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  pid_ = -1;
  return false;
}

int PeerProcess::StartServer(const std::function<std::vector<std::string>(int port)>& args,
                             const fs::path& log_file, std::chrono::milliseconds limit) {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int port = FreeLoopbackPort();
    // A failed port search or fork ends the retries at once; `args` is called again for each port,
    // so the callback can write configuration for that port.
    if (port <= 0 || !Start(args(port), log_file)) break;
    bool up = false;
    WaitFor(
        [&] {
          // Running() after the connect means a connection accepted on a port whose peer has
          // already ended does not count.
          up = LoopbackPortAccepts(port) && Running();
          return up || !Running();
        },
        limit);
    if (up) return port;
    if (Running()) break;  // alive but deaf: another port would not help
  }
  // Stops whatever child is left, such as one that is alive but never listened, so no process
  // outlives a failed start.
  Stop();
  return -1;
}

OrthancServer::OrthancServer(const std::vector<std::string>& accepted_syntaxes, bool any_caller) {
  // Without a temporary folder no process starts and running_ stays false.
  if (temp_.Path().empty()) return;
  folder_ = temp_.Path();
  std::string syntaxes;
  for (const std::string& ts : accepted_syntaxes) {
    // Joins the UIDs as quoted JSON strings separated by ", ".
    syntaxes += (syntaxes.empty() ? "" : ", ") + ("\"" + ts + "\"");
  }
  // The DICOM port comes from StartServer; the HTTP one goes with it.
  auto command = [&](int dicom_port) -> std::vector<std::string> {
    // StartServer calls this once per attempt, so each retry rewrites the configuration with new
    // ports; the members set here are the ones Get and DicomPort read later.
    dicom_port_ = dicom_port;
    http_port_ = FreeLoopbackPort();
    const std::string config =
        "{\n"
        "  \"Name\" : \"lumaxo-test\",\n"
        "  \"StorageDirectory\" : \"" +
        (folder_ / "db").string() + "\",\n" + "  \"IndexDirectory\" : \"" +
        (folder_ / "db").string() + "\",\n" + "  \"DicomAet\" : \"" + ae_title_ + "\",\n" +
        "  \"DicomPort\" : " + std::to_string(dicom_port_) + ",\n" +
        "  \"HttpPort\" : " + std::to_string(http_port_) + ",\n" +
        "  \"DicomCheckCalledAet\" : false,\n"
        "  \"DicomAlwaysAllowStore\" : " +
        std::string(any_caller ? "true" : "false") + ",\n" +
        "  \"DicomAlwaysAllowEcho\" : " + (any_caller ? "true" : "false") + ",\n" +
        "  \"UnknownSopClassAccepted\" : true,\n"
        "  \"RemoteAccessAllowed\" : false,\n"
        "  \"AuthenticationEnabled\" : false,\n"
        "  \"Plugins\" : [],\n" +
        (syntaxes.empty() ? "" : "  \"AcceptedTransferSyntaxes\" : [ " + syntaxes + " ],\n") +
        "  \"StorageCompression\" : false\n"
        "}\n";
    WriteFile(folder_ / "orthanc.json", config);
    return {"Orthanc", (folder_ / "orthanc.json").string()};
  };
  // StartServer only waits for the DICOM port; the HTTP port must also answer, polled every 50 ms
  // for up to 60 s, while the process runs.
  running_ = process_.StartServer(command, folder_ / "orthanc.log") > 0 &&
             WaitFor([&] { return LoopbackPortAccepts(http_port_) && process_.Running(); },
                     std::chrono::seconds(60), std::chrono::milliseconds(50));
}

// process_ is declared after temp_ and is stopped here first, so the folder is removed only once
// Orthanc has ended.
OrthancServer::~OrthancServer() { process_.Stop(std::chrono::seconds(15)); }

std::string OrthancServer::Get(const std::string& path) const {
  const CommandResult result = RunCommand(
      "curl -s -f --max-time 30 'http://127.0.0.1:" + std::to_string(http_port_) + path + "'");
  return result.exit_code == 0 ? result.output : "";
}

bool OrthancServer::Download(const std::string& path, const fs::path& file) const {
  return RunCommand("curl -s -f --max-time 30 -o '" + file.string() +
                    "' 'http://127.0.0.1:" + std::to_string(http_port_) + path + "'")
             .exit_code == 0;
}

std::vector<std::string> OrthancServer::Instances() const {
  std::vector<std::string> ids;
  const std::string list = Get("/instances");
  // Matches each quoted run of at least 20 lowercase hex digits and hyphens in the JSON list; a
  // failed request gives an empty list.
  static const std::regex kId("\"([0-9a-f-]{20,})\"");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), kId); it != std::sregex_iterator();
       ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

}  // namespace lumaxo::test_support
