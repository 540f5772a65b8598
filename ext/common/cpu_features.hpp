// The one way the cores choose vector code: kernels are ordinary functions compiled for their
// instruction set with a function-level target attribute (no file is compiled with extra -m
// flags, so no vector code leaks into shared inline functions), and the processor is asked
// once which of them it runs. Every dispatching function of the cores takes a `Kernel`, so
// tests and benchmarks can run each kernel the processor has.
#pragma once

#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define LUMORA_X86_64 1
#include <cpuid.h>
// For a vector kernel and every helper it inlines.
#define LUMORA_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define LUMORA_X86_64 0
#endif

namespace lumora {

// The instruction sets kernels are written for, in order: a processor that runs one runs
// every one before it (SSE2 is part of x86-64). A function runs its best kernel at or below
// the one asked for, and never one the processor lacks.
enum class Kernel { scalar, sse2, avx2 };
inline constexpr Kernel kKernels[] = {Kernel::scalar, Kernel::sse2, Kernel::avx2};

// The environment variable that lowers the process's kernel (tests, benchmarks): "scalar",
// "sse2" or "avx2", read by the modules at import (lower_process_kernel).
inline constexpr const char* kKernelVariable = "LUMORA_KERNEL";

inline const char* kernel_name(Kernel kernel) {
  switch (kernel) {
    case Kernel::scalar: return "scalar";
    case Kernel::sse2: return "sse2";
    case Kernel::avx2: return "avx2";
  }
  return "scalar";
}

// The best kernel this processor runs, asked once per process (each module has its own copy
// of the answer, and they agree).
inline Kernel processor_kernel() {
  static const Kernel best = [] {
#if LUMORA_X86_64
    // Asked of the processor itself rather than through __builtin_cpu_supports, whose data
    // lives in a compiler runtime that not every toolchain links (Zig's for Windows has none).
    // AVX2 counts only when the system saves the vector registers (OSXSAVE, XCR0 bits 1-2).
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX)) {
      unsigned xcr0_low = 0, xcr0_high = 0;
      __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
      if ((xcr0_low & 0x6) == 0x6 && __get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        if (b & bit_AVX2) return Kernel::avx2;
      }
    }
    return Kernel::sse2;
#else
    return Kernel::scalar;
#endif
  }();
  return best;
}

// `requested`, lowered to what the processor runs: what a dispatching function uses.
inline Kernel runnable_kernel(Kernel requested) {
  const Kernel best = processor_kernel();
  return requested < best ? requested : best;
}

namespace detail {
inline Kernel& chosen_kernel() {
  static Kernel chosen = processor_kernel();
  return chosen;
}
}  // namespace detail

// The kernel of this process: the processor's best, or the lower one a test or benchmark asked
// for through lower_process_kernel.
inline Kernel process_kernel() { return detail::chosen_kernel(); }

// Lowers the process's kernel to `requested`, or to the best the processor runs when that is
// lower. The modules call it once at import with the kernel kKernelVariable names in the
// interpreter's own environment: the cores never read the environment themselves, since on
// Windows each C runtime keeps a copy of its own.
inline void lower_process_kernel(Kernel requested) {
  detail::chosen_kernel() = runnable_kernel(requested);
}

}  // namespace lumora
