/*
 * Queries the CPU for AVX2 once, on the first call, and gives later callers the same cached
 * result.
 */
#include "cpu_features.hpp"

namespace quenta {

namespace {

CpuFeatures detect() {
  CpuFeatures found;
#if QUENTA_X86_64
  __builtin_cpu_init();
  found.avx2 = __builtin_cpu_supports("avx2");
#endif
  return found;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace quenta
