// Whether the DICOM destinations films are sent to (the PACS, the film
// printer) answer a C-ECHO, for the web console's state page. A page must not
// wait on a peer that is down, and many pages must not make many echoes: the
// page is given the last answer at once, and an answer older than the monitor's
// freshness asks the monitor's own thread for a new echo, one at a time.
#ifndef LUMAXO_SERVICE_PEERECHOMONITOR_H_
#define LUMAXO_SERVICE_PEERECHOMONITOR_H_

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/PrintConfiguration.h"
#include "config/PrintingRule.h"

namespace lumaxo {

// A destination to echo, as the settings name it.
struct EchoTarget {
  std::string role;  // "PACS" or "film printer"
  std::string aet;
  std::string host;
  std::string port;
  bool tls = false;  // the association is DICOM TLS

  // Tells destinations apart: a changed setting is a new destination.
  std::string Key() const;
};

// The destinations a film of `rules` may be sent to under `config`: the PACS
// when a rule (or [OUTPUTS]) names "PACS", the film printer when one names
// "DICOMPRINT"; each once, the PACS first.
std::vector<EchoTarget> EchoTargetsOf(const PrintingRuleList& rules,
                                      const PrintConfiguration& config);

// What a destination last answered.
struct EchoAnswer {
  EchoTarget target;
  bool checked = false;   // false: no echo has ended yet
  bool answered = false;  // a C-ECHO response with status 0
  std::string answer;     // what the peer answered, in words (see net/EchoSCU.h)
  std::time_t at = 0;     // when that echo ended
  bool checking = false;  // an echo is under way now
};

class PeerEchoMonitor {
 public:
  // One echo of `target`: true when it answered with status 0, `*answer` in
  // words. May block for its own time-out; called on the monitor's thread.
  using EchoCall = std::function<bool(const EchoTarget& target, std::string* answer)>;

  // Echoes with `echo`; an answer younger than `fresh_for` is not asked again.
  PeerEchoMonitor(EchoCall echo, std::chrono::seconds fresh_for);
  // Waits for the echo under way, if any (at most its time-out).
  ~PeerEchoMonitor();
  PeerEchoMonitor(const PeerEchoMonitor&) = delete;
  PeerEchoMonitor& operator=(const PeerEchoMonitor&) = delete;

  // The last answer of each of `targets`, in their order, without waiting;
  // each one not yet asked or older than the freshness is queued for an echo
  // (once, however often it is asked for). Thread-safe.
  std::vector<EchoAnswer> Answers(const std::vector<EchoTarget>& targets);

 private:
  void Run();

  const EchoCall echo_;
  const std::chrono::seconds fresh_for_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  struct Entry {
    EchoAnswer answer;
    std::chrono::steady_clock::time_point when{};
    bool queued = false;
  };
  std::map<std::string, Entry> entries_;  // by EchoTarget::Key()
  std::vector<EchoTarget> queue_;
  std::thread thread_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_PEERECHOMONITOR_H_
