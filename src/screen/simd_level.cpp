/*
 * Picks at run time which vector kernels this CPU can run. simdAvailable checks one level against
 * the CPU's feature flags. bestSimd tries the levels from widest down and keeps the first that
 * passes.
 */
#include "screen/simd_level.h"

namespace tolvane {

bool simdAvailable(simdLevel level) {
  switch (level) {
    case simdLevel::portable: return true;
#if defined(__x86_64__) && defined(__GNUC__)
    case simdLevel::avx2: return __builtin_cpu_supports("avx2");
    case simdLevel::avx512:
      // vpmullq needs DQ, the byte shuffles BW.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw");
#endif
    // Builds that are not x86-64 GCC-style answer false for avx2 and avx512, so only portable runs
    // there.
    default: return false;
  }
}

simdLevel bestSimd() {
  // This is worked out once, on the first call, as a function-local static.
  static const simdLevel best = [] {
    if (simdAvailable(simdLevel::avx512)) return simdLevel::avx512;
    if (simdAvailable(simdLevel::avx2)) return simdLevel::avx2;
    return simdLevel::portable;
  }();
  return best;
}

const char* simdName(simdLevel level) {
  switch (level) {
    case simdLevel::avx512: return "avx512";
    case simdLevel::avx2: return "avx2";
    default: return "portable";
  }
}

}  // namespace tolvane
