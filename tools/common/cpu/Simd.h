// The instruction sets the CPU renderer's inner loops are compiled for, and the one that runs.
//
// On x86-64 each inner loop marked CORVANE_CLONES is compiled twice, for x86-64-v3 (AVX2 and FMA)
// and for the baseline (SSE2), and the loader picks the machine's best. On arm64 a loop is
// compiled once, for NEON (Advanced SIMD), which every ARMv8-A core has: nothing to choose.
// Under ThreadSanitizer the loops are compiled once, for the baseline: the loader's pick runs
// before the sanitizer's runtime has started, and instrumented it crashes the program at its start.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define CORVANE_THREAD_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_THREAD_SANITIZER_BUILD 1
#endif
#endif

#if defined(__x86_64__) && !defined(CORVANE_THREAD_SANITIZER_BUILD)
#define CORVANE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#elif defined(__x86_64__) || (defined(__aarch64__) && defined(__ARM_NEON))
#define CORVANE_CLONES
#else
#error "the CPU renderer is built for x86-64 and arm64 only"
#endif
#define CORVANE_INLINE inline __attribute__((always_inline))

namespace corvanecli {

// The instruction set the marked loops run with here: "AVX2" or "SSE2" on x86-64, "NEON" on arm64.
const char* SimdInstructionSet();

}  // namespace corvanecli
