// Counts the process's allocations while an AllocationCounter is alive, for
// tests that prove a code path allocates nothing. operator new is always
// counted; the malloc family (ours, the C++ runtime's, FFTW's, the loaded
// effect libraries') is counted only when glibc owns the heap — sanitizers
// bring their own allocator, so there CountsMallocFamily() is false.
// Link the object library dm_allocation_counter into the test executable.
#pragma once

namespace dmtest {

bool CountsMallocFamily();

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

}  // namespace dmtest
