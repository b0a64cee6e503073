// Children started in the tool's own address space leave nothing behind in it: under
// AddressSanitizer, the stack a child ran on before its exec must not stay marked as a stack frame,
// or whatever the process maps there next (Mesa's JIT code, a frame buffer) is reported as an
// overflow the moment it is written.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "tools/common/system/Subprocess.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using corvanecli::Subprocess;

TEST(SubprocessTest, MemoryFreedAfterAChildStartsIsPlainMemory) {
    constexpr size_t kBytes = 256 << 10;
    std::vector<char> fill(kBytes, 'x');
    for (int round = 0; round < 16; ++round) {
        {
            Subprocess child({"true"}, {});
            ASSERT_TRUE(child.Wait());
        }
        // Mappings are handed out again from the freed range nearest the top, so this one covers
        // what the child's stack was.
        void* mapped = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(__asan_region_is_poisoned(mapped, kBytes), nullptr) << "round " << round;
#endif
        std::memcpy(mapped, fill.data(), kBytes);
        munmap(mapped, kBytes);
    }
}

}  // namespace
