/*
 * Checks that WriteLog from several threads never interleaves bytes within a line. Six threads
 * each write 300 lines filled with their own letter and now and then set the log name again while
 * the others write. After joining the threads and closing the log, every line must have full
 * length and a single letter, and each letter must appear exactly 300 times.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

TEST(LogThreadsTest, LinesFromManyThreadsStayWhole) {
  const test_support::TempFolder temp("lumaxo_logthreads_");
  const std::string path = (temp.Path() / "log.txt").string();
  SetLogFile(path);
  constexpr int kThreads = 6;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string body(100, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        WriteLog("INFO, " + body);
        if (i % 50 == 0) SetLogFile(LogFile());  // name replaced while others write
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  CloseLog();

  std::istringstream in(test_support::ReadFile(path));
  std::string line;
  std::map<char, int> counts;
  while (std::getline(in, line)) {
    // Each line is 10 bytes of "hh:nn:ss, ", then 6 bytes of "INFO, ", then the 100-byte body.
    ASSERT_EQ(line.size(), 10u + 6u + 100u) << line;
    const std::string body = line.substr(16);
    EXPECT_EQ(body, std::string(100, body[0]));
    ++counts[body[0]];
  }
  ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads));
  for (const auto& [c, n] : counts) EXPECT_EQ(n, kLines) << c;
}

TEST(LogThreadsTest, UsedMemoryIsTheResidentSize) {
  // A running test binary has at least a megabyte resident.
  EXPECT_GT(UsedMemoryMB(), 0);
  // The upper bound only catches a value reported in the wrong unit.
  EXPECT_LT(UsedMemoryMB(), 100000);
}

}  // namespace
}  // namespace lumaxo
