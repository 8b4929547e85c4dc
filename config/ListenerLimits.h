// What the listeners bound, taken from the configuration just read: handed to
// a listener when it starts and again on every reload, so that a changed limit
// is in force for the associations that follow (those in progress keep going).
// The limits are process-wide: the plain and the TLS listener share them.
#ifndef LUMAXO_CONFIG_LISTENERLIMITS_H_
#define LUMAXO_CONFIG_LISTENERLIMITS_H_

#include <cstddef>

#include "config/PrintConfiguration.h"

namespace lumaxo {

struct ListenerLimits {
  // Associations served at once; 0: derived from the descriptor limit. Beyond
  // it a request is rejected (transient); beyond it plus a few spare threads a
  // connection is closed unread.
  int max_associations = 0;
  // Bytes that received messages and image pixels of all associations may hold
  // together; 0: a quarter of the physical memory.
  size_t memory_budget_bytes = 0;
  // Associations from one peer address served at once; 0: the default (16).
  // Beyond it a request is rejected (transient); an address with twice as many
  // connections open has the next one closed unread.
  int max_per_address = 0;

  // The limits `config` sets (MaxAssociations, MemoryBudgetMB,
  // MaxAssociationsPerAddress); a value of 0 or less keeps its default.
  static ListenerLimits From(const PrintConfiguration& config) {
    ListenerLimits limits;
    limits.max_associations = config.MaxAssociations > 0 ? config.MaxAssociations : 0;
    limits.memory_budget_bytes =
        config.MemoryBudgetMB > 0 ? static_cast<size_t>(config.MemoryBudgetMB) << 20 : 0;
    limits.max_per_address =
        config.MaxAssociationsPerAddress > 0 ? config.MaxAssociationsPerAddress : 0;
    return limits;
  }

  bool operator==(const ListenerLimits&) const = default;
};

}  // namespace lumaxo

#endif  // LUMAXO_CONFIG_LISTENERLIMITS_H_
