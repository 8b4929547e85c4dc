#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Log.h"

namespace lumaxo::test_support {

namespace fs = std::filesystem;

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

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
  return RunCommand("export TCP_NODELAY=1; " + command + " 2>&1");
}

std::string ReadFile(const fs::path& path) {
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
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code error;
  // Tests may take write permission away; the removal needs it back.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

fs::path NodePeersDir() { return fs::path(LUMAXO_SOURCE_DIR) / "tests" / "peers"; }

CommandResult InstallNodePeers() {
  const fs::path peers = NodePeersDir();
  if (fs::exists(peers / "node_modules" / "dcmjs-dimse")) return CommandResult{0, ""};
  return RunCommand("cd '" + peers.string() + "' && flock .npm-install.lock sh -c " +
                    "'test -d node_modules/dcmjs-dimse || npm ci --no-audit --no-fund' 2>&1");
}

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
    if (entry.path().filename().string().rfind("SP_", 0) == 0) result.job = entry.path().string();
  }
  return result;
}

LogCapture::LogCapture(int level) {
  char name[] = "/tmp/lumaxo_test_log_XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  path_ = name;
  SetLogFile(path_);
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
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

fs::path BuiltLumaxod() { return fs::path(LUMAXO_BIN_DIR) / "lumaxod"; }

LumaxodProcess::LumaxodProcess(fs::path folder, const fs::path& binary)
    : folder_(std::move(folder)) {
  std::error_code error;
  fs::create_directories(folder_, error);
  fs::copy_file(binary, folder_ / "lumaxod", fs::copy_options::overwrite_existing, error);
}

LumaxodProcess::~LumaxodProcess() {
  if (pid_ > 0) Stop(SIGKILL);
}

bool LumaxodProcess::Put(const std::string& relative, const std::string& text) const {
  return WriteFile(folder_ / relative, text);
}

bool LumaxodProcess::Start(const std::vector<std::string>& args, const fs::path& working_dir) {
  const std::string binary = (folder_ / "lumaxod").string();
  const std::string directory = working_dir.string();
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  pid_ = pid;
  return true;
}

namespace {

int ExitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int LumaxodProcess::Stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  const pid_t got = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return got > 0 ? ExitStatus(status) : -1;
}

int LumaxodProcess::WaitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  int result = -1;
  WaitFor(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        result = ExitStatus(status);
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
  for (const auto& entry : fs::directory_iterator(logs, error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const fs::path& file : files) text += ReadFile(file);
  return text;
}

bool LumaxodProcess::WaitForLog(const std::string& text, size_t from,
                                std::chrono::milliseconds limit,
                                std::chrono::milliseconds step) const {
  return WaitFor(
      [&] {
        const std::string log = Log();
        return log.size() > from && log.find(text, from) != std::string::npos;
      },
      limit, step);
}

}  // namespace lumaxo::test_support
