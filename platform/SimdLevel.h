// Which vector instruction sets the pixel loops may use: what the processor
// has, capped by the environment variable LUMAXO_SIMD ("sse2" or "avx2"; unset
// or anything else: no cap). The cap lets a benchmark measure the code paths of
// processors without AVX2 or AVX-512 on one machine; the bytes produced are the
// same on every path. Thread-safe; the variable is read once.
#ifndef LUMAXO_PLATFORM_SIMDLEVEL_H_
#define LUMAXO_PLATFORM_SIMDLEVEL_H_

namespace lumaxo {

// AVX2 may be used.
bool UseAvx2();
// AVX-512 F, BW and VBMI may be used.
bool UseAvx512Vbmi();

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_SIMDLEVEL_H_
