/*
 * Draws the progress line from a background thread that sleeps on a condition variable between
 * redraws. Workers report through atomic counters, while the mutex guards the stop flag, the drawn
 * flag and the terminal line, so Draw and Clear must be called with it held.
 */
#include "Progress.h"

#include <algorithm>
#include <cstdio>

namespace dmfx {

namespace {
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
}  // namespace

Progress::Progress(int64_t totalFrames, int totalFiles, bool enabled)
    : mTotalFrames(totalFrames), mTotalFiles(totalFiles), mEnabled(enabled) {
    // When disabled no thread starts, mDrawn stays false and Clear does nothing, yet Message still
    // prints.
    if (mEnabled) mThread = std::thread([this] { Run(); });
}

Progress::~Progress() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Set under the lock so that Run cannot miss the wake-up between testing the flag and
        // sleeping. Joining before Clear ensures nothing is drawn afterwards.
        mStop = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) mThread.join();
    std::lock_guard<std::mutex> lock(mMutex);
    Clear();
}

void Progress::Message(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    Clear();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void Progress::Run() {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mWake.wait_for(lock, kQuietStart, [this] { return mStop; })) return;
    while (!mStop) {
        Draw();
        mWake.wait_for(lock, kRedraw, [this] { return mStop; });
    }
}

void Progress::Draw() {
    if (mTotalFrames <= 0) {
        // No stated length to measure against: a marker that moves while work goes on.
        const int at = static_cast<int>(mTicks++ % (2 * (kBarWidth - 3)));
        // The marker bounces over a cycle of 54 ticks: tick 27 puts it at column 27, its three
        // characters ending at 30, and tick 53 brings it back to column 1.
        const int pos = at < kBarWidth - 3 ? at : 2 * (kBarWidth - 3) - at;
        std::string bar(static_cast<size_t>(kBarWidth), ' ');
        bar.replace(static_cast<size_t>(pos), 3, "<=>");
        std::fprintf(stderr, "\r[%s]", bar.c_str());
        if (mTotalFiles > 1) std::fprintf(stderr, "  %d/%d files", mFilesDone.load(), mTotalFiles);
        std::fflush(stderr);
        mDrawn = true;
        return;
    }
    const double fraction =
        mTotalFrames > 0 ? std::min(1.0, static_cast<double>(mFrames.load()) / static_cast<double>(mTotalFrames)) : 0.0;
    // Rounds down, so half the work gives 15 of 30 marks.
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '-');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), static_cast<int>(fraction * 100.0));
    if (mTotalFiles > 1) std::fprintf(stderr, "  %d/%d files", mFilesDone.load(), mTotalFiles);
    std::fflush(stderr);
    mDrawn = true;
}

void Progress::Clear() {
    if (!mDrawn) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    mDrawn = false;
}

}  // namespace dmfx
