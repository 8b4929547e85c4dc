// Films per calling AE title per hour (MaxFilmsPerHour), over all associations
// that share it (the service's Admission owns one): one modality, or a peer
// calling itself by its title, cannot print without end. Each title keeps the
// times of its films of the last hour; a title with none left is forgotten.
// Thread-safe.
#ifndef LUMAXO_SCP_FILMRATELIMIT_H_
#define LUMAXO_SCP_FILMRATELIMIT_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace lumaxo {

class FilmRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  struct Decision {
    bool admitted = true;
    // Refused, and the first refusal of `calling_ae` since its films were last
    // admitted: the one moment to log the episode.
    bool episode_starts = false;
    // Admitted after an episode: how many prints were refused in it (else 0).
    long refused_before = 0;
    // Films of the calling AE title in the hour before `now`, this one not
    // counted.
    size_t in_last_hour = 0;
  };

  // Whether `films` more films from `calling_ae` at `now` stay within `max`
  // per hour (`max` 0 or less: always). Admitted films are counted.
  Decision Admit(const std::string& calling_ae, size_t films, int max, Clock::time_point now);

 private:
  struct TitleFilms {
    std::deque<Clock::time_point> times;  // oldest first, within the hour
    long refused = 0;                     // prints refused in this episode
  };

  std::mutex mutex_;
  std::map<std::string, TitleFilms> titles_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_FILMRATELIMIT_H_
