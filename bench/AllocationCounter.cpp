/*
 * Replaces the global operator new and delete and counts the allocations one thread makes between
 * Start and Stop. The replaced forms of new go through Allocate or AllocateAligned, which call
 * Record before taking memory from the C heap; Record walks the stack and adds one to the plugin's
 * count or to the other. Counts and module addresses live in one static state, so counter objects
 * share them, and the constructor has to fill in the module addresses before Start.
 */
#include "bench/AllocationCounter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unwind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <typeinfo>

namespace bench {
namespace {

enum class Owner { Plugin, Runtime, Other };

struct CounterState {
    std::atomic<bool> counting{false};
    pthread_t thread{};
    const void* pluginBase = nullptr;
    const void* runtimeBases[4] = {};  // this executable, the C library, the C++ library, the unwinder
    // Plain integers, since Record lets only the thread stored above reach the increments.
    int64_t plugin = 0;
    int64_t other = 0;
};

CounterState state;
// Set during the stack walk, so an allocation made by the unwinder itself is not counted and does
// not send Record into endless recursion.
thread_local bool insideHook = false;

const void* ModuleBase(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

Owner OwnerOf(uintptr_t returnAddress) {
    // A return address points behind its call and may already belong to the next function; one
    // byte back lies inside the call.
    const void* base = ModuleBase(reinterpret_cast<const void*>(returnAddress - 1));
    // A null base means that dladdr() found no module; it must not match a pluginBase that is null
    // as well.
    if (base != nullptr && base == state.pluginBase) return Owner::Plugin;
    for (const void* runtime : state.runtimeBases)
        if (base != nullptr && base == runtime) return Owner::Runtime;
    return Owner::Other;
}

struct Walk {
    Owner decided = Owner::Other;
    bool done = false;
};

// The first frame outside the executable and the runtime libraries decides the owner.
_Unwind_Reason_Code VisitFrame(_Unwind_Context* context, void* argument) {
    auto* walk = static_cast<Walk*>(argument);
    const uintptr_t ip = _Unwind_GetIP(context);
    if (ip == 0) return _URC_END_OF_STACK;
    const Owner owner = OwnerOf(ip);
    // _URC_NO_REASON asks for the next frame outwards, while the other return codes here end the
    // walk.
    if (owner == Owner::Runtime) return _URC_NO_REASON;
    walk->decided = owner;
    walk->done = true;
    return _URC_END_OF_STACK;
}

void Record() {
    if (!state.counting.load(std::memory_order_relaxed) || insideHook ||
        !pthread_equal(pthread_self(), state.thread))
        return;
    insideHook = true;
    Walk walk;
    _Unwind_Backtrace(VisitFrame, &walk);
    // A walk that ran out of frames before deciding is counted as other.
    if (walk.done && walk.decided == Owner::Plugin)
        ++state.plugin;
    else
        ++state.other;
    insideHook = false;
}

void* Allocate(std::size_t size) {
    Record();
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    Record();
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc() expects: 20 bytes at
    // alignment 16 become 32.
    void* p = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

int Anchor = 0;  // an address inside this executable

}  // namespace

AllocationCounter::AllocationCounter(const void* pluginSymbol) {
    state.pluginBase = ModuleBase(pluginSymbol);
    state.runtimeBases[0] = ModuleBase(&Anchor);
    state.runtimeBases[1] = ModuleBase(reinterpret_cast<const void*>(&std::printf));
    state.runtimeBases[2] = ModuleBase(&typeid(std::bad_alloc));
    state.runtimeBases[3] = ModuleBase(reinterpret_cast<const void*>(&_Unwind_Backtrace));
}

AllocationCounter::~AllocationCounter() { state.counting = false; }

void AllocationCounter::Start() {
    state.plugin = state.other = 0;
    state.thread = pthread_self();
    state.counting = true;
}

AllocationCount AllocationCounter::Stop() {
    state.counting = false;
    return AllocationCount{state.plugin, state.other};
}

}  // namespace bench

// The replaced global allocation functions, and the deallocation functions that go with them
// (memory from malloc() and aligned_alloc() goes back through free(), also in sanitizer builds,
// whose own operator delete would not take memory from malloc()).
void* operator new(std::size_t size) { return bench::Allocate(size); }
void* operator new[](std::size_t size) { return bench::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // Allocate reports failure by throwing, while this form has to return null.
    try {
        return bench::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return bench::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) { return bench::AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return bench::AllocateAligned(size, alignment);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
