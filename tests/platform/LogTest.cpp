#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Log.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using test_support::ReadFile;

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("lumaxo_log_" + std::to_string(::getpid()) + ".txt"))
                .string();
    std::filesystem::remove(path_);
    SetLogFile(path_);
    // These tests move and remove the file between lines.
    SetLogFileCheckInterval(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    SetLogFileCheckInterval(std::chrono::seconds(1));
    CloseLog();
    std::filesystem::remove(path_);
  }
  std::string path_;
};

TEST_F(LogTest, LineIsTimeCommaMessageLineFeed) {
  WriteLog("");
  WriteLog("INFO, x");
  const std::string text = ReadFile(path_);
  ASSERT_EQ(text.size(), 11u + 18u);
  EXPECT_EQ(text.substr(2, 1), ":");
  EXPECT_EQ(text.substr(8, 3), ", \n");
  EXPECT_EQ(text.substr(19), ", INFO, x\n");
}

TEST_F(LogTest, LinesAlsoToStandardErrorWhenAsked) {
  ::testing::internal::CaptureStderr();
  SetLogToStderr(true);
  WriteLog("INFO, both");
  SetLogToStderr(false);
  WriteLog("INFO, file only");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.substr(8), ", INFO, both\n");
  EXPECT_NE(ReadFile(path_).find(err), std::string::npos);
  EXPECT_NE(ReadFile(path_).find(", INFO, file only\n"), std::string::npos);
}

// The file stays open between lines, yet an operator may move or delete it: the
// next line goes to a new file of the same name.
TEST_F(LogTest, RemovedOrMovedFileIsStartedAgain) {
  WriteLog("INFO, first");
  std::filesystem::remove(path_);
  WriteLog("INFO, second");
  EXPECT_NE(ReadFile(path_).find("INFO, second"), std::string::npos);
  std::filesystem::rename(path_, path_ + ".old");
  WriteLog("INFO, third");
  EXPECT_EQ(ReadFile(path_).substr(8), ", INFO, third\n");
  EXPECT_EQ(ReadFile(path_ + ".old").find("third"), std::string::npos);
  std::filesystem::remove(path_ + ".old");
}

// The name is looked up once per interval, not per line: until then lines go
// to the moved file; the next look-up starts a new one.
TEST_F(LogTest, MovedFileIsNoticedAtTheNextLookUp) {
  SetLogFileCheckInterval(std::chrono::hours(1));
  WriteLog("INFO, first");
  std::filesystem::rename(path_, path_ + ".old");
  WriteLog("INFO, second");
  SetLogFileCheckInterval(std::chrono::hours(1));
  WriteLog("INFO, third");
  const std::string old_text = ReadFile(path_ + ".old");
  EXPECT_NE(old_text.find("INFO, second"), std::string::npos) << old_text;
  EXPECT_EQ(ReadFile(path_).substr(8), ", INFO, third\n");
  std::filesystem::remove(path_ + ".old");
  // The same name set again may be a new file: no stale descriptor is kept.
  std::filesystem::remove(path_);
  SetLogFile(path_);
  WriteLog("INFO, fourth");
  EXPECT_EQ(ReadFile(path_).substr(8), ", INFO, fourth\n");
}

TEST_F(LogTest, LineBreaksInAMessageCannotStartALine) {
  WriteLog("INFO, AET = X\r\n12:00:00, ERROR, forged");
  const std::string text = ReadFile(path_);
  EXPECT_EQ(text.substr(8), ", INFO, AET = X..12:00:00, ERROR, forged\n");
}

// A peer's AE title with a terminal escape sequence must not reach a terminal
// that shows the log; bytes above 0x7F (names in UTF-8) stay.
TEST_F(LogTest, ControlBytesInAMessageAreMasked) {
  WriteLog("INFO, Associated with A\x1b[2J\x1b[31mRED\tB\x7f\x01 \xc3\xa9");
  EXPECT_EQ(ReadFile(path_).substr(8), ", INFO, Associated with A.[2J.[31mRED.B.. \xc3\xa9\n");
}

TEST_F(LogTest, DeletedFileIsCreatedAgainAndClosedLogDropsLines) {
  WriteLog("a");
  std::filesystem::remove(path_);
  WriteLog("b");
  EXPECT_NE(ReadFile(path_).find(", b\n"), std::string::npos);
  CloseLog();
  WriteLog("c");
  EXPECT_EQ(ReadFile(path_).find(", c\n"), std::string::npos);
}

