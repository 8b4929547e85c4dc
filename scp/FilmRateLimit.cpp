#include "scp/FilmRateLimit.h"

#include <deque>
#include <map>
#include <mutex>

namespace lumaxo {
namespace {

struct TitleFilms {
  std::deque<FilmRateLimit::Clock::time_point> times;  // oldest first, within the hour
  long refused = 0;                                    // prints refused in this episode
};

constexpr size_t kSweepAbove = 1024;

std::mutex g_lock;
std::map<std::string, TitleFilms> g_titles;

}  // namespace

FilmRateLimit::Decision FilmRateLimit::Admit(const std::string& calling_ae, size_t films, int max,
                                             Clock::time_point now) {
  Decision decision;
  if (max <= 0) return decision;
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_titles.size() > kSweepAbove) {
    // Titles seen once and not since must not pile up: those whose films are
    // all older than an hour go (an episode under way is kept).
    std::erase_if(g_titles, [now](const auto& entry) {
      const TitleFilms& films = entry.second;
      return films.refused == 0 &&
             (films.times.empty() || now - films.times.back() >= std::chrono::hours(1));
    });
  }
  TitleFilms& title = g_titles[calling_ae];
  while (!title.times.empty() && now - title.times.front() >= std::chrono::hours(1)) {
    title.times.pop_front();
  }
  decision.in_last_hour = title.times.size();
  if (title.times.size() + films > static_cast<size_t>(max)) {
    decision.admitted = false;
    decision.episode_starts = title.refused++ == 0;
    return decision;
  }
  decision.refused_before = title.refused;
  title.refused = 0;
  title.times.insert(title.times.end(), films, now);
  if (title.times.empty()) g_titles.erase(calling_ae);
  return decision;
}

void FilmRateLimit::ResetForTesting() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_titles.clear();
}

}  // namespace lumaxo
