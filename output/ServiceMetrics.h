// What the service has done since it started, for the web console's /metrics:
// films by rule and outcome with how long each took, associations accepted
// and refused. Process-wide; counted by the association threads, read by the
// console. All functions are thread-safe.
#ifndef LUMAXO_OUTPUT_SERVICEMETRICS_H_
#define LUMAXO_OUTPUT_SERVICEMETRICS_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace lumaxo {

struct ServiceMetricsSnapshot {
  // (rule AE title, outcome "printed" or "failed") -> films.
  std::map<std::pair<std::string, std::string>, uint64_t> films;
  uint64_t associations_accepted = 0;
  uint64_t associations_refused = 0;
  // Print latency: films whose FilmBox::Print took at most kLatencyBounds[i]
  // seconds (cumulative, as a Prometheus histogram counts), their count and sum.
  static constexpr std::array<double, 8> kLatencyBounds = {0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
  std::array<uint64_t, kLatencyBounds.size()> latency_buckets{};
  uint64_t latency_count = 0;
  double latency_sum = 0;
};

// Counts one film of rule `rule`: printed when `status` is 0, else failed;
// `seconds` is how long it took to print (negative: not known, not counted in
// the latency).
void CountFilm(const std::string& rule, uint16_t status, double seconds);
// Counts one association accepted or refused.
void CountAssociation(bool accepted);
// The counts so far.
ServiceMetricsSnapshot ServiceMetrics();

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_SERVICEMETRICS_H_
