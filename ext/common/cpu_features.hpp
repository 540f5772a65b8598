// The one way the cores choose vector code: kernels are ordinary functions compiled for their
// instruction set with a function-level target attribute (no file is compiled with extra -m
// flags, so no vector code leaks into shared inline functions), and the processor is asked
// once which of them it runs. Every dispatching function of the cores takes a `Kernel`, so
// tests and benchmarks can run each kernel the processor has.
#pragma once

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define LUMORA_X86_64 1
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
// "sse2" or "avx2". Other values, and kernels the processor lacks, are ignored.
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
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? Kernel::avx2 : Kernel::sse2;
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

// The kernel of this process: the processor's best, or the lower one the environment names.
// Chosen on the first call and kept, so a call never pays for it.
inline Kernel process_kernel() {
  static const Kernel chosen = [] {
    const char* name = std::getenv(kKernelVariable);
    if (name != nullptr) {
      for (const Kernel kernel : kKernels) {
        if (std::strcmp(name, kernel_name(kernel)) == 0) return runnable_kernel(kernel);
      }
    }
    return processor_kernel();
  }();
  return chosen;
}

}  // namespace lumora
