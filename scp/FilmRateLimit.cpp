#include "scp/FilmRateLimit.h"

namespace lumaxo {
namespace {

constexpr size_t kSweepAbove = 1024;

}  // namespace

FilmRateLimit::Decision FilmRateLimit::Admit(const std::string& calling_ae, size_t films, int max,
                                             Clock::time_point now) {
  Decision decision;
  if (max <= 0) return decision;
  std::lock_guard<std::mutex> lock(mutex_);
  if (titles_.size() > kSweepAbove) {
    // Titles seen once and not since must not pile up: those whose films are
    // all older than an hour go (an episode under way is kept).
    std::erase_if(titles_, [now](const auto& entry) {
      const TitleFilms& films = entry.second;
      return films.refused == 0 &&
             (films.times.empty() || now - films.times.back() >= std::chrono::hours(1));
    });
  }
  TitleFilms& title = titles_[calling_ae];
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
  if (title.times.empty()) titles_.erase(calling_ae);
  return decision;
}

}  // namespace lumaxo
