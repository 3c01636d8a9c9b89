// Counts the process's allocations while an AllocationCounter is alive, for
// tests that prove a code path allocates nothing. Every allocation of the
// process is seen — operator new and the whole malloc family, ours, the C++
// runtime's, FFTW's and those of libraries loaded with dlopen:
//  - with glibc's heap, by replacing the allocator's entry points in the
//    executable (link it with ENABLE_EXPORTS so dlopen'ed libraries bind
//    to them too) and forwarding to glibc's own;
//  - under AddressSanitizer, which owns the heap and the entry points, by
//    the sanitizer's malloc hook, which it runs for every allocation.
// Under another sanitizer that intercepts the allocator (RealtimeSanitizer)
// nothing can be counted and CountsAllocations() is false.
// Link the object library dm_allocation_counter into the test executable.
#pragma once

namespace dmtest {

bool CountsAllocations();

// One counter at a time: it counts from zero until it is destroyed. With
// thisThreadOnly it counts the calls of the thread that made it alone (a
// render thread's, while the effect's own helper threads may allocate).
class AllocationCounter {
public:
    explicit AllocationCounter(bool thisThreadOnly = false);
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    long Count() const;
};

// Inside an AllocationCounter's life, a stretch it leaves out (work a host
// does on another thread, such as an LV2 worker's).
class Uncounted {
public:
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;

private:
    bool mWasCounting;
};

}  // namespace dmtest
