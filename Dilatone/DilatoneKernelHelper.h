// The work a render call must not do, for one kernel: running whole frames a
// hop late for a live host whose calls are too short to hold one. The kernels of
// one instance share a single thread (HelperThread) that serves them in
// channel order: a hop's frames run back to back on one core after one
// wake-up, rather than one thread per channel each woken for its own frame
// and both competing for the cores at the same moment.
//
// Everything between the render thread and the helper is a single-producer,
// single-consumer handoff of preallocated storage through atomic counters;
// the render thread's side never allocates, locks or waits (it wakes the
// helper with sem_post, which neither blocks nor takes a lock).
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DilatoneConfiguration.h"
#include "DilatoneParameters.h"

class DilatoneKernel;

namespace dilatone {

class KernelHelper;

// One thread serving the kernel helpers of an instance. Adding and removing
// helpers happens off the render thread; the render thread only wakes it.
class HelperThread {
public:
    // Null when the thread could not be started.
    static std::shared_ptr<HelperThread> Start();
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Never blocks or locks: sem_post, and only when no wake-up is pending
    // (the other channels' hand-overs of a hop find the first one's): each
    // post that finds the thread asleep is a system call.
    void Wake() {
        if (!mWakePending.exchange(true, std::memory_order_acq_rel)) sem_post(&mWake);
    }
    bool Add(KernelHelper* helper);
    // Returns once the thread no longer runs anything of helper's.
    void Remove(KernelHelper* helper);

private:
    HelperThread() = default;
    void Loop();

    static constexpr size_t kMaxHelpers = 64;

    sem_t mWake;
    bool mSemaphoreMade = false;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mWakePending{false};
    std::mutex mHelpersLock;  // never taken by the render thread
    std::vector<KernelHelper*> mHelpers;
};

class KernelHelper {
public:
    // Frames in flight at most: one being run, one handed, one spare. The
    // fast path's hops, gathered in place while these frames run, stay
    // clear of their windows only for so few (DilatoneKernel::CompleteHop).
    static constexpr UInt32 kSlots = 3;

    // Allocates the plain path's hop storage for the largest FFT size and
    // joins thread, or starts a thread of its own when thread is null. Null
    // on failure.
    static KernelHelper* Start(DilatoneKernel& kernel, std::shared_ptr<HelperThread> thread = nullptr);
    // Leaves the thread (stopping it when no other kernel uses it), then
    // releases whatever it still holds.
    ~KernelHelper();
    const std::shared_ptr<HelperThread>& Thread() const { return mThread; }
    // Helper thread: runs handed frames.
    void Serve();
    KernelHelper(const KernelHelper&) = delete;
    KernelHelper& operator=(const KernelHelper&) = delete;

    // ---- render thread ----
    // Where the plain path gathers the next hop (room for the largest N/2):
    // straight into the slot it will be handed in when that slot's previous
    // frame has run, else a spare buffer copied at the hand-over. The fast
    // path gathers in place, behind the analysis window of its frame.
    float* Gather() { return mGather; }
    // Hands the hop to the helper as the next frame, with the call's
    // settings: gathered is Gather() on the plain path, null when the hop is
    // already in place. The frame writes its N/2 output samples, gain
    // applied, to out. Returns the frame's index, or −1 when every slot is
    // still in use (the helper is far behind).
    int64_t Hand(const Settings& settings, float beta, UInt32 phaseDraw, float gain, UInt32 hopLength,
                 const float* gathered, float* out);
    // Whether the frame has run (its output is at its out); false for −1.
    bool Ran(int64_t index) const;
    // No frame handed and not yet run: the configuration is the render
    // thread's alone.
    bool Idle() const;
    // Tests: holds the helper before its next frame until resumed.
    void HoldFrames(bool hold);

    // One frame handed to the helper.
    struct Slot {
        Settings settings;
        float beta;
        UInt32 phaseDraw;
        float gain;
        const float* hop;  // the plain path's hop; null when gathered in place
        float* out;
    };

private:
    explicit KernelHelper(DilatoneKernel& kernel) : mKernel(kernel) {}
    void Wake() { mThread->Wake(); }
    void RunFrames();

    DilatoneKernel& mKernel;
    void ChooseGather(int64_t next);

    float* mStorage = nullptr;
    float* mSpare = nullptr;
    float* mGather = nullptr;
    float* mHops[kSlots] = {};
    Slot mSlots[kSlots] = {};
    std::shared_ptr<HelperThread> mThread;
    bool mJoined = false;
    std::atomic<bool> mHold{false};

    std::atomic<int64_t> mSent{0};  // frames handed (render thread)
    std::atomic<int64_t> mDone{0};  // frames run (helper)
};

}  // namespace dilatone
