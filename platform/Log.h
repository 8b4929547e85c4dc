// The daily log shared by every thread of a program.
//
// Lines are "hh:nn:ss, " + message + "\n" in local time. The file stays open
// between lines and is opened again once its name no longer leads to it (looked
// up at most once a second, see SetLogFileCheckInterval), so operators may read,
// copy or delete it at any time, and lines are still written when the process
// has no descriptor left.
// Filtering by level is done by callers: `if (LogAt(1)) WriteLog(...)`.
// All functions are thread-safe.
#ifndef LUMAXO_PLATFORM_LOG_H_
#define LUMAXO_PLATFORM_LOG_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumaxo {

// Makes `path` the file that later lines go to. An empty path keeps the current one.
void SetLogFile(const std::string& path);

// How often a line looks up the file's name to see that it still leads to the
// open file (default a second; 0: every line). Lines written between a move or
// removal and the next look-up still go to the open file. The next line looks
// up the name at once after this call, and after SetLogFile.
void SetLogFileCheckInterval(std::chrono::milliseconds interval);

// The file lines currently go to; empty when none is set.
std::string LogFile();

// Forgets the file name; lines written afterwards are dropped.
void CloseLog();

// Also writes every later line to standard error (on) or not (off, the
// default): for command-line runs whose caller reads the lines there. While on,
// the console of SetLogConsole gets nothing (the lines are there already).
void SetLogToStderr(bool on);

// Appends one line; a CR or LF inside `message` is written as ".". A line that
// cannot be written is dropped silently (see SetLogLimits for lines dropped by
// the log's bounds). With a console set, a message that
// starts with "ERROR" or "WARNING" also goes there (see SetLogConsole).
void WriteLog(const std::string& message);

// Like WriteLog, and the message goes to the console whatever its kind: for the
// lines that mark the service's life (starting, listening, finishing).
void WriteLifecycleLog(const std::string& message);

// Mirrors the lines an operator must see to the descriptor `fd` (the service
// gives standard error, which systemd passes to its journal), one write per
// line, without the time (the journal adds its own). When `fd` is the journal's
// stream (JOURNAL_STREAM names it), each line starts with its syslog priority
// ("<3>" errors, "<4>" warnings, "<6>" the rest). -1 (the default) mirrors nothing.
void SetLogConsole(int fd);

// Bounds the log file: once it holds `max_file_bytes`, or its file system has
// less than `min_free_bytes` free, later lines are dropped and counted (0: no
// such bound). Suspending writes one WARNING line to the file and to the
// console (standard error when none is set); resuming (a new file name, the
// file removed, or free space again) writes one line with the count dropped.
// Lines to the console are not bounded here. Both bounds are off until set.
void SetLogLimits(uint64_t max_file_bytes, uint64_t min_free_bytes);

// Lines dropped by the bounds of SetLogLimits since the process started.
uint64_t LogLinesDropped();

// Appends a hex and character dump of `count` bytes (at most the first 256 shown),
// marked as sent (">>") or received ("<<").
void DumpBytes(const uint8_t* bytes, size_t count, bool sent);

// Resident memory of this process in bytes / 1000000; 0 when unknown.
long UsedMemoryMB();

// The process-wide log level (a copy of the configuration's LogLevel).
int LogLevel();
void SetLogLevel(int level);

// True when a message of `level` is to be written (log level > level - 1).
// Negative log levels behave like 0.
inline bool LogAt(int level) { return (LogLevel() < 0 ? 0 : LogLevel()) > level - 1; }

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_LOG_H_
