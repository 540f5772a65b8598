// The one way the cores choose vector code: kernels are ordinary functions compiled for their
// instruction set with a function-level target attribute (no file is compiled with extra -m
// flags, so no vector code leaks into shared inline functions), and the processor is asked
// once which of them it runs. The kernel enums of the codecs select among them, so tests can
// run every kernel the processor has.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define LUMORA_X86_64 1
// For a vector kernel and every helper it inlines.
#define LUMORA_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define LUMORA_X86_64 0
#endif

namespace lumora {

struct CpuFeatures {
  bool avx2 = false;
};

// What this processor runs, found on the first call and kept for the process (each module
// has its own copy).
inline const CpuFeatures& cpu_features() {
  static const CpuFeatures features = [] {
    CpuFeatures found;
#if LUMORA_X86_64
    __builtin_cpu_init();
    found.avx2 = __builtin_cpu_supports("avx2");
#endif
    return found;
  }();
  return features;
}

}  // namespace lumora
