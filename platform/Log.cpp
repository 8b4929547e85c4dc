#include "platform/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/LocalTime.h"
#include "platform/WholeFile.h"

namespace lumaxo {
namespace {

// One lock covers the name, lines and dumps so that a name change or a dump
// never interleaves with a line being written.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& LogFileName() {
  static std::string name;
  return name;
}

std::atomic<int> g_log_level{0};
std::atomic<bool> g_log_to_stderr{false};

// The log file kept open between lines (guarded by LogMutex): a line must still
// be written when the process has no descriptor left, and an open and close per
// line costs more than checking that the name still leads to the same file.
struct OpenLog {
  int fd = -1;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

OpenLog& CurrentLog() {
  static OpenLog log;
  return log;
}

void CloseOpenLog() {
  OpenLog& log = CurrentLog();
  if (log.fd >= 0) ::close(log.fd);
  log.fd = -1;
  log.name.clear();
}

// The descriptor of the current log file, opened again when the name changed or
// the file was removed or replaced; -1 when none can be had. Caller holds LogMutex.
int LogDescriptor() {
  OpenLog& log = CurrentLog();
  const std::string& name = LogFileName();
  if (name.empty()) {
    CloseOpenLog();
    return -1;
  }
  if (log.fd >= 0 && log.name == name) {
    struct stat now {};
    if (::stat(name.c_str(), &now) == 0 && now.st_dev == log.device && now.st_ino == log.inode) {
      return log.fd;
    }
  }
  CloseOpenLog();
  const int fd = OpenForAppending(name);
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    ::close(fd);
    return -1;
  }
  log.fd = fd;
  log.name = name;
  log.device = opened.st_dev;
  log.inode = opened.st_ino;
  return fd;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

struct Console {
  int fd = -1;
  bool journal = false;  // fd is the journal's stream: lines carry their priority
};

Console& LogConsole() {
  static Console console;
  return console;
}

// JOURNAL_STREAM is "device:inode" of the stream systemd connected, when it did.
bool IsJournalStream(int fd) {
  const char* env = std::getenv("JOURNAL_STREAM");
  struct stat info;
  if (env == nullptr || ::fstat(fd, &info) != 0) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(env, "%llu:%llu", &device, &inode) != 2) return false;
  return device == static_cast<unsigned long long>(info.st_dev) &&
         inode == static_cast<unsigned long long>(info.st_ino);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Control bytes inside a message become "." so that one call is one line and
// a peer's text (an AE title with an escape sequence, say) cannot move the
// cursor, clear the screen or recolour a terminal that shows the log.
void MaskControlBytes(std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) text[i] = '.';
  }
}

// The message alone (the journal adds the time), with its priority for the
// journal. Caller holds LogMutex.
void WriteConsole(const std::string& message) {
  const Console& console = LogConsole();
  if (console.fd < 0) return;
  std::string line;
  if (console.journal) {
    line = StartsWith(message, "ERROR") ? "<3>" : StartsWith(message, "WARNING") ? "<4>" : "<6>";
  }
  const size_t from = line.size();
  line += message;
  MaskControlBytes(line, from);
  line += '\n';
  WriteAll(console.fd, line);
}

void WriteLine(const std::string& message, bool to_console) {
  const std::tm local = LocalNow();
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d, ", local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += message;
  // Messages carry peer texts (AE titles, UIDs): a line break inside one must not
  // start a line of its own that looks like ours, nor an escape reach a terminal.
  MaskControlBytes(line, sizeof("hh:nn:ss, ") - 1);
  line += '\n';

  std::lock_guard<std::mutex> lock(LogMutex());
  if (g_log_to_stderr.load(std::memory_order_relaxed)) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  } else if (to_console || StartsWith(message, "ERROR") || StartsWith(message, "WARNING")) {
    WriteConsole(message);
  }
  const int fd = LogDescriptor();
  if (fd >= 0) WriteAll(fd, line);
}

}  // namespace

void SetLogFile(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(LogMutex());
  LogFileName() = path;
}

std::string LogFile() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return LogFileName();
}

void CloseLog() {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogFileName().clear();
  CloseOpenLog();
}

void SetLogToStderr(bool on) { g_log_to_stderr.store(on, std::memory_order_relaxed); }

void WriteLog(const std::string& message) { WriteLine(message, false); }

void WriteLifecycleLog(const std::string& message) { WriteLine(message, true); }

void SetLogConsole(int fd) {
  const bool journal = fd >= 0 && IsJournalStream(fd);
  std::lock_guard<std::mutex> lock(LogMutex());
  LogConsole().fd = fd;
  LogConsole().journal = journal;
}

void DumpBytes(const uint8_t* bytes, size_t count, bool sent) {
  std::string text;
  char piece[32];
  std::snprintf(piece, sizeof piece, sent ? "%6d >> " : "%6d << ", static_cast<int>(count));
  text += piece;
  const size_t shown = count > 256 ? 256 : count;
  const bool more = count >= 256;
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(piece, sizeof piece, "%02X ", bytes[i]);
    text += piece;
  }
  if (more) text += " [MORE DATA...]";
  text += "\r\n";
  for (size_t i = 0; i < shown; ++i) {
    const uint8_t b = bytes[i];
    text += static_cast<char>(b >= 32 && b <= 122 ? b : '.');
  }
  if (more) text += " [MORE DATA...]";
  text += "\r\n\r\n";
  std::lock_guard<std::mutex> lock(LogMutex());
  const int fd = LogDescriptor();
  if (fd >= 0) WriteAll(fd, text);
}

long UsedMemoryMB() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0;
  long pages_resident = 0;
  if (!(statm >> pages_total >> pages_resident)) return 0;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return 0;
  return static_cast<long>(static_cast<long long>(pages_resident) * page_size / 1000000);
}

int LogLevel() { return g_log_level.load(std::memory_order_relaxed); }

void SetLogLevel(int level) { g_log_level.store(level, std::memory_order_relaxed); }

}  // namespace lumaxo
