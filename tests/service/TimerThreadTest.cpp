#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/Log.h"
#include "service/DailyLog.h"
#include "service/TimerThread.h"

namespace lumaxo {
namespace {

using namespace std::chrono_literals;

std::tm Day(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

bool WaitForLogFile(const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (LogFile() == name) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(DailyLogTest, FileNameIsDateAndSuffix) {
  EXPECT_EQ(DailyLogFileName("/x/logs/", Day(2024, 1, 31, 14, 3)),
            "/x/logs/20240131_printserver.txt");
}

TEST(TimerThreadTest, SwitchesLogFileWhenTheDayChanges) {
  // Started at 23:55 on the 31st; the clock passes midnight while it runs.
  std::atomic<int> calls{0};
  std::atomic<bool> after_midnight{false};
  auto clock = [&] {
    ++calls;
    return after_midnight ? Day(2024, 2, 1, 0, 5) : Day(2024, 1, 31, 23, 55);
  };
  SetLogFile("/x/logs/20240131_printserver.txt");
  {
    TimerThread timer("/x/logs/", clock, 1ms);
    SetLogFile("/elsewhere.txt");  // the first check sets the day's file again
    timer.Resume();
    ASSERT_TRUE(WaitForLogFile("/x/logs/20240131_printserver.txt"));
    after_midnight = true;
    ASSERT_TRUE(WaitForLogFile("/x/logs/20240201_printserver.txt"));
    // The same day does not set the file again.
    SetLogFile("/kept.txt");
    const int seen = calls;
    while (calls < seen + 2) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(LogFile(), "/kept.txt");
  }
  CloseLog();
}

TEST(TimerThreadTest, ChecksOnlyEverySixtiethTickAndStopsPromptly) {
  std::atomic<int> calls{0};
  auto clock = [&] {
    ++calls;
    return Day(2024, 1, 1, 0, 0);
  };
  TimerThread timer("/x/", clock, 20ms);
  timer.Resume();
  std::this_thread::sleep_for(500ms);  // 25 ticks at most: no check yet
  EXPECT_EQ(calls, 0);

  // Terminating does not wait for the end of the current sleep.
  auto slow = std::make_unique<TimerThread>("/x/", clock, 1h);
  slow->Resume();
  const auto before = std::chrono::steady_clock::now();
  slow->Terminate();
  slow.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

}  // namespace
}  // namespace lumaxo
