// The one way the cores choose vector code: kernels are ordinary functions compiled for their
// instruction set with a function-level target attribute (no file is compiled with extra -m
// flags, so no vector code leaks into shared inline functions), and the processor is asked
// once which of them it runs. The kernel enums of the codecs select among them, so tests can
// run every kernel the processor has.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define LUMORA_X86_64 1
#include <cpuid.h>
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
    // Asked of the processor itself rather than through __builtin_cpu_supports, whose data
    // lives in a compiler runtime that not every toolchain links (Zig's for Windows has none).
    // AVX2 counts only when the system saves the vector registers (OSXSAVE, XCR0 bits 1-2).
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX)) {
      unsigned xcr0_low = 0, xcr0_high = 0;
      __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
      if ((xcr0_low & 0x6) == 0x6 && __get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        found.avx2 = (b & bit_AVX2) != 0;
      }
    }
#endif
    return found;
  }();
  return features;
}

}  // namespace lumora
