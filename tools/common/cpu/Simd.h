// The instruction sets the CPU renderer's inner loops are compiled for, and the one that runs.
//
// On x86-64 each inner loop marked CORVANE_CLONES is compiled twice, for x86-64-v3 (AVX2 and FMA)
// and for the baseline (SSE2), and the loader picks the machine's best. Elsewhere a loop is
// compiled once, for the target's own vector unit.
#pragma once

//
// Under ThreadSanitizer the loops are compiled once, for the baseline: the loader's pick runs
// before the sanitizer's runtime has started, and instrumented it crashes the program at its start.
#if defined(__SANITIZE_THREAD__)
#define CORVANE_THREAD_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_THREAD_SANITIZER_BUILD 1
#endif
#endif

#if defined(__x86_64__) && !defined(CORVANE_THREAD_SANITIZER_BUILD)
#define CORVANE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define CORVANE_CLONES
#endif
#define CORVANE_INLINE inline __attribute__((always_inline))

namespace corvanecli {

// The instruction set the marked loops run with here: "AVX2" or "SSE2".
const char* SimdInstructionSet();

}  // namespace corvanecli
