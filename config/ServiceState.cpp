#include "config/ServiceState.h"

#include <mutex>

namespace lumaxo {
namespace {

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

ServiceState& State() {
  static ServiceState state;
  return state;
}

}  // namespace

ServiceState GetServiceState() {
  std::lock_guard<std::mutex> lock(StateMutex());
  return State();
}

const PrintConfiguration& ConfigurationOf(const ServiceState& state) {
  static const PrintConfiguration defaults;
  return state.Configuration ? *state.Configuration : defaults;
}

void SetServiceState(ServiceState state) {
  ServiceState old;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    old = std::move(State());
    State() = std::move(state);
  }
  // `old` (maybe the last owner of a rule list) is released outside the lock.
}

}  // namespace lumaxo
