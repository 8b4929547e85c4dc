// Helpers shared by the tests and benchmarks: ports for test servers, running a
// command, reading and writing files, waiting for a condition, and the real
// lumaxod started in a folder of its own and stopped by its process id.
//
// Library lumaxo_test_support; no GoogleTest in here, so benchmarks use it too.
// Functions are thread-safe unless said otherwise; LumaxodProcess is not.
#ifndef LUMAXO_TESTS_SUPPORT_TESTSUPPORT_H_
#define LUMAXO_TESTS_SUPPORT_TESTSUPPORT_H_

// Defined when this test is built with AddressSanitizer (gcc or clang).
#if defined(__SANITIZE_ADDRESS__)
#define LUMAXO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMAXO_TEST_ASAN 1
#endif
#endif

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumaxo::test_support {

// A TCP port for a test's server that nothing uses right now, on any address:
// outside the system's ephemeral range (20000-32767 with the usual one), so that
// no outgoing connection takes it before the server binds it, and kept from
// other test processes until this one ends (a lock file per port under
// /tmp/lumaxo-test-ports). Also a port that stays without a listener. Never the
// same port twice in a process; -1 when none could be had.
int FreeLoopbackPort();

// True when something accepts a TCP connection on 127.0.0.1:`port` right now.
bool LoopbackPortAccepts(int port);

struct CommandResult {
  int exit_code = -1;  // -1 when the command could not run or did not exit normally
  std::string output;  // what it wrote on its standard output
};

// Runs `command` through /bin/sh and collects its standard output.
CommandResult RunCommand(const std::string& command);

// Runs a DICOM peer tool or script: TCP_NODELAY=1 exported (DCMTK tools read it)
// and standard error collected with standard output.
CommandResult RunPeerCommand(const std::string& command);

// User plus system CPU seconds that process `pid` and the children it has
// waited for have used so far; 0 when it cannot be read. The process's own
// share comes from its CPU clock (nanoseconds), or from /proc in 10 ms ticks
// where that clock cannot be had; its children's always from /proc.
double ProcessCpuSeconds(pid_t pid);

// The whole file as bytes in a string; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file with `bytes`; false when it cannot be written.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Polls `condition` every `step` until it holds (true) or `limit` has passed
// (false). The condition is tried at least once.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(50));

// The environment variable, or `fallback` when it is unset or empty.
std::string EnvOr(const char* name, const std::string& fallback = "");

// A folder of its own under /tmp, or under $LUMAXO_TEMP_ROOT when set (mkdtemp with `prefix`),
// removed with all it holds (permissions restored first) by the destructor. Path() is empty when
// none could be made.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "lumaxo_test_");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folder of the npm peer scripts (tests/peers of the source tree).
std::filesystem::path NodePeersDir();
// Installs the npm peers' packages (npm ci) unless they are there already.
// Test processes may run side by side: a file lock lets one install while the
// others wait. npm's result; exit 0 and no output when nothing was needed.
CommandResult InstallNodePeers();

// A stored print prepared by DCMTK's dcmpsprt for dcmprscu.
struct DcmtkPrintJob {
  std::string config;      // the dcmpstat.cfg written for it
  CommandResult prepared;  // what dcmpsprt answered
  std::string job;         // the stored print file (SP_...); empty when none was made
};
// Writes `work`/dcmpstat.cfg, whose printer "LUMAXO" is AE `ae` on
// 127.0.0.1:`port` (implicit VR only) with the further `printer_lines`
// ("Key = value\n" each), and runs "dcmpsprt -c <config> --printer LUMAXO
// `arguments`" with the database in `work`/db.
DcmtkPrintJob PrepareDcmtkPrint(const std::filesystem::path& work, const std::string& ae, int port,
                                const std::string& printer_lines, const std::string& arguments);

// Sends the process log (platform/Log.h) to a temporary file of its own for the
// lifetime of the object, at log level `level`; the destructor restores the
// level, closes the log and removes the file. One at a time per process.
class LogCapture {
 public:
  explicit LogCapture(int level = 0);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& Path() const { return path_; }
  // Everything logged so far.
  std::string Text() const;
  bool Has(const std::string& text) const;
  // How many times `text` occurs in the log (overlapping occurrences counted).
  size_t CountOf(const std::string& text) const;

 private:
  std::string path_;
  int saved_level_ = 0;
};

// A datagram listener on a free UDP port of 127.0.0.1 (a syslog collector).
class UdpCollector {
 public:
  UdpCollector();
  ~UdpCollector();
  UdpCollector(const UdpCollector&) = delete;
  UdpCollector& operator=(const UdpCollector&) = delete;
  int Port() const { return port_; }
  // The next datagram, or "" when none came within `limit`.
  std::string Next(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The lumaxod of this build (in the build's bin folder).
std::filesystem::path BuiltLumaxod();

// What LumaxodProcess::StartWith prepares before it starts the service. Only
// `rules` is needed; add fields here rather than parameters to StartWith.
struct LumaxodSetup {
  std::string rules;  // printers.txt, written as given ("AE|printer|...\r\n" lines)
  // lumaxo.ini as given, with "Port=<free port>" added as the first line of its
  // [LUMAXO] section (the section is put first when there is none). Do not set
  // Port here.
  std::string ini;
  // Further files in the service folder, relative path -> content (folders made),
  // written after printers.txt and lumaxo.ini: a test may replace those.
  std::vector<std::pair<std::string, std::string>> files;
  // Environment variables set for the service only (name, value).
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> args;                 // command line arguments
  std::filesystem::path working_dir;             // empty: the test's working directory
  std::string called_ae;                         // empty: the first rule's AE title
  std::string host = "127.0.0.1";                // where the first association goes
  std::chrono::milliseconds ready_limit{60000};  // for the first accepted association
  std::filesystem::path binary = BuiltLumaxod();
  // When above 0: the service's soft and hard descriptor limits (RLIMIT_NOFILE),
  // set before it starts, so that its raise to the hard limit cannot undo them.
  long descriptor_limit = 0;
};

// The real service, copied into a folder of its own, started and stopped by its
// process id. Not thread-safe.
//
// Usual use: StartWith(rules, ini) in a folder it makes and removes itself; the
// constructor plus Put and Start for a service that is not meant to come up.
class LumaxodProcess {
 public:
  // Makes a temporary folder, writes the setup's files, starts the service on a
  // free loopback port and returns once it has accepted an association (A-ASSOCIATE-RQ
  // for verification to the called AE title, answered by A-ASSOCIATE-AC, then
  // released). A service that ends because it cannot listen on that port is
  // started again on another (up to 5 times; logs and standard error cleared). Never null: Ready()
  // tells whether the association was accepted; Log() and Stderr() tell why not. The folder goes
  // with the object.
  static std::unique_ptr<LumaxodProcess> StartWith(const LumaxodSetup& setup);
  static std::unique_ptr<LumaxodProcess> StartWith(const std::string& rules,
                                                   const std::string& ini = "");

  // Creates `folder` (and its parents) and copies `binary` into it as "lumaxod".
  // The folder is not removed: it belongs to the caller. printers.txt and
  // lumaxo.ini are the caller's to write (Put).
  explicit LumaxodProcess(std::filesystem::path folder,
                          const std::filesystem::path& binary = BuiltLumaxod());
  // Kills a process that is still running (SIGKILL) and reaps it; then removes the
  // folder when StartWith made it.
  ~LumaxodProcess();
  LumaxodProcess(const LumaxodProcess&) = delete;
  LumaxodProcess& operator=(const LumaxodProcess&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  // Writes `text` to Folder()/`relative`, making its folders.
  bool Put(const std::string& relative, const std::string& text) const;

  // Starts Folder()/lumaxod with `args` in `working_dir` (default: the current
  // working directory) and `environment` added to this process's. Standard error
  // goes to the file StderrPath() (appended) when there is one. False when no process could be
  // made; a process that cannot exec ends with 127.
  bool Start(const std::vector<std::string>& args = {},
             const std::filesystem::path& working_dir = {},
             const std::vector<std::pair<std::string, std::string>>& environment = {});
  // For the processes Start makes from now on: soft and hard descriptor limits
  // set to `limit` before the service runs (a process that cannot have them
  // ends with 127); 0, the default, leaves this process's limits.
  void SetDescriptorLimit(long limit) { descriptor_limit_ = limit; }
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The port StartWith chose (0 for a service started otherwise).
  int Port() const { return port_; }
  // True when StartWith saw an association accepted.
  bool Ready() const { return ready_; }

  // Sends `signal` to the started process and waits for its end. Returns its
  // exit status (128 + signal number when a signal ended it), or -1 when no
  // process was running.
  int Stop(int signal);
  // Waits up to `limit` for the process to end by itself: its exit status as for
  // Stop, or -1 when it is still running (or none was started).
  int WaitExit(std::chrono::milliseconds limit);
  // The exit status of the last started process that Stop or WaitExit (also the
  // one inside StartWith) saw end, as they return it; -1 when none has ended.
  int LastExitStatus() const { return exit_status_; }

  // Every log file (*.txt) of Folder()/logs, in name order, joined; "" when none yet.
  std::string Log() const;
  // Today's log file (Folder()/logs/YYYYMMDD_printserver.txt, local date).
  std::filesystem::path DayLogPath() const;
  // Waits up to `limit` for `text` in the log at or after byte `from`. The default
  // is generous: a busy machine may take that long, and a line that comes costs no wait.
  bool WaitForLog(const std::string& text, size_t from = 0,
                  std::chrono::milliseconds limit = std::chrono::seconds(60),
                  std::chrono::milliseconds step = std::chrono::milliseconds(50)) const;
  // Where the service's standard error goes for StartWith (beside Folder(), not
  // in it; empty otherwise: then it is the test's own) and what it wrote so far.
  std::filesystem::path StderrPath() const;
  std::string Stderr() const;

 private:
  std::unique_ptr<TempFolder> owned_;  // the folder StartWith made; removed last
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  int port_ = 0;
  bool ready_ = false;
  long descriptor_limit_ = 0;
};

// Opens an association to `host` (a numeric IPv4 or IPv6 address):`port`
// (called `called_ae`, calling "LUMAXOTEST", verification only, implicit VR
// little endian), and releases it when it was accepted. True when the peer
// answered A-ASSOCIATE-AC; waits at most `limit` for each answer.
bool AssociationAccepted(int port, const std::string& called_ae,
                         std::chrono::milliseconds limit = std::chrono::seconds(10),
                         const std::string& host = "127.0.0.1");

}  // namespace lumaxo::test_support

#endif  // LUMAXO_TESTS_SUPPORT_TESTSUPPORT_H_
