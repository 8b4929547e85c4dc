// The one local-time writer against the C library's strftime, for every
// pattern the service writes (log lines, file names, UIDs, job titles, dates
// inside data sets), and the letters that are not fields left as they stand.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/LocalTime.h"

namespace lumaxo {
namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

std::string Strftime(const std::tm& local, const char* format) {
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

TEST(LocalTimeTest, PatternsWriteWhatStrftimeWrites) {
  const struct {
    const char* pattern;
    const char* strftime;
  } patterns[] = {
      {"hh:nn:ss, ", "%H:%M:%S, "},                  // a log line
      {"yy.mm.dd_hh.nn.ss", "%y.%m.%d_%H.%M.%S"},    // a film file
      {"yyyymmdd-hhnnss", "%Y%m%d-%H%M%S"},          // a set-aside history
      {"yyyymmddhhnnss", "%Y%m%d%H%M%S"},            // a UID
      {"mmddhhnnss", "%m%d%H%M%S"},                  // a CUPS job title
      {"yyyy-mm-dd hh:nn:ss", "%Y-%m-%d %H:%M:%S"},  // the history's listings
      {"yyyymmdd", "%Y%m%d"},
      {"hhnnss", "%H%M%S"},
      {"dd", "%d"},
  };
  const std::tm moments[] = {
      At(2026, 1, 2, 3, 4, 5),      At(1999, 12, 31, 23, 59, 59),
      At(2000, 10, 10, 10, 10, 10), At(2016, 12, 31, 23, 59, 60),  // a leap second
      At(2099, 7, 9, 0, 0, 0),
  };
  for (const auto& p : patterns) {
    for (const std::tm& moment : moments) {
      EXPECT_EQ(FormatLocalTime(moment, p.pattern), Strftime(moment, p.strftime))
          << p.pattern << " at " << Strftime(moment, "%c");
    }
  }
  const std::tm moment = At(2026, 1, 2, 3, 4, 5);
  EXPECT_EQ(DicomDate(moment), "20260102");
  EXPECT_EQ(DicomTime(moment), "030405");
  EXPECT_EQ(DayFileName("/logs/", moment, ".log"), "/logs/20260102.log");
  const std::time_t now = std::time(nullptr);
  EXPECT_EQ(LocalDateTimeText(now), Strftime(LocalTimeAt(now), "%Y-%m-%d %H:%M:%S"));
}

TEST(LocalTimeTest, LettersThatAreNoFieldStandAsWritten) {
  const std::tm moment = At(2026, 1, 2, 3, 4, 5);
  const struct {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"y m d h n s", "y m d h n s"},
      {"yyy", "26y"},
      {"yyyyy", "2026y"},
      {"mmm", "01m"},
      {"S#dd.", "S#02."},
      {"day", "day"},
      {"hhh", "03h"},
      {"x-yy-x", "x-26-x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatLocalTime(moment, c.pattern), c.expected) << c.pattern;
}

}  // namespace
}  // namespace lumaxo
