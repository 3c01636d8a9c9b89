// A one-line progress bar on standard error (a moving marker when no input
// states its length), drawn only when standard error
// is a terminal, not silenced, and the work has taken over a second, so
// short runs and pipelines stay quiet.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace dmfx {

class Progress {
public:
    Progress(int64_t totalFrames, int totalFiles, bool enabled);
    ~Progress();  // stops drawing and clears the line

    std::atomic<int64_t>* Frames() { return &mFrames; }
    void FileDone() { ++mFilesDone; }
    // Prints one line on standard error without tearing the bar.
    void Message(const std::string& line);

private:
    void Run();
    void Draw();
    void Clear();
    int64_t mTotalFrames;
    int mTotalFiles;
    bool mEnabled;
    bool mDrawn = false;
    unsigned mTicks = 0;
    bool mStop = false;
    std::atomic<int64_t> mFrames{0};
    std::atomic<int> mFilesDone{0};
    std::mutex mMutex;
    std::condition_variable mWake;
    std::thread mThread;
};

}  // namespace dmfx
