// What a listener hands each association it accepts: the settings of the
// service's last start or reload and the collaborators the association reports
// to. The listener's owner hands them at the start and again on each reload;
// an association keeps the ones it was started with to its end.
#ifndef LUMAXO_SCP_ASSOCIATIONSETTINGS_H_
#define LUMAXO_SCP_ASSOCIATIONSETTINGS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/ServiceState.h"
#include "output/JobHistory.h"

namespace lumaxo {

struct AssociationSettings {
  // Folders, configuration, rules and paper table: a read-only snapshot (the
  // pointed-to objects are shared and immutable).
  ServiceState state;
  // The job history films and refused or lost associations are recorded in;
  // null: none is kept.
  std::shared_ptr<JobHistory> history;
  // Told of a peer refused by the access lists or a failed TLS handshake
  // (the audit trail): its address, calling and called AE title, and why.
  // Null: nobody is.
  std::function<void(const std::string& peer_address, const std::string& calling_ae,
                     const std::string& called_ae, const std::string& reason)>
      node_refused;
  // The read time-out of the connection.
  uint32_t read_timeout_seconds = 120;
  // How long an association waits at most, once ended, for its peer to close
  // first, before its last log lines.
  std::chrono::milliseconds end_wait{5000};
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_ASSOCIATIONSETTINGS_H_
