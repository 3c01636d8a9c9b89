#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
#define DM_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(realtime_sanitizer)
#define DM_COUNT_MALLOC 0
#endif
#endif
#ifndef DM_COUNT_MALLOC
#define DM_COUNT_MALLOC 1
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
std::atomic<bool> gOneThread{false};
pthread_t gThread;
void Count() {
    if (!gCounting.load(std::memory_order_acquire)) return;
    if (gOneThread.load(std::memory_order_relaxed) && !pthread_equal(pthread_self(), gThread)) return;
    gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace dmtest {
bool CountsMallocFamily() { return DM_COUNT_MALLOC != 0; }
AllocationCounter::AllocationCounter(bool thisThreadOnly) {
    gAllocations = 0;
    gThread = pthread_self();
    gOneThread = thisThreadOnly;
    gCounting.store(true, std::memory_order_release);
}
AllocationCounter::~AllocationCounter() { gCounting = false; }
long AllocationCounter::Count() const { return gAllocations.load(); }
}  // namespace dmtest

#if DM_COUNT_MALLOC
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
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    *block = __libc_memalign(alignment, size);
    return *block != nullptr || size == 0 ? 0 : ENOMEM;
}
}
#endif

void* operator new(std::size_t size) {
    Count();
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
