#include <gtest/gtest.h>

#include <chrono>

#include "scp/FilmRateLimit.h"

namespace lumaxo {
namespace {

using namespace std::chrono_literals;

// One calling AE title's hour is a sliding window: films older than an hour
// no longer count, a refusal starts an episode once, and the first admitted
// print after it says how many were refused.
TEST(FilmRateLimitTest, EachTitleHasItsOwnSlidingHour) {
  FilmRateLimit limit;
  const auto start = FilmRateLimit::Clock::now();
  struct Step {
    const char* title;
    size_t films;
    std::chrono::minutes at;
    bool admitted;
    bool episode_starts;
    long refused_before;
    size_t in_last_hour;
  };
  const Step steps[] = {
      {"CT01", 1, 0min, true, false, 0, 0},   {"CT01", 2, 10min, true, false, 0, 1},
      {"CT01", 1, 20min, false, true, 0, 3},   // the fourth within the hour
      {"CT01", 1, 30min, false, false, 0, 3},  // the same episode: no second line
      {"MR02", 1, 30min, true, false, 0, 0},   // another title has its own count
      {"CT01", 1, 60min, true, false, 2, 2},   // the film at 0 left the hour
      {"CT01", 5, 200min, false, true, 0, 0},  // more than an hour's worth at once
      {"CT01", 3, 201min, true, false, 1, 0},
  };
  for (const Step& step : steps) {
    const FilmRateLimit::Decision decision =
        limit.Admit(step.title, step.films, 3, start + step.at);
    EXPECT_EQ(decision.admitted, step.admitted) << step.title << " at " << step.at.count();
    EXPECT_EQ(decision.episode_starts, step.episode_starts) << step.at.count();
    EXPECT_EQ(decision.refused_before, step.refused_before) << step.at.count();
    EXPECT_EQ(decision.in_last_hour, step.in_last_hour) << step.at.count();
  }
  // Without a cap everything passes and nothing is counted.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limit.Admit("CT01", 100, 0, start).admitted);
}

}  // namespace
}  // namespace lumaxo
