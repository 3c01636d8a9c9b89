/*
 * Feeds one gate, Count(), from either the replaced malloc family and operator new or the
 * sanitizer's hook, depending on the build. AllocationCounter and Uncounted see no allocation
 * themselves; they switch process-wide atomics that the gate reads. Since that state is shared,
 * lifetimes must nest: an Uncounted that outlived its counter would turn counting back on in its
 * destructor.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <pthread.h>

// How allocations are seen: by replacing glibc's entry points, by
// AddressSanitizer's malloc hook, or not at all.
#define DM_COUNT_BY_REPLACEMENT 1
#define DM_COUNT_BY_HOOK 2
#if defined(__SANITIZE_ADDRESS__)
#define DM_COUNTING DM_COUNT_BY_HOOK
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DM_COUNTING DM_COUNT_BY_HOOK
#elif __has_feature(realtime_sanitizer)
#define DM_COUNTING 0
#endif
#endif
#ifndef DM_COUNTING
// Reached when no branch above chose a mode, as with Clang when neither sanitizer is on.
#define DM_COUNTING DM_COUNT_BY_REPLACEMENT
#endif

namespace {
// Constant-initialised, so allocations made during start-up, before dynamic initialisers run,
// already read false and pass uncounted.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
// When set, only the thread that made the counter is counted.
std::atomic<bool> gOneThread{false};
pthread_t gCountedThread;
void Count() {
    if (!gCounting.load(std::memory_order_relaxed)) return;
    if (gOneThread.load(std::memory_order_relaxed) && !pthread_equal(pthread_self(), gCountedThread)) return;
    gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if DM_COUNTING == DM_COUNT_BY_HOOK
// The sanitizer runs these for every allocation and release it serves.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
void MallocHook(const volatile void*, size_t) { Count(); }
void FreeHook(const volatile void*) {}
// Installed before main, so no counter can start without it.
const bool gHookInstalled = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
}  // namespace
#endif

namespace dmtest {
bool CountsAllocations() {
#if DM_COUNTING == DM_COUNT_BY_HOOK
    return gHookInstalled;
#else
    return DM_COUNTING != 0;
#endif
}
AllocationCounter::AllocationCounter(bool thisThreadOnly) {
    gCountedThread = pthread_self();
    gOneThread = thisThreadOnly;
    gAllocations = 0;
    // The switch comes last: turned on earlier, calls could be judged by the previous counter's
    // thread and mode, or lost when the total is zeroed.
    gCounting = true;
}
AllocationCounter::~AllocationCounter() { gCounting = false; }
long AllocationCounter::Count() const { return gAllocations.load(); }
// Saving the old state lets these nest: an inner one saves false and leaves counting off, and the
// outer one restores true. Outside a counter it restores false.
Uncounted::Uncounted() : mWasCounting(gCounting.exchange(false)) {}
Uncounted::~Uncounted() { gCounting = mWasCounting; }
}  // namespace dmtest

#if DM_COUNTING == DM_COUNT_BY_REPLACEMENT
// Every malloc-family entry point forwards to glibc's own allocator.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    Count();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    Count();
    // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 24 & 23 is 16
    // and gives EINVAL. Even a rejected call has been counted by now.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    *block = __libc_memalign(alignment, size);
    // A null block is a failure only if bytes were asked for.
    return *block != nullptr || size == 0 ? 0 : ENOMEM;
}
}

void* operator new(std::size_t size) {
    Count();
    // Zero becomes one byte because malloc(0) may return null, which would read as exhaustion
    // here. The malloc above counts too, so one new adds two to the total.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    Count();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// GCC takes the malloc/free pairing of a replacement operator for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#endif
