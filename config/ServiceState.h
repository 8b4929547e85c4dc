// The print service's process-wide state: folders, configuration, film-to-paper
// table and rule list, set by the service start, reload and stop and read by
// every thread.
//
// The loaded objects are immutable and shared: a reader takes a snapshot with
// GetServiceState() and keeps the pointers it needs for as long as it needs
// them, so a reload or stop that replaces the rule list never frees rules that
// an association thread is still reading. Edits to the files take effect at the
// next start or reload (SIGHUP), for the associations that begin after it. All
// functions are thread-safe.
#ifndef LUMAXO_CONFIG_SERVICESTATE_H_
#define LUMAXO_CONFIG_SERVICESTATE_H_

#include <memory>
#include <string>

#include "config/FilmPaperTable.h"
#include "config/PrintConfiguration.h"
#include "config/PrintingRule.h"

namespace lumaxo {

struct ServiceState {
  std::string ServiceFolder;  // folder of the service executable, ends with "/"
  std::string LogsFolder;     // ServiceFolder + "logs/"
  // Null before the first successful start. Kept after a stop.
  std::shared_ptr<const PrintConfiguration> Configuration;
  std::shared_ptr<const FilmPaperTable> PaperTable;
  // Null before a successful start and after a stop: treat null as no rules.
  std::shared_ptr<const PrintingRuleList> Rules;
};

// A copy of the current state (the pointed-to objects are shared, not copied).
ServiceState GetServiceState();

// The configuration of `state`, or the defaults before the first start; valid
// while `state` is.
const PrintConfiguration& ConfigurationOf(const ServiceState& state);

// Replaces the state. Called by the service start, reload and stop only.
void SetServiceState(ServiceState state);

}  // namespace lumaxo

#endif  // LUMAXO_CONFIG_SERVICESTATE_H_
