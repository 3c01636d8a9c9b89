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
constexpr UInt32 kLargestHop = 65536 / 2;  // the last entry of the FFT Size menu, halved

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
    HelperThread* raw = thread.get();
    try {
        thread->mThread = std::thread([raw] { raw->Loop(); });
    } catch (...) {
        return nullptr;
    }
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
        // Every hand-over, request, release, resume and stop posts the
        // semaphore. One pass serves every kernel: the posts of the other
        // channels' hand-overs made meanwhile find their frames run already,
        // and cost a pass that finds nothing to do.
        while (sem_wait(&mWake) != 0 && errno == EINTR) {
        }
        if (mStop.load(std::memory_order_acquire)) break;
        std::lock_guard<std::mutex> lock(mHelpersLock);
        for (KernelHelper* helper : mHelpers) helper->Serve();
    }
}

KernelHelper* KernelHelper::Start(DilatoneKernel& kernel, std::shared_ptr<HelperThread> thread) {
    KernelHelper* helper = new (std::nothrow) KernelHelper(kernel);
    if (helper == nullptr) return nullptr;
    // A spare gather buffer, then a hop and an output per slot.
    const size_t floats = static_cast<size_t>(kLargestHop) * (1 + 2 * kSlots);
    helper->mStorage = static_cast<float*>(std::calloc(floats, sizeof(float)));
    if (helper->mStorage == nullptr) {
        delete helper;
        return nullptr;
    }
    helper->mSpare = helper->mStorage;
    for (UInt32 i = 0; i < kSlots; ++i) {
        helper->mSlots[i].hop = helper->mStorage + static_cast<size_t>(kLargestHop) * (1 + 2 * i);
        helper->mSlots[i].out = helper->mSlots[i].hop + kLargestHop;
    }
    helper->mGather = helper->mSlots[0].hop;  // no frame handed yet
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
    DestroyDilatoneConfiguration(mPrepared.load(std::memory_order_acquire));
    for (UInt32 t = mReleaseTail.load(); t != mReleaseHead.load(); ++t)
        DestroyDilatoneConfiguration(mReleases[t % kReleaseSlots]);
    std::free(mStorage);
}

// ---- render thread ----------------------------------------------------------------------------

int64_t KernelHelper::Hand(DilatoneConfiguration* c, const Settings& settings, float beta, UInt32 phaseDraw,
                           float gain, UInt32 hopLength) {
    const int64_t index = mSent.load(std::memory_order_relaxed);
    // The slot's previous frame must have run before its hop is replaced.
    if (index - mDone.load(std::memory_order_acquire) >= kSlots) {
        ChooseGather(index);  // this hop is dropped; the next may find the slot free
        return -1;
    }
    Slot& slot = mSlots[index % kSlots];
    slot.configuration = c;
    slot.settings = settings;
    slot.beta = beta;
    slot.phaseDraw = phaseDraw;
    slot.gain = gain;
    slot.hopLength = hopLength;
    if (mGather != slot.hop) std::memcpy(slot.hop, mGather, sizeof(float) * hopLength);
    mSent.store(index + 1, std::memory_order_release);
    Wake();
    ChooseGather(index + 1);
    return index;
}

// The slot of frame next is free once the frame that used it before has run;
// it stays free, so the next hop may gather there from its first sample.
void KernelHelper::ChooseGather(int64_t next) {
    const bool free = next - mDone.load(std::memory_order_acquire) < kSlots;
    mGather = free ? mSlots[next % kSlots].hop : mSpare;
}

const float* KernelHelper::Finished(int64_t index) const {
    if (index < 0 || mDone.load(std::memory_order_acquire) <= index) return nullptr;
    return mSlots[index % kSlots].out;
}

bool KernelHelper::Idle() const {
    return mDone.load(std::memory_order_acquire) == mSent.load(std::memory_order_relaxed);
}

DilatoneConfiguration* KernelHelper::TakePrepared(UInt32 N) {
    DilatoneConfiguration* made = mPrepared.load(std::memory_order_acquire);
    if (made != nullptr) {
        if (made->fftSize == N) {
            mWanted.store(0, std::memory_order_relaxed);
            mPrepared.store(nullptr, std::memory_order_release);
            return made;
        }
        if (!Release(made)) return nullptr;  // try again when there is room
        mPrepared.store(nullptr, std::memory_order_release);
    }
    if (mWanted.load(std::memory_order_relaxed) != N || made != nullptr) {
        mWanted.store(N, std::memory_order_release);
        mAsks = 0;
        Wake();
    } else if (++mAsks % 1024 == 0) {
        Wake();  // still nothing: the making failed (out of memory); try again now and then
    }
    return nullptr;
}

bool KernelHelper::CanRelease() const {
    return mReleaseHead.load(std::memory_order_relaxed) - mReleaseTail.load(std::memory_order_acquire) < kReleaseSlots;
}

bool KernelHelper::Release(DilatoneConfiguration* c) {
    if (c == nullptr) return true;
    if (!CanRelease()) return false;
    const UInt32 head = mReleaseHead.load(std::memory_order_relaxed);
    mReleases[head % kReleaseSlots] = c;
    mReleaseHead.store(head + 1, std::memory_order_release);
    Wake();
    return true;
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

void KernelHelper::Serve() {
    RunFrames();

    for (UInt32 tail = mReleaseTail.load(std::memory_order_relaxed);
         tail != mReleaseHead.load(std::memory_order_acquire); ++tail) {
        DestroyDilatoneConfiguration(mReleases[tail % kReleaseSlots]);
        mReleaseTail.store(tail + 1, std::memory_order_release);
    }

    const UInt32 wanted = mWanted.load(std::memory_order_acquire);
    if (wanted != 0 && mPrepared.load(std::memory_order_acquire) == nullptr) {
        DilatoneConfiguration* made = CreateDilatoneConfiguration(wanted);
        // Null on failure: asked again on the next wake.
        if (made != nullptr) mPrepared.store(made, std::memory_order_release);
    }
}

}  // namespace dilatone
