#include "platform/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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
  uint64_t size = 0;  // bytes in the file: found at opening, then counted
  // When the name is next looked up to see that it still leads to the open
  // file: a stat per line cost more than the line's own write.
  std::chrono::steady_clock::time_point next_check{};
  std::chrono::milliseconds check_interval{1000};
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
  const auto now = std::chrono::steady_clock::now();
  if (log.fd >= 0 && log.name == name) {
    if (now < log.next_check) return log.fd;
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && info.st_dev == log.device && info.st_ino == log.inode) {
      log.next_check = now + log.check_interval;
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
  log.size = static_cast<uint64_t>(opened.st_size);
  log.next_check = now + log.check_interval;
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

// The bounds of the log file (guarded by LogMutex): a peer that makes the
// service log must not fill its disk.
struct LogBounds {
  uint64_t max_file_bytes = 0;  // 0: none
  uint64_t min_free_bytes = 0;  // 0: none
  bool low_space = false;       // as last checked
  std::chrono::steady_clock::time_point next_check{};
  bool suspended = false;
  uint64_t dropped = 0;            // since the process started
  uint64_t dropped_suspended = 0;  // since the current suspension
};

LogBounds& Bounds() {
  static LogBounds bounds;
  return bounds;
}

std::string StampedLine(const std::string& message) {
  return FormatLocalTime(LocalNow(), "hh:nn:ss, ") + message + "\n";
}

// Where an operator learns that the log is suspended: the console, or
// standard error when there is none. Caller holds LogMutex.
void TellOperator(const std::string& message) {
  if (g_log_to_stderr.load(std::memory_order_relaxed) || LogConsole().fd < 0) {
    const std::string line = StampedLine(message);
    std::fwrite(line.data(), 1, line.size(), stderr);
  } else {
    WriteConsole(message);
  }
}

// Whole megabytes as "N MB", other sizes in bytes.
std::string SizeText(uint64_t bytes) {
  return bytes % 1000000 == 0 ? std::to_string(bytes / 1000000) + " MB"
                              : std::to_string(bytes) + " bytes";
}

void WriteCounted(int fd, const std::string& text) {
  WriteAll(fd, text);
  CurrentLog().size += text.size();
}

// Whether `bytes` more may go to the log file `fd`; suspends or resumes
// logging (one line each) as the bounds say. Caller holds LogMutex.
bool LogHasRoom(int fd, size_t bytes) {
  LogBounds& bounds = Bounds();
  if (bounds.max_file_bytes == 0 && bounds.min_free_bytes == 0 && !bounds.suspended) return true;
  OpenLog& log = CurrentLog();
  const auto now = std::chrono::steady_clock::now();
  if (now >= bounds.next_check) {
    // Once a second: other processes may write the file too, and free space
    // changes with everything else on the disk.
    bounds.next_check = now + std::chrono::seconds(1);
    struct stat info {};
    if (::fstat(fd, &info) == 0) log.size = static_cast<uint64_t>(info.st_size);
    struct statvfs space {};
    bounds.low_space =
        bounds.min_free_bytes > 0 && ::fstatvfs(fd, &space) == 0 &&
        static_cast<uint64_t>(space.f_bavail) * space.f_frsize < bounds.min_free_bytes;
  }
  const bool full = bounds.max_file_bytes > 0 && log.size + bytes > bounds.max_file_bytes;
  if (!full && !bounds.low_space) {
    if (bounds.suspended) {
      bounds.suspended = false;
      const std::string message = "INFO, Log: logging resumed, " +
                                  std::to_string(bounds.dropped_suspended) +
                                  " lines dropped while it was suspended";
      WriteCounted(fd, StampedLine(message));
      TellOperator(message);
    }
    return true;
  }
  if (!bounds.suspended) {
    bounds.suspended = true;
    bounds.dropped_suspended = 0;
    const std::string message =
        full ? "WARNING, Log: logging suspended, the log file " + log.name +
                   " reached its bound of " + SizeText(bounds.max_file_bytes) +
                   "; later lines are dropped and counted until the next day's file"
             : "WARNING, Log: logging suspended, less than " + SizeText(bounds.min_free_bytes) +
                   " free on the file system of " + log.name +
                   "; later lines are dropped and counted until there is space again";
    WriteCounted(fd, StampedLine(message));
    TellOperator(message);
  }
  ++bounds.dropped;
  ++bounds.dropped_suspended;
  return false;
}

// Appends `text` to the log file within its bounds. Caller holds LogMutex.
void WriteToLogFile(const std::string& text) {
  const int fd = LogDescriptor();
  if (fd < 0 || !LogHasRoom(fd, text.size())) return;
  WriteCounted(fd, text);
}

void WriteLine(const std::string& message, bool to_console) {
  std::string line = FormatLocalTime(LocalNow(), "hh:nn:ss, ");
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
  WriteToLogFile(line);
}

}  // namespace

void SetLogFile(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(LogMutex());
  LogFileName() = path;
  CurrentLog().next_check = {};  // the same name again may be a new file already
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

void SetLogFileCheckInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(LogMutex());
  CurrentLog().check_interval = interval;
  CurrentLog().next_check = {};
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

void SetLogLimits(uint64_t max_file_bytes, uint64_t min_free_bytes) {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogBounds& bounds = Bounds();
  bounds.max_file_bytes = max_file_bytes;
  bounds.min_free_bytes = min_free_bytes;
  bounds.low_space = false;
  bounds.next_check = {};  // the next line checks at once
}

uint64_t LogLinesDropped() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return Bounds().dropped;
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
  WriteToLogFile(text);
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
