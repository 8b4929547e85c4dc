/*
 * Counts connections and admitted associations, in total and per peer address, under one mutex,
 * and decides whether a new one is served. A connection is checked with CheckConnection and
 * recorded with Opened and Closed; an association takes a place with Admit and gives it back with
 * Leave, so each successful Admit needs one Leave. Connections are limited more loosely than
 * associations: twice the per-address share, and the total plus kSpareThreads. Apply replaces the
 * limits and the memory budget and keeps the counts already held.
 */
#include "scp/Admission.h"

#include <sys/resource.h>

#include <algorithm>

#include "platform/MemoryBudget.h"

namespace lumaxo {
namespace {

// Descriptors kept for the service itself (log, films, printing, PACS).
constexpr long kServiceDescriptors = 64;
constexpr int kMaxDefaultAssociations = 2000;

long SoftDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  // An unlimited or oversized soft limit becomes LONG_MAX, which DefaultMaxAssociations then
  // clamps to 2000.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(LONG_MAX)) {
    return LONG_MAX;
  }
  return static_cast<long>(limit.rlim_cur);
}

// Adds `delta` to the count of `address`, forgetting an address left with none.
long Change(std::unordered_map<std::string, long>& counts, const std::string& address, long delta) {
  // operator[] inserts a zero entry for a new address, so it starts at 0; entries reaching 0 or
  // below are erased, so the map holds only addresses with live counts.
  const long count = (counts[address] += delta);
  if (count <= 0) counts.erase(address);
  return count;
}

long CountOf(const std::unordered_map<std::string, long>& counts, const std::string& address) {
  const auto found = counts.find(address);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

int Admission::DefaultMaxAssociations(long descriptors) {
  // The descriptors left after the service's 64 and the spare threads are halved, then clamped to
  // 1..2000, so even a tiny limit allows one association.
  const long usable = (descriptors - kServiceDescriptors - kSpareThreads) / 2;
  return static_cast<int>(std::clamp<long>(usable, 1, kMaxDefaultAssociations));
}

void Admission::Apply(const ListenerLimits& limits) {
  const int max_associations = limits.max_associations > 0
                                   ? limits.max_associations
                                   : DefaultMaxAssociations(SoftDescriptorLimit());
  // The memory budget is set outside the lock; only the two limits below change under it.
  MemoryBudget::SetLimit(limits.memory_budget_bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  max_associations_ = max_associations;
  max_per_address_ = limits.max_per_address > 0 ? limits.max_per_address : kDefaultMaxPerAddress;
}

int Admission::MaxAssociations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_associations_;
}

int Admission::MaxPerAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_per_address_;
}

Admission::Connection Admission::CheckConnection(const std::string& peer_address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Example: with max_per_address_ 4, a connection is still served while one address has 7 open,
  // and refused once it has 8.
  if (CountOf(connections_from_, peer_address) >= 2L * max_per_address_) {
    return Connection::kOverAddressShare;
  }
  if (connections_ >= static_cast<long>(max_associations_) + kSpareThreads) {
    return Connection::kOverThreadMargin;
  }
  return Connection::kServe;
}

void Admission::Opened(const std::string& peer_address) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++connections_;
  Change(connections_from_, peer_address, 1);
}

void Admission::Closed(const std::string& peer_address) {
  std::lock_guard<std::mutex> lock(mutex_);
  --connections_;
  Change(connections_from_, peer_address, -1);
}

long Admission::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

long Admission::ConnectionsFrom(const std::string& peer_address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountOf(connections_from_, peer_address);
}

bool Admission::Admit(const std::string& peer_address, int* count, Refusal* refusal) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The address share is checked first, so a peer at its share gets kAddressShare even when the
  // total is also reached.
  if (CountOf(admitted_from_, peer_address) >= max_per_address_) {
    *refusal = Refusal::kAddressShare;
    return false;
  }
  if (associations_ >= max_associations_) {
    *refusal = Refusal::kTotal;
    return false;
  }
  // Counts change only once both checks pass, so a refusal leaves them untouched.
  Change(admitted_from_, peer_address, 1);
  *count = ++associations_;
  *refusal = Refusal::kNone;
  return true;
}

int Admission::Leave(const std::string& peer_address) {
  std::lock_guard<std::mutex> lock(mutex_);
  Change(admitted_from_, peer_address, -1);
  // Returns the number of associations left after this one.
  return --associations_;
}

int Admission::AssociationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return associations_;
}

}  // namespace lumaxo
