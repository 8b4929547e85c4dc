/*
 * Helpers shared by the tests: port choice and reservation across processes, command and process
 * runners, file and environment helpers, temporary folders, log capture, a UDP sink, a raw
 * association probe, and LumaxodProcess. LumaxodProcess copies the built service into a temporary
 * folder, writes its configuration and runs it. FreeLoopbackPort picks ports outside the ephemeral
 * range and locks a file per port, so parallel test processes using these helpers do not pick the
 * same one. StartWith combines it with AssociationAccepted to decide when the service is ready,
 * and retries when the log shows the port was taken. WaitFor is the polling loop under all these
 * waits.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "platform/LocalTime.h"
#include "platform/Log.h"

namespace lumaxo::test_support {

namespace fs = std::filesystem;

// CPU seconds used by `pid` plus its reaped children; 0 when the stat file cannot be read or has
// no ')'.
double ProcessCpuSeconds(pid_t pid) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = text.rfind(')');  // the command name may hold spaces
  // end + 2 skips the ')' and the space after it, so the stream starts at field 3.
  if (end == std::string::npos || end + 2 > text.size()) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double own_ticks = 0, children_ticks = 0;
  // Field 3 is the state; 14 to 17 are utime, stime, cutime and cstime.
  for (int i = 3; i <= 17 && fields >> field; ++i) {
    // Fields 16 and 17 are the children's times, 14 and 15 the process's own; later fields are
    // never read.
    if (i >= 16) {
      children_ticks += std::stod(field);
    } else if (i >= 14) {
      own_ticks += std::stod(field);
    }
  }
  // sysconf gives ticks per second; at 100, a tick is 0.01 s and 350 ticks are 3.5 s.
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  // Ticks are 10 ms: a job of a few milliseconds needs the finer clock.
  clockid_t clock{};
  timespec now{};
  // When the per-process CPU clock can be read it replaces utime plus stime; the children's time
  // still comes from the ticks, since that clock counts only the process itself.
  if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &now) == 0) {
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 +
           children_ticks * tick;
  }
  return (own_ticks + children_ticks) * tick;
}

namespace {

// Ports for test servers come from outside the system's ephemeral range: an
// outgoing connection (of this machine's other programs too) never takes such
// a port, so one found free stays free until the test's server binds it.
struct PortRange {
  int first = 0;
  int last = 0;
};

// Defaults apply when the kernel file cannot be read. With the usual 32768 to 60999, 32768 - 1024
// > 1000, so the result is max(1024, 32768 - 12768) = 20000 to 32767.
PortRange ServerPortRange() {
  int low = 32768;
  int high = 60999;
  std::istringstream(ReadFile("/proc/sys/net/ipv4/ip_local_port_range")) >> low >> high;
  constexpr int kWanted = 12768;  // 20000 to 32767 with the usual range
  constexpr int kEnough = 1000;
  if (low - 1024 > kEnough) return {std::max(1024, low - kWanted), low - 1};
  // The space above is used only when there is no room below: a range of 1024 to 50000 gives 50001
  // to 62768.
  if (65535 - high > kEnough) return {high + 1, std::min(65535, high + kWanted)};
  return {std::max(1024, low), high};  // no room outside: an outgoing connection may collide
}

// True when a listener on every IPv4 (and IPv6) address could have `port`:
// nothing listens there and no connection, not even one in TIME_WAIT, uses it.
bool PortUnused(int port) {
  // No SO_REUSEADDR is set, which makes bind fail for a port held by a listener or by a connection
  // in TIME_WAIT; the socket is never listened on.
  const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (v4 < 0) return false;
  sockaddr_in any4{};
  any4.sin_family = AF_INET;
  any4.sin_port = htons(static_cast<uint16_t>(port));
  const bool free4 = ::bind(v4, reinterpret_cast<sockaddr*>(&any4), sizeof any4) == 0;
  ::close(v4);
  if (!free4) return false;
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (v6 < 0) return true;  // no IPv6 here: nobody can use it there either
  // V6ONLY keeps the IPv6 bind from also covering IPv4, so it tests the IPv6 side on its own.
  int only = 1;
  ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_port = htons(static_cast<uint16_t>(port));
  const bool free6 = ::bind(v6, reinterpret_cast<sockaddr*>(&any6), sizeof any6) == 0;
  ::close(v6);
  return free6;
}

// Test processes run side by side (ctest -j, other checkouts): each keeps the
// ports it chose to itself with a lock on a file per port, held (its descriptor
// left open) until the process ends. scripts/cups-test-env.sh takes its ports
// the same way.
bool ReservePort(int port) {
  static const std::string folder = "/tmp/lumaxo-test-ports";
  if (::mkdir(folder.c_str(), 01777) == 0) ::chmod(folder.c_str(), 01777);  // past the umask
  const std::string path = folder + "/" + std::to_string(port);
  // The file stays after the process ends; only the lock on it counts, and that goes away with the
  // descriptor.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::fchmod(fd, 0666);  // other users' tests lock it too; fails harmlessly when not ours
  // LOCK_NB makes a port locked by another process fail at once instead of blocking; on success fd
  // stays open, because closing it would release the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;
}

}  // namespace

// Returns a port unbound on IPv4 and IPv6 and now locked by this process, or -1 after each port of
// the range was tried once.
int FreeLoopbackPort() {
  // The range, cursor and mutex are shared by every call in the process, and the cursor advances
  // only under the mutex.
  static const PortRange range = ServerPortRange();
  static std::mutex mutex;
  static int next = -1;
  std::lock_guard<std::mutex> lock(mutex);
  const int span = range.last - range.first + 1;
  if (next < 0) {
    // Processes started together would otherwise all try the same ports first.
    std::random_device seed;
    // Mixing a random value with the pid spreads processes over the span: with span 12768 and a
    // mix of 30000, the start offset is 4464, which is port 24464 with the usual range.
    next = static_cast<int>((seed() ^ static_cast<unsigned>(::getpid())) %
                            static_cast<unsigned>(span));
  }
  for (int tried = 0; tried < span; ++tried) {
    const int port = range.first + next;
    // The cursor moves on even past a taken port and wraps at span, so the next call continues
    // after the last port tried.
    next = (next + 1) % span;
    // Checked again once locked: another process may have started listening there.
    if (PortUnused(port) && ReservePort(port) && PortUnused(port)) return port;
  }
  return -1;
}

// A blocking connect on loopback that exchanges no data; true only while something listens there.
bool LoopbackPortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Runs the command through the shell with popen and collects only standard output; exit_code is -1
// when the command did not exit normally, such as when it died by a signal.
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.exit_code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

CommandResult RunPeerCommand(const std::string& command) {
  // Sets the same variable PeerProcess::Start sets, and 2>&1 captures error output in
  // result.output too.
  return RunCommand("export TCP_NODELAY=1; " + command + " 2>&1");
}

std::string ReadFile(const fs::path& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds step) {
  // The condition is checked before the clock, so a zero limit makes exactly one check; otherwise
  // the last check happens after the deadline, and the wait can overrun `limit` by up to one step
  // plus the condition's own time.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // An empty value counts as unset.
  return value != nullptr && *value != '\0' ? value : fallback;
}

TempFolder::TempFolder(const std::string& prefix) {
  // LUMAXO_TEMP_ROOT puts the folders on other storage: a benchmark on tmpfs
  // measures the service rather than a shared disk's fsync.
  std::string pattern = EnvOr("LUMAXO_TEMP_ROOT", "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which the destructor takes
  // as nothing to remove.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code error;
  // Tests may take write permission away; the removal needs it back.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Only directories get owner rwx back, because removing an entry needs write and search
    // permission on its parent.
    if (it->is_directory(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  // The error_code overloads do not throw, so a failed removal never escapes the destructor.
  fs::remove_all(path_, error);
}

// LUMAXO_SOURCE_DIR is fixed at build time, so this points into the source tree the tests were
// built from.
fs::path NodePeersDir() { return fs::path(LUMAXO_SOURCE_DIR) / "tests" / "peers"; }

CommandResult InstallNodePeers() {
  const fs::path peers = NodePeersDir();
  // An existing install counts as success without running npm.
  if (fs::exists(peers / "node_modules" / "dcmjs-dimse")) return CommandResult{0, ""};
  // flock serialises parallel installs, and the test -d inside the lock skips npm when another
  // process has just finished it.
  return RunCommand("cd '" + peers.string() + "' && flock .npm-install.lock sh -c " +
                    "'test -d node_modules/dcmjs-dimse || npm ci --no-audit --no-fund' 2>&1");
}

// Writes a dcmpstat.cfg naming one printer at loopback `port` with `ae`, plus any extra printer
// lines, then runs dcmpsprt; `job` is an SP_ file found in db (the last one met when there are
// several).
DcmtkPrintJob PrepareDcmtkPrint(const fs::path& work, const std::string& ae, int port,
                                const std::string& printer_lines, const std::string& arguments) {
  DcmtkPrintJob result;
  std::error_code error;
  fs::create_directories(work / "db", error);
  result.config = (work / "dcmpstat.cfg").string();
  WriteFile(result.config, "[[GENERAL]]\n[DATABASE]\nDirectory = " + (work / "db").string() +
                               "\n[[COMMUNICATION]]\n[LUMAXO]\nType = PRINTER\nAetitle = " + ae +
                               "\nHostname = 127.0.0.1\nPort = " + std::to_string(port) +
                               "\nImplicitOnly = true\n" + printer_lines);
  result.prepared =
      RunPeerCommand("dcmpsprt -c " + result.config + " --printer LUMAXO " + arguments);
  for (const auto& entry : fs::directory_iterator(work / "db", error)) {
    // rfind with position 0 equal to 0 is a starts-with test.
    if (entry.path().filename().string().rfind("SP_", 0) == 0) result.job = entry.path().string();
  }
  return result;
}

LogCapture::LogCapture(int level) {
  char name[] = "/tmp/lumaxo_test_log_XXXXXX";
  // mkstemp only reserves a unique name; the descriptor is closed at once and the name is given to
  // SetLogFile.
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  path_ = name;
  SetLogFile(path_);
  // The previous level is kept so the destructor can restore it.
  saved_level_ = LogLevel();
  SetLogLevel(level);
}

LogCapture::~LogCapture() {
  SetLogLevel(saved_level_);
  CloseLog();
  std::error_code error;
  fs::remove(path_, error);
}

std::string LogCapture::Text() const { return ReadFile(path_); }

bool LogCapture::Has(const std::string& text) const {
  return Text().find(text) != std::string::npos;
}

size_t LogCapture::CountOf(const std::string& text) const {
  const std::string all = Text();
  size_t n = 0;
  // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

fs::path BuiltLumaxod() { return fs::path(LUMAXO_BIN_DIR) / "lumaxod"; }

namespace {

// `ini` with "Port=`port`" as the first line of its [LUMAXO] section.
std::string WithPort(const std::string& ini, int port) {
  // For example "[LUMAXO]\nAE=P\n" becomes "[LUMAXO]\nPort=5000\nAE=P\n". Without a section one is
  // prepended, and a section header on a last line with no newline gets the Port line appended.
  const std::string line = "Port=" + std::to_string(port) + "\n";
  const std::string section = "[LUMAXO]";
  // The header counts only at the very start or right after a newline, so "x[LUMAXO]" is not
  // taken.
  size_t at = ini.rfind(section, 0) == 0 ? 0 : ini.find("\n" + section);
  if (at == std::string::npos) return section + "\n" + line + ini;
  // Steps past the newline found before the header, so `at` points at its '['.
  if (at > 0) ++at;
  const size_t end = ini.find('\n', at);
  if (end == std::string::npos) return ini + "\n" + line;
  return ini.substr(0, end + 1) + line + ini.substr(end + 1);
}

std::string FirstRuleAe(const std::string& rules) {
  // Text up to the first '|' or line break, which is the AE title of the first rule line: "PRN1|x"
  // gives "PRN1".
  return rules.substr(0, rules.find_first_of("|\r\n"));
}

void AppendBigEndian(std::string& out, uint32_t value, int bytes) {
  // Most significant byte first, keeping only the low `bytes` bytes: 16384 in 4 bytes gives 00 00
  // 40 00.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A PDU item: type, reserved byte, 16-bit length, value.
std::string Item(uint8_t type, const std::string& value) {
  std::string item(1, static_cast<char>(type));
  item.push_back('\0');
  AppendBigEndian(item, static_cast<uint32_t>(value.size()), 2);
  return item + value;
}

std::string AeField(const std::string& ae) {
  // Cut or padded with spaces to exactly 16 characters.
  std::string field = ae.substr(0, 16);
  field.resize(16, ' ');
  return field;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; after a partial send the loop
    // continues where it stopped.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The type of the next PDU (its body is read and dropped); 0 on failure.
uint8_t ReceivePduType(int fd) {
  unsigned char header[6];
  size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = ::recv(fd, header + got, sizeof header - got, 0);
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
  }
  // Bytes 2 to 5 of the header hold the body length, big-endian; byte 0 is the type that is
  // returned.
  size_t length =
      (size_t{header[2]} << 24) | (size_t{header[3]} << 16) | (size_t{header[4]} << 8) | header[5];
  char buffer[4096];
  // The body is drained, so a later read starts at the next PDU's header.
  while (length > 0) {
    const ssize_t n = ::recv(fd, buffer, std::min(length, sizeof buffer), 0);
    if (n <= 0) return 0;
    length -= static_cast<size_t>(n);
  }
  return header[0];
}

}  // namespace

// Binding port 0 on loopback lets the kernel choose a free port, read back with getsockname; port_
// keeps its initial value when socket or bind fails.
UdpCollector::UdpCollector() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

UdpCollector::~UdpCollector() {
  if (fd_ >= 0) ::close(fd_);
}

std::string UdpCollector::Next(std::chrono::milliseconds limit) {
  pollfd entry{fd_, POLLIN, 0};
  // Waits up to `limit` for one datagram and returns it whole, up to 64 KiB; a time-out, an error
  // or an empty datagram gives "".
  if (fd_ < 0 || ::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return "";
  std::vector<char> buffer(65536);
  const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : "";
}

// Accepts only an IPv4 or IPv6 literal as `host`, since a name fails both inet_pton calls. It
// sends one association request calling as LUMAXOTEST and returns true only when the first reply
// PDU has type 0x02.
bool AssociationAccepted(int port, const std::string& called_ae, std::chrono::milliseconds limit,
                         const std::string& host) {
  sockaddr_storage address{};
  // Set for IPv4 and changed below for IPv6, because connect needs the size of the family actually
  // used.
  socklen_t address_length = sizeof(sockaddr_in);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    address_length = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // The time-out applies to each send and each receive, not to the whole exchange; 2500 ms becomes
  // 2 s and 500000 µs.
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(limit.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), address_length) != 0) {
    ::close(fd);
    return false;
  }
  // Built inside out: each Item prefixes its value with type and 16-bit length, so nested items
  // carry correct lengths.
  std::string context = std::string("\x01\0\0\0", 4) + Item(0x30, "1.2.840.10008.1.1") +
                        Item(0x40, "1.2.840.10008.1.2");
  std::string max_length;
  AppendBigEndian(max_length, 16384, 4);
  const std::string user = Item(0x51, max_length) + Item(0x52, "1.2.826.0.1.3680043.2.4471.99");
  // Both AE fields are fixed at 16 characters and followed by 32 zero bytes, ahead of the variable
  // items.
  std::string body = std::string("\0\x01\0\0", 4) + AeField(called_ae) + AeField("LUMAXOTEST") +
                     std::string(32, '\0') + Item(0x10, "1.2.840.10008.3.1.1.1") +
                     Item(0x20, context) + Item(0x50, user);
  std::string rq = std::string("\x01\0", 2);
  // The 4-byte length after the 2-byte start covers only the body.
  AppendBigEndian(rq, static_cast<uint32_t>(body.size()), 4);
  rq += body;
  // Any other reply type, a time-out or a closed connection gives false.
  bool accepted = SendAll(fd, rq) && ReceivePduType(fd) == 0x02;
  if (accepted && SendAll(fd, std::string("\x05\0\0\0\0\x04\0\0\0\0", 10)))
    ReceivePduType(fd);  // A-RELEASE-RP; the association counts as accepted either way
  ::close(fd);
  return accepted;
}

std::unique_ptr<LumaxodProcess> LumaxodProcess::StartWith(const std::string& rules,
                                                          const std::string& ini) {
  // Only rules and ini are filled; every other setting keeps LumaxodSetup's defaults.
  LumaxodSetup setup;
  setup.rules = rules;
  setup.ini = ini;
  return StartWith(setup);
}

// A process object is returned on every path, ready or not, so tests can still read its log and
// stderr; ready_ is set only after a start attempt.
std::unique_ptr<LumaxodProcess> LumaxodProcess::StartWith(const LumaxodSetup& setup) {
  auto folder = std::make_unique<TempFolder>("lumaxod_");
  auto service = std::make_unique<LumaxodProcess>(folder->Path() / "service", setup.binary);
  // The process object owns the temporary folder, so the folder lives as long as the service
  // object.
  service->owned_ = std::move(folder);
  service->Put("printers.txt", setup.rules);
  service->SetDescriptorLimit(setup.descriptor_limit);
  // Without an explicit called AE, the readiness probe uses the first rule's AE title.
  const std::string called = setup.called_ae.empty() ? FirstRuleAe(setup.rules) : setup.called_ae;
  // A program outside the tests may listen on the chosen port before the
  // service does; the service then ends, and starts again on another port.
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    service->port_ = FreeLoopbackPort();
    if (service->port_ <= 0) return service;
    service->Put("lumaxo.ini", WithPort(setup.ini, service->port_));
    // After lumaxo.ini and printers.txt: the setup's files may replace them.
    for (const auto& [relative, text] : setup.files) service->Put(relative, text);
    // A failed fork returns what exists so far; each attempt starts a fresh process.
    if (!service->Start(setup.args, setup.working_dir, setup.environment)) return service;
    bool ended = false;
    const bool accepted = WaitFor(
        [&] {
          // A zero-limit WaitExit reaps a service that has ended, and `ended` stops the wait early
          // instead of probing a dead port until ready_limit.
          ended = service->WaitExit(std::chrono::milliseconds(0)) != -1 || !service->Running();
          return ended ||
                 AssociationAccepted(service->port_, called, std::chrono::seconds(10), setup.host);
        },
        setup.ready_limit);
    service->ready_ = accepted && !ended;
    const std::string log = service->Log();
    const std::string taken = "cannot listen on port " + std::to_string(service->port_);
    const size_t at = log.find(taken);
    // The next character tells "port 500" apart from "port 5000": a log about port 5000 searched
    // for port 500 finds '0', which is not ':' or ' '.
    const char after = at == std::string::npos ? '\0' : log[at + taken.size()];
    // Retries only when the service ended and its log reports this very port as taken, and never
    // after the last attempt.
    if (!ended || (after != ':' && after != ' ') || attempt + 1 == kAttempts) return service;
    // The next attempt's log and standard error start empty, as the first one's did.
    std::error_code error;
    fs::remove_all(service->folder_ / "logs", error);
    fs::remove(service->StderrPath(), error);
  }
  return service;
}

LumaxodProcess::LumaxodProcess(fs::path folder, const fs::path& binary)
    : folder_(std::move(folder)) {
  std::error_code error;
  fs::create_directories(folder_, error);
  // The binary is copied into the service folder, and Start runs this copy.
  fs::copy_file(binary, folder_ / "lumaxod", fs::copy_options::overwrite_existing, error);
}

LumaxodProcess::~LumaxodProcess() {
  // SIGKILL with a blocking reap, so no service outlives its object.
  if (pid_ > 0) Stop(SIGKILL);
}

bool LumaxodProcess::Put(const std::string& relative, const std::string& text) const {
  std::error_code error;
  // Parent folders are created first, so a relative path such as "a/b/c.txt" works.
  fs::create_directories((folder_ / relative).parent_path(), error);
  return WriteFile(folder_ / relative, text);
}

bool LumaxodProcess::Start(const std::vector<std::string>& args, const fs::path& working_dir,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
  const std::string binary = (folder_ / "lumaxod").string();
  const std::string directory = working_dir.string();
  const std::string stderr_path = StderrPath().string();
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Read before fork; a value of 0 leaves the inherited descriptor limit.
  const rlim_t descriptors = static_cast<rlim_t>(descriptor_limit_);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Setup failures in the child end it with 127, the same status as a failed exec.
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
    if (!stderr_path.empty()) {
      // O_APPEND, not truncation: standard error collects across starts until StartWith deletes
      // the file.
      const int fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
      }
    }
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (descriptors > 0) {
      // Soft and hard limits are both set, so the service cannot raise its own limit.
      const rlimit limit{descriptors, descriptors};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
    }
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  pid_ = pid;
  // Reset, so a status from an earlier run is not mistaken for this one.
  exit_status_ = -1;
  return true;
}

namespace {

int ExitStatus(int status) {
  // A normal exit gives its code; a death by signal gives 128 plus the signal number, so SIGKILL
  // gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Blocks until the child ends after `signal`; returns its exit status, or -1 when nothing runs or
// the wait failed.
int LumaxodProcess::Stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  const pid_t got = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  exit_status_ = got > 0 ? ExitStatus(status) : -1;
  return exit_status_;
}

// -1 when nothing runs or the process is still running after `limit`; a zero limit checks once.
int LumaxodProcess::WaitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  int result = -1;
  WaitFor(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        result = ExitStatus(status);
        exit_status_ = result;
        return true;
      },
      limit, std::chrono::milliseconds(10));
  return result;
}

std::string LumaxodProcess::Log() const {
  const fs::path logs = folder_ / "logs";
  std::error_code error;
  if (!fs::is_directory(logs, error)) return "";
  std::vector<fs::path> files;
  // Only the day logs: the job history lives in the same folder.
  for (const auto& entry : fs::directory_iterator(logs, error)) {
    // Only .txt files are read; sorting by name puts the YYYYMMDD-named day logs in day order.
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string text;
  for (const fs::path& file : files) text += ReadFile(file);
  return text;
}

fs::path LumaxodProcess::DayLogPath() const {
  const std::tm local = LocalNow();
  char name[32];
  // Today's log file by local time, with the same name pattern that Log() reads.
  std::strftime(name, sizeof name, "%Y%m%d_printserver.txt", &local);
  return folder_ / "logs" / name;
}

fs::path LumaxodProcess::StderrPath() const {
  // Only a process made by StartWith owns a folder; otherwise the path is empty and Start leaves
  // standard error as inherited.
  return owned_ ? owned_->Path() / "stderr.txt" : fs::path();
}

std::string LumaxodProcess::Stderr() const {
  return owned_ ? ReadFile(StderrPath()) : std::string();
}

bool LumaxodProcess::WaitForLog(const std::string& text, size_t from,
                                std::chrono::milliseconds limit,
                                std::chrono::milliseconds step) const {
  return WaitFor(
      [&] {
        const std::string log = Log();
        // `from` is an offset into Log(): only text starting at or after it counts, so a test can
        // take Log().size() before an action and wait for new lines only.
        return log.size() > from && log.find(text, from) != std::string::npos;
      },
      limit, step);
}

}  // namespace lumaxo::test_support
