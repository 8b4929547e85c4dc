/*
 * Decides once per process which vector paths may run. The CPU's feature bits are capped by
 * LUMAXO_SIMD, and each answer is cached in a function-local static.
 */
#include "platform/SimdLevel.h"

#include <cstdlib>
#include <cstring>

namespace lumaxo {

namespace {

// 0: SSE2 only, 1: up to AVX2, 2: no cap.
int Cap() {
  // The lambda runs only on the first call. An unrecognised value such as avx512 means no cap.
  static const int cap = [] {
    const char* value = std::getenv("LUMAXO_SIMD");
    if (value == nullptr) return 2;
    if (std::strcmp(value, "sse2") == 0) return 0;
    if (std::strcmp(value, "avx2") == 0) return 1;
    return 2;
  }();
  return cap;
}

}  // namespace

bool UseAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool use = Cap() >= 1 && __builtin_cpu_supports("avx2");
  return use;
#else
  // Without x86-64 and a GCC-compatible compiler, no AVX path is chosen.
  return false;
#endif
}

bool UseAvx512Vbmi() {
#if defined(__x86_64__) && defined(__GNUC__)
  // All three features must be present.
  static const bool use = Cap() >= 2 && __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f");
  return use;
#else
  return false;
#endif
}

}  // namespace lumaxo
