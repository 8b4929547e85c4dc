/*
 * Keeps one process-wide ServerThreadStarter, created on first use, behind a mutex. Setting
 * replaces it and getting returns a copy, so callers run it outside the lock.
 */
#include "service/ServerHook.h"

#include <mutex>

namespace lumaxo {
namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

ServerThreadStarter& Starter() {
  static ServerThreadStarter starter;
  return starter;
}

}  // namespace

void SetServerThreadStarter(ServerThreadStarter starter) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Starter() = std::move(starter);
}

ServerThreadStarter GetServerThreadStarter() {
  std::lock_guard<std::mutex> lock(HookMutex());
  return Starter();
}

}  // namespace lumaxo
