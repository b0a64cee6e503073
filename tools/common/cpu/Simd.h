// The instruction sets the CPU renderer's inner loops are compiled for, and the one that runs.
//
// On x86-64 each inner loop marked CORVANE_CLONES is compiled twice, for x86-64-v3 (AVX2 and FMA)
// and for the baseline (SSE2), and the loader picks the machine's best. Elsewhere a loop is
// compiled once, for the target's own vector unit.
#pragma once

#if defined(__x86_64__)
#define CORVANE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define CORVANE_CLONES
#endif
#define CORVANE_INLINE inline __attribute__((always_inline))

namespace corvanecli {

// The instruction set the marked loops run with here: "AVX2" or "SSE2".
const char* SimdInstructionSet();

}  // namespace corvanecli
