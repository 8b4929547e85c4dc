/*
 * Keeps one process-wide film counter that wraps from 999 back to 0, advanced by compare-and-swap.
 */
#include "imaging/PrintJobCounter.h"

#include <atomic>

namespace lumaxo {

namespace {
std::atomic<int> g_counter{0};
}  // namespace

int AdvancePrintJobCounter() {
  int current = g_counter.load();
  int next = 0;
  do {
    next = (current + 1) % 1000;
  } while (!g_counter.compare_exchange_weak(current, next));
  return next;
}

int CurrentPrintJobCounter() { return g_counter.load(); }

// The double modulo maps negatives into range: -1 gives 999.
void SetPrintJobCounter(int value) { g_counter.store(((value % 1000) + 1000) % 1000); }

}  // namespace lumaxo
