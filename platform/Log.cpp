#include "platform/Log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/LocalTime.h"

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
}

void SetLogToStderr(bool on) { g_log_to_stderr.store(on, std::memory_order_relaxed); }

void WriteLog(const std::string& message) {
  const std::tm local = LocalNow();
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d, ", local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += message;
  // Messages carry peer texts (AE titles, UIDs): a line break inside one must not
  // start a line of its own that looks like ours.
  for (size_t i = sizeof("hh:nn:ss, ") - 1; i < line.size(); ++i) {
    if (line[i] == '\n' || line[i] == '\r') line[i] = '.';
  }
  line += '\n';

  std::lock_guard<std::mutex> lock(LogMutex());
  if (g_log_to_stderr.load(std::memory_order_relaxed)) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (LogFileName().empty()) return;
  FILE* file = std::fopen(LogFileName().c_str(), "ab");
  if (file == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

void DumpBytes(const uint8_t* bytes, size_t count, bool sent) {
  std::lock_guard<std::mutex> lock(LogMutex());
  if (LogFileName().empty()) return;
  FILE* file = std::fopen(LogFileName().c_str(), "ab");
  if (file == nullptr) return;
  std::fprintf(file, sent ? "%6d >> " : "%6d << ", static_cast<int>(count));
  const size_t shown = count > 256 ? 256 : count;
  const bool more = count >= 256;
  for (size_t i = 0; i < shown; ++i) std::fprintf(file, "%02X ", bytes[i]);
  if (more) std::fputs(" [MORE DATA...]", file);
  std::fputs("\r\n", file);
  for (size_t i = 0; i < shown; ++i) {
    const uint8_t b = bytes[i];
    std::fputc(b >= 32 && b <= 122 ? b : '.', file);
  }
  if (more) std::fputs(" [MORE DATA...]", file);
  std::fputs("\r\n\r\n", file);
  std::fclose(file);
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
