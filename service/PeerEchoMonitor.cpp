/*
 * Turns the print rules into the list of DICOM peers to echo, and keeps the last C-ECHO result for
 * each peer. Answers runs on the caller's thread. Under the mutex it drops entries for peers no
 * longer listed, queues stale or unchecked ones, and returns copies of the stored answers at once.
 * Run works on the monitor's own thread: it takes queued targets one at a time, calls the echo
 * outside the lock, and writes the result back into the entry keyed by EchoTarget::Key.
 */
#include "service/PeerEchoMonitor.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "output/Outputs.h"

namespace lumaxo {

std::string EchoTarget::Key() const {
  // Every field, TLS included, is part of the key, so any changed setting starts with no answer.
  return role + "|" + aet + "@" + host + ":" + port + (tls ? "|tls" : "");
}

std::vector<EchoTarget> EchoTargetsOf(const PrintingRuleList& rules,
                                      const PrintConfiguration& config) {
  std::set<std::string> named;
  for (const PrintingRule& rule : rules) {
    for (const std::string& output : OutputsOfRule(config, rule.AETitle, rule.Printer)) {
      named.insert(output);
    }
  }
  // In the outputs' own order, so that the console lists them the same way
  // whatever the rules' order.
  std::vector<EchoTarget> targets;
  const std::shared_ptr<const ServiceOutputs> outputs = ServiceOutputs::From(config, "");
  for (const auto& output : outputs->Named()) {
    if (named.count(output->Name()) == 0) continue;
    if (const std::optional<EchoedPeer> peer = output->Peer()) {
      targets.push_back({peer->role, peer->aet, peer->host, peer->port, peer->tls});
    }
  }
  return targets;
}

// thread_ is the last member, so echo_, the mutex and the maps are built before Run starts on the
// new thread.
PeerEchoMonitor::PeerEchoMonitor(EchoCall echo, std::chrono::seconds fresh_for)
    : echo_(std::move(echo)), fresh_for_(fresh_for), thread_([this] { Run(); }) {}

PeerEchoMonitor::~PeerEchoMonitor() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Queued targets that have not yet begun are dropped, because Run returns as soon as it sees
  // stop_.
  thread_.join();
}

std::vector<EchoAnswer> PeerEchoMonitor::Answers(const std::vector<EchoTarget>& targets) {
  std::vector<EchoAnswer> answers;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Destinations the settings no longer name are forgotten.
    for (auto it = entries_.begin(); it != entries_.end();) {
      const bool named = std::any_of(targets.begin(), targets.end(),
                                     [&](const EchoTarget& t) { return t.Key() == it->first; });
      // An entry that is still queued is kept even when no target names it, so its queued flag is
      // not lost while its echo is pending.
      it = named || it->second.queued ? std::next(it) : entries_.erase(it);
    }
    for (const EchoTarget& target : targets) {
      Entry& entry = entries_[target.Key()];
      entry.answer.target = target;
      if (!entry.queued && (!entry.answer.checked || now - entry.when >= fresh_for_)) {
        entry.queued = true;
        queue_.push_back(target);
        queued = true;
      }
      EchoAnswer answer = entry.answer;
      answer.checking = entry.queued;
      answers.push_back(std::move(answer));
    }
  }
  if (queued) wake_.notify_all();
  return answers;
}

void PeerEchoMonitor::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const EchoTarget target = queue_.front();
    queue_.erase(queue_.begin());
    // The echo runs unlocked, so Answers never waits on a peer that is slow or down.
    lock.unlock();
    std::string answer;
    const bool answered = echo_ ? echo_(target, &answer) : false;
    lock.lock();
    Entry& entry = entries_[target.Key()];
    entry.answer.target = target;
    entry.answer.checked = true;
    entry.answer.answered = answered;
    entry.answer.answer = answer.empty() ? (answered ? "status 0" : "no answer") : answer;
    entry.answer.at = std::time(nullptr);
    entry.when = std::chrono::steady_clock::now();
    entry.queued = false;
  }
}

}  // namespace lumaxo
