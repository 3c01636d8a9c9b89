/*
 * Gives each seeded render a C library random state of its own, which a Turn swaps in under one
 * process-wide lock and swaps out again when it ends.
 */
#include "Seed.h"

#include <cerrno>
#include <cstdlib>
#include <random>

namespace dmfx {
namespace {

std::mutex& GeneratorLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

FileGenerator::FileGenerator(std::optional<uint32_t> seed) : mSeeded(seed.has_value()), mState{} {
    if (!mSeeded) return;
    std::lock_guard<std::mutex> lock(GeneratorLock());
    // initstate makes mState current and seeds it as srand would; the
    // process's own state comes straight back.
    char* previous = initstate(*seed, mState, sizeof mState);
    setstate(previous);
}

FileGenerator::Turn::Turn(FileGenerator& generator) {
    if (!generator.mSeeded) return;
    mLock = std::unique_lock<std::mutex>(GeneratorLock());
    mPrevious = setstate(generator.mState);
}

FileGenerator::Turn::~Turn() {
    // The body runs before mLock is destroyed, so the previous state is back before another thread
    // can take its turn. An unseeded Turn owns no lock and restores nothing.
    if (mLock.owns_lock()) setstate(mPrevious);
}

uint32_t DrawSeed() {
    std::random_device device;
    return static_cast<uint32_t>(device());
}

bool ParseSeed(const std::string& text, uint32_t* seed, std::string* error) {
    // Ten digits cannot overflow the conversion, but 4294967296 also has ten, hence the range
    // check below.
    const bool digits = !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    if (!digits || value > 4294967295ull) {
        *error = "--seed needs a whole number from 0 to 4294967295, not \"" + text + "\"";
        return false;
    }
    *seed = static_cast<uint32_t>(value);
    return true;
}

}  // namespace dmfx
