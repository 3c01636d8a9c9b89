#include "DilatoneKernelHelper.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DenormalGuard.h"
#include "DilatoneKernel.h"

namespace dilatone {

namespace {

// The largest hop any configuration gathers.
constexpr UInt32 kLargestHop = kLargestFFTSize / 2;

}  // namespace

std::shared_ptr<HelperThread> HelperThread::Start() {
    std::shared_ptr<HelperThread> thread(new (std::nothrow) HelperThread());
    if (thread == nullptr) return nullptr;
    try {
        thread->mHelpers.reserve(kMaxHelpers);
    } catch (...) {
        return nullptr;
    }
    if (sem_init(&thread->mWake, 0, 0) != 0) return nullptr;
    thread->mSemaphoreMade = true;
    // Start returns once the thread runs: what the thread's own start-up
    // does (a sanitizer's runtime allocates there) is then over before any
    // render call, however late the scheduler first runs the new thread.
    sem_t running;
    if (sem_init(&running, 0, 0) != 0) return nullptr;
    HelperThread* raw = thread.get();
    try {
        thread->mThread = std::thread([raw, &running] {
            sem_post(&running);
            raw->Loop();
        });
    } catch (...) {
        sem_destroy(&running);
        return nullptr;
    }
    while (sem_wait(&running) != 0 && errno == EINTR) {
    }
    sem_destroy(&running);
    return thread;
}

HelperThread::~HelperThread() {
    if (mThread.joinable()) {
        mStop.store(true, std::memory_order_release);
        Wake();
        mThread.join();
    }
    if (mSemaphoreMade) sem_destroy(&mWake);
}

bool HelperThread::Add(KernelHelper* helper) {
    std::lock_guard<std::mutex> lock(mHelpersLock);
    if (mHelpers.size() >= kMaxHelpers) return false;
    mHelpers.push_back(helper);  // within the reserved capacity
    return true;
}

void HelperThread::Remove(KernelHelper* helper) {
    std::lock_guard<std::mutex> lock(mHelpersLock);
    mHelpers.erase(std::remove(mHelpers.begin(), mHelpers.end(), helper), mHelpers.end());
}

void HelperThread::Loop() {
    while (!mStop.load(std::memory_order_acquire)) {
        // Every hand-over, resume and stop wakes the thread. One pass serves
        // every kernel: what was handed before the pending wake-up is cleared
        // here is seen by this pass, and a hand-over after it posts again.
        while (sem_wait(&mWake) != 0 && errno == EINTR) {
        }
        mWakePending.exchange(false, std::memory_order_acq_rel);
        if (mStop.load(std::memory_order_acquire)) break;
        std::lock_guard<std::mutex> lock(mHelpersLock);
        for (KernelHelper* helper : mHelpers) helper->Serve();
    }
}

KernelHelper* KernelHelper::Start(DilatoneKernel& kernel, std::shared_ptr<HelperThread> thread) {
    KernelHelper* helper = new (std::nothrow) KernelHelper(kernel);
    if (helper == nullptr) return nullptr;
    // The plain path's hops: a spare gather buffer, then one per slot.
    const size_t floats = static_cast<size_t>(kLargestHop) * (1 + kSlots);
    helper->mStorage = static_cast<float*>(std::calloc(floats, sizeof(float)));
    if (helper->mStorage == nullptr) {
        delete helper;
        return nullptr;
    }
    helper->mSpare = helper->mStorage;
    for (UInt32 i = 0; i < kSlots; ++i) helper->mHops[i] = helper->mStorage + static_cast<size_t>(kLargestHop) * (1 + i);
    helper->mGather = helper->mHops[0];  // no frame handed yet
    if (thread == nullptr) thread = HelperThread::Start();
    helper->mThread = std::move(thread);
    if (helper->mThread == nullptr || !helper->mThread->Add(helper)) {
        delete helper;
        return nullptr;
    }
    helper->mJoined = true;
    return helper;
}

KernelHelper::~KernelHelper() {
    if (mJoined) mThread->Remove(this);
    mThread.reset();
    std::free(mStorage);
}

// ---- render thread ----------------------------------------------------------------------------

int64_t KernelHelper::Hand(const Settings& settings, float beta, UInt32 phaseDraw, float gain, UInt32 hopLength,
                           const float* gathered, float* out) {
    const int64_t index = mSent.load(std::memory_order_relaxed);
    // The slot's previous frame must have run before its hop is replaced.
    if (index - mDone.load(std::memory_order_acquire) >= kSlots) {
        ChooseGather(index);  // this hop is dropped; the next may find the slot free
        return -1;
    }
    Slot& slot = mSlots[index % kSlots];
    slot.settings = settings;
    slot.beta = beta;
    slot.phaseDraw = phaseDraw;
    slot.gain = gain;
    slot.hop = nullptr;
    if (gathered != nullptr) {
        float* hop = mHops[index % kSlots];
        if (gathered != hop) std::memcpy(hop, gathered, sizeof(float) * hopLength);
        slot.hop = hop;
    }
    slot.out = out;
    mSent.store(index + 1, std::memory_order_release);
    Wake();
    ChooseGather(index + 1);
    return index;
}

// The slot of frame next is free once the frame that used it before has run;
// it stays free, so the next hop may gather there from its first sample.
void KernelHelper::ChooseGather(int64_t next) {
    const bool free = next - mDone.load(std::memory_order_acquire) < kSlots;
    mGather = free ? mHops[next % kSlots] : mSpare;
}

bool KernelHelper::Ran(int64_t index) const {
    return index >= 0 && mDone.load(std::memory_order_acquire) > index;
}

bool KernelHelper::Idle() const {
    return mDone.load(std::memory_order_acquire) == mSent.load(std::memory_order_relaxed);
}

void KernelHelper::HoldFrames(bool hold) {
    mHold.store(hold, std::memory_order_release);
    if (!hold) Wake();
}

// ---- helper thread ----------------------------------------------------------------------------

void KernelHelper::RunFrames() {
    if (mHold.load(std::memory_order_acquire)) return;
    // The render thread flushes denormals while it renders; so must the
    // frames run here, or their samples would differ.
    DenormalGuard denormalGuard;
    for (int64_t index = mDone.load(std::memory_order_relaxed); index < mSent.load(std::memory_order_acquire);
         ++index) {
        if (mHold.load(std::memory_order_acquire)) return;
        mKernel.RunHandedFrame(mSlots[index % kSlots]);
        mDone.store(index + 1, std::memory_order_release);
    }
}

void KernelHelper::Serve() { RunFrames(); }

}  // namespace dilatone
