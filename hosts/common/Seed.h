// Seeding the effects' random draws. The effects draw from the C library's
// generator (rand), which is one per process, while a batch renders files on
// several threads and a host embedding the engine may run renders of its own.
// With a seed, each file gets its own generator state (the 128-byte state
// srand uses, seeded like srand(seed)), and every call into the effect swaps
// that state in with setstate under one process-wide lock. A file therefore
// draws exactly the sequence srand(seed) starts, whatever else renders at the
// same time, and a seeded run is byte-identical to the next. The price: the
// render calls of seeded files take turns (reading and writing still overlap).
// Renders without a seed take no lock and draw from the shared state; running
// them at the same time as seeded ones can disturb the seeded sequence, so a
// host that wants repeatable output seeds every render.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace dmfx {

class FileGenerator {
public:
    explicit FileGenerator(std::optional<uint32_t> seed);
    FileGenerator(const FileGenerator&) = delete;
    FileGenerator& operator=(const FileGenerator&) = delete;

    // Held around each call into the effect that may draw (Initialize, Render).
    class Turn {
    public:
        explicit Turn(FileGenerator& generator);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        std::unique_lock<std::mutex> mLock;
        char* mPrevious = nullptr;
    };

private:
    bool mSeeded;
    alignas(8) char mState[128];
};

// A fresh seed for a run without --seed (from the system's entropy source).
uint32_t DrawSeed();

// Parses the text of --seed: a whole number from 0 to 4294967295.
bool ParseSeed(const std::string& text, uint32_t* seed, std::string* error);

}  // namespace dmfx
