/*
 * Process-wide counters sit behind one mutex. CountFilm and CountAssociation update them under it,
 * and ServiceMetrics copies the whole snapshot under it, so a copy never catches a film half
 * counted.
 */
#include "output/ServiceMetrics.h"

#include <mutex>

namespace lumaxo {
namespace {

// Never destroyed: association threads may still count during exit.
std::mutex& MetricsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
ServiceMetricsSnapshot& Metrics() {
  static auto* metrics = new ServiceMetricsSnapshot;
  return *metrics;
}

}  // namespace

void CountFilm(const std::string& rule, uint16_t status, double seconds) {
  std::lock_guard<std::mutex> lock(MetricsLock());
  ServiceMetricsSnapshot& metrics = Metrics();
  // Any status other than 0, warnings included, counts as failed.
  ++metrics.films[{rule, status == 0 ? "printed" : "failed"}];
  if (seconds < 0) return;
  // The buckets are cumulative. A time of 0.7 s adds to the 1, 2.5, 5, 10 and 30 bounds, and none
  // below. A time over 30 s adds to no bucket but still goes into the count and the sum.
  for (size_t i = 0; i < metrics.kLatencyBounds.size(); ++i) {
    if (seconds <= metrics.kLatencyBounds[i]) ++metrics.latency_buckets[i];
  }
  ++metrics.latency_count;
  metrics.latency_sum += seconds;
}

void CountAssociation(bool accepted) {
  std::lock_guard<std::mutex> lock(MetricsLock());
  ++(accepted ? Metrics().associations_accepted : Metrics().associations_refused);
}

ServiceMetricsSnapshot ServiceMetrics() {
  std::lock_guard<std::mutex> lock(MetricsLock());
  return Metrics();
}

}  // namespace lumaxo