TEST_F(LogTest, DumpMarksBlocksOf256BytesOrMore) {
  struct Case {
    size_t count;
    bool more;
  };
  for (const Case& c : {Case{255, false}, Case{256, true}, Case{300, true}}) {
    std::filesystem::remove(path_);
    std::vector<uint8_t> bytes(c.count, 0x41);
    DumpBytes(bytes.data(), bytes.size(), true);
    const std::string text = ReadFile(path_);
    char head[16];
    std::snprintf(head, sizeof head, "%6d >> ", static_cast<int>(c.count));
    EXPECT_EQ(text.rfind(head, 0), 0u) << c.count;
    const size_t pairs = c.count > 256 ? 256 : c.count;
    const std::string hex_line = text.substr(10, text.find("\r\n") - 10);
    EXPECT_EQ(hex_line.size(), pairs * 3 + (c.more ? 15 : 0)) << c.count;
    EXPECT_EQ(text.find("[MORE DATA...]") != std::string::npos, c.more) << c.count;
  }
}

TEST(LogLevelTest, LevelComparesGreaterThanLevelMinusOne) {
  SetLogLevel(-5);
  EXPECT_TRUE(LogAt(0));
  EXPECT_FALSE(LogAt(1));
  SetLogLevel(2);
  EXPECT_TRUE(LogAt(2));
  EXPECT_FALSE(LogAt(3));
  SetLogLevel(0);
}

TEST_F(LogTest, ConsoleGetsErrorsWarningsAndLifecycleLinesOnly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  SetLogConsole(fds[1]);
  WriteLog("INFO, progress");
  WriteLog("ERROR, Couldn't initialize port: 104");
  WriteLog("WARNING, odd rule\nforged");
  WriteLifecycleLog("INFO, Initialize port: 104");
  SetLogConsole(-1);
  WriteLog("ERROR, after");
  ::close(fds[1]);
  std::string console;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) console.append(buffer, got);
  ::close(fds[0]);
  EXPECT_EQ(console,
            "ERROR, Couldn't initialize port: 104\nWARNING, odd rule.forged\n"
            "INFO, Initialize port: 104\n");
  // The day log has every line, the mirrored ones included.
  const std::string text = ReadFile(path_);
  for (const char* message : {"INFO, progress", "ERROR, Couldn't", "INFO, Initialize", "after"}) {
    EXPECT_NE(text.find(message), std::string::npos) << message;
  }
}

// A peer that makes the service log must not fill the disk: past the size
// bound or under the free-space floor, one line says logging is suspended, the
// console hears it, and every later line is dropped and counted until the
// bound no longer holds. Before the bounds, 20,000 lines of 100 bytes made a
// 2.1 MB file; with a 64 kB bound the file stays within the bound plus the one
// suspension line.
TEST_F(LogTest, BoundsSuspendTheFileAndCountTheLinesDropped) {
  struct Case {
    const char* name;
    uint64_t max_file_bytes;
    uint64_t min_free_bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"size", 64000, 0, "reached its bound of 64000 bytes"},
      // No file system has this much free: the floor holds from the first line.
      {"free space", 0, uint64_t{1} << 62, "free on the file system of"},
  };
  const std::string line(90, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    SetLogConsole(fds[1]);
    const uint64_t dropped_before = LogLinesDropped();
    SetLogLimits(c.max_file_bytes, c.min_free_bytes);
    for (int i = 0; i < 20000; ++i) WriteLog("INFO, " + line);
    const std::string text = ReadFile(path_);
    const uint64_t dropped = LogLinesDropped() - dropped_before;
    EXPECT_LE(text.size(), c.max_file_bytes + 400);
    EXPECT_EQ(dropped + CountOf(text, "INFO, " + line), 20000u);
    EXPECT_EQ(CountOf(text, "WARNING, Log: logging suspended"), 1u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;

    // Lifted bounds resume logging with one line that gives the count.
    SetLogLimits(0, 0);
    WriteLog("INFO, after");
    SetLogConsole(-1);
    ::close(fds[1]);
    std::string console;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) console.append(buffer, got);
    ::close(fds[0]);
    const std::string resumed =
        "INFO, Log: logging resumed, " + std::to_string(dropped) + " lines dropped";
    EXPECT_NE(ReadFile(path_).find(resumed), std::string::npos);
    EXPECT_NE(ReadFile(path_).find("INFO, after"), std::string::npos);
    EXPECT_EQ(CountOf(console, "WARNING, Log: logging suspended"), 1u) << console;
    EXPECT_NE(console.find(resumed), std::string::npos) << console;
  }
}

// A new file (the next day's, or the old one removed) starts with room again.
TEST_F(LogTest, ANewFileLiftsTheSizeBound) {
  SetLogLimits(2000, 0);
  for (int i = 0; i < 100; ++i) WriteLog("INFO, " + std::string(60, 'y'));
  EXPECT_LE(ReadFile(path_).size(), 2000u + 400u);
  std::filesystem::remove(path_);
  WriteLog("INFO, next day");
  SetLogLimits(0, 0);
  const std::string text = ReadFile(path_);
  EXPECT_NE(text.find("INFO, Log: logging resumed, "), std::string::npos) << text;
  EXPECT_NE(text.find("INFO, next day"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumaxo
