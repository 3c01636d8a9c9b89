#include "DigitalFiltersComb.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The failed-allocation test needs the sanitizer's allocator to return null
// like calloc rather than abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// ---- combs -----------------------------------------------------------------------

TEST(Comb, LiteReturnsTheCellAndStoresInputPlusFeedback) {
    float cell = 7.0f;
    EXPECT_EQ(CombFilterLite(2.0f, 0.0f, &cell), 7.0f);
    EXPECT_EQ(cell, 2.0f);
    EXPECT_EQ(CombFilterLite(1.0f, 0.5f, &cell), 2.0f);
    EXPECT_EQ(cell, 2.0f);  // 1 + 0.5 × 2
}

TEST(Comb, UsesTheCellAtOffsetOverSpacingTruncated) {
    struct Case { float spacing, offset; int cell; };
    for (const Case c : {Case{1, 3.9f, 3}, Case{2, 7, 3}, Case{0.5f, 1.2f, 2}, Case{4, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "spacing " << c.spacing << " offset " << c.offset);
        float line[5] = {10, 20, 30, 40, 50};
        const float before = line[c.cell];
        const float y = CombFilter(1.0f, c.spacing, c.offset, 0.5f, line);
        EXPECT_EQ(y, before * 0.5f + 1.0f);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(line[i], i == c.cell ? y : 10.0f * (i + 1)) << "cell " << i;
        }
    }
}

TEST(Comb, TwoPoleChainDelaysByTwoAndRecursesOnBothCells) {
    const float zero[2] = {0, 0};
    float cells[2] = {0, 0};
    const float inputs[] = {3, -1, 4, 1, 5};
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(CombFilter2(inputs[n], zero, cells), n < 2 ? 0.0f : inputs[n - 2]) << n;
    }

    // Two one-pole sections, 0.5 and 0.25: impulse response 1, 0.5 + 0.25, 0.25 + 0.125 + 0.0625.
    const float k[2] = {0.5f, 0.25f};
    float state[2] = {0, 0};
    std::vector<float> h;
    for (int n = 0; n < 5; ++n) h.push_back(CombFilter2(n == 0 ? 1.0f : 0.0f, k, state));
    EXPECT_EQ(h, (std::vector<float>{0, 0, 1, 0.75f, 0.4375f}));
}

// ---- chorus ----------------------------------------------------------------------

struct ChorusLine {
    uint32_t length = 0, writeIndex = 0;
    float* line = nullptr;
    ChorusLine(float maxDelay, uint32_t sampleRate) { InitChorus(maxDelay, sampleRate, &length, &line, &writeIndex); }
    ~ChorusLine() { DisposeChorus(line); }
    float Process(float x, float feedback, float delay, uint32_t sampleRate, float dry, float wet) {
        return ProcessChorus(x, length, line, &writeIndex, feedback, delay, sampleRate, dry, wet);
    }
};

TEST(Chorus, InitSizesAZeroFilledLineWritingFromItsLastCell) {
    testing::internal::CaptureStdout();
    ChorusLine c(0.25f, 2000);  // 500 samples, plus one
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(c.length, 501u);
    ASSERT_NE(c.line, nullptr);
    EXPECT_EQ(c.writeIndex, 500u);
    for (uint32_t i = 0; i < c.length; ++i) {
        ASSERT_EQ(c.line[i], 0.0f) << i;
    }
}

// An impulse into the line: the calls (and values) at which it comes back.
TEST(Chorus, DelayIsTwoSamplesMoreThanAskedAndHeldInsideTheLine) {
    struct Case { float delay, feedback, dry, wet; std::vector<std::pair<int, float>> heard; const char* what; };
    const Case cases[] = {
        {0, 0, 0, 1, {{2, 1}}, "delay 0 reads 2 behind"},
        {0, 0, 0.5f, 0.25f, {{0, 0.5f}, {2, 0.25f}}, "dry and wet"},
        {0, 0.5f, 0, 1, {{2, 1}, {4, 0.5f}, {6, 0.25f}}, "feedback"},
        {10, 0, 0, 1, {{499, 1}}, "longer than the line: L − 2"},
        {-1, 0, 0, 1, {{501, 1}}, "negative: the cell about to be written, a full line ago"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ChorusLine c(0.25f, 2000);
        std::vector<std::pair<int, float>> heard;
        for (int n = 0; n < 1100; ++n) {
            const float y = c.Process(n == 0 ? 1.0f : 0.0f, k.feedback, k.delay, 2000, k.dry, k.wet);
            if (std::fabs(y) > 0.2f) heard.emplace_back(n, y);
        }
        EXPECT_EQ(heard, k.heard);
    }
}

// d = 2.5 gives the average of the inputs 2 and 3 calls back; on call 3 the
// write position is 2, so the read position is L − 0.5, between the last
// cell and cell 0.
TEST(Chorus, FractionalDelayInterpolatesIncludingAcrossTheWrap) {
    const uint32_t sr = 2048;
    ChorusLine c(0.25f, sr);
    ASSERT_EQ(c.length, 513u);
    const float delay = 0.5f / sr;  // exact: 2^−12 s
    std::vector<float> x;
    for (int n = 0; n < 1200; ++n) {
        x.push_back(float(n + 1));
        const float older = n >= 3 ? x[n - 3] : 0.0f;
        const float old = n >= 2 ? x[n - 2] : 0.0f;
        if (n == 3) {
            ASSERT_EQ(c.writeIndex, 2u);
        }
        ASSERT_EQ(c.Process(x[n], 0.0f, delay, sr, 0.0f, 1.0f), 0.5f * (old + older)) << "call " << n;
    }
}

TEST(Chorus, ZeroLengthLineIsReportedAndNeverTouched) {
    testing::internal::CaptureStdout();
    ChorusLine none(-1.0f / 2000, 2000);  // −1 truncated, plus one: 0
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Delay buffer length is non-positive");
    EXPECT_EQ(none.length, 0u);
    EXPECT_EQ(none.line, nullptr);
    EXPECT_EQ(ProcessChorus(0.8f, 0, nullptr, nullptr, 0.5f, 0.0f, 2000, 0.5f, 1.0f), 0.4f);

    // One cell is below the two a read needs: dry only, line and position untouched.
    ChorusLine one(0.0f, 2000);
    ASSERT_EQ(one.length, 1u);
    one.line[0] = 9.0f;
    EXPECT_EQ(one.Process(0.8f, 0.5f, 0.0f, 2000, 0.5f, 1.0f), 0.4f);
    EXPECT_EQ(one.line[0], 9.0f);
    EXPECT_EQ(one.writeIndex, 0u);

    DisposeChorus(nullptr);
}

// Caps the address space just above what the process already uses, asks
// for a line of about 4 GB, and exits 0 when no line was made and the
// chorus then passes the dry signal alone.
[[noreturn]] void CreateLineBeyondTheAddressSpace() {
    unsigned long long usedKiB = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char row[256];
        while (std::fgets(row, sizeof row, status))
            if (std::sscanf(row, "VmSize: %llu kB", &usedKiB) == 1) break;
        std::fclose(status);
    }
    const rlimit cap{(usedKiB + 256 * 1024) * 1024, RLIM_INFINITY};
    if (usedKiB == 0 || setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
    uint32_t length = 7, writeIndex = 7;
    float* line = reinterpret_cast<float*>(&length);
    InitChorus(20000.0f, 48000, &length, &line, &writeIndex);
    const bool none = length == 0 && line == nullptr && writeIndex == 0;
    const bool dryOnly = ProcessChorus(0.8f, length, line, &writeIndex, 0.5f, 0.0f, 48000, 0.5f, 1.0f) == 0.4f;
    std::_Exit(none && dryOnly ? 0 : 1);
}

TEST(ChorusDeathTest, LineThatCannotBeCreatedLeavesLengthZeroAndNoLine) {
    EXPECT_EXIT(CreateLineBeyondTheAddressSpace(), testing::ExitedWithCode(0), "");
}

}  // namespace
