// Counts heap allocations (every form of operator new) made while counting is on, and tells
// those made by the plugin from those made by anything else (driver, host, benchmark).
//
// The benchmark executable replaces the global operator new. The plugin is loaded into the
// same process, so its calls to operator new (its own and those of the C++ library on its
// behalf) reach the replacement. An allocation belongs to the plugin when, walking its stack
// from the allocation outwards past this executable and the C and C++ runtime libraries, the
// first frame met lies inside the plugin binary.
#pragma once

#include <cstdint>

namespace bench {

struct AllocationCount {
    int64_t plugin = 0;
    int64_t other = 0;
};

class AllocationCounter {
public:
    // `pluginSymbol`: any address inside the plugin binary (e.g. its plugMain).
    explicit AllocationCounter(const void* pluginSymbol);
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Counts allocations on the calling thread from Start until Stop.
    void Start();
    AllocationCount Stop();
};

}  // namespace bench
