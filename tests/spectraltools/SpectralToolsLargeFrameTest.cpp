// Every operation at the largest FFT size the effects use, on arrays of
// exactly the size the operation may touch, so the sanitizer build catches
// any access past the end. Each check looks at the far end of the frame,
// which a position counter too narrow for the size would never reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "ScriptedRand.h"
#include "SpectralTools.h"

namespace {

using Floats = std::vector<float>;

// As a float index this is one more than 16 unsigned bits can hold (65535), so a 16-bit counter
// would wrap before it reached the top channel at kN and kN + 1.
constexpr int64_t kN = 65536;
constexpr size_t kFrame = kN + 2;   // amplitude/frequency floats
constexpr size_t kPacked = kN;      // packed spectrum floats

// One operation with its own arrays and expectations, so that each runs as a separately named
// test.
struct Case {
    const char* name;
    std::function<void()> run;
};

const Case kCases[] = {
    {"InterpolateChannels",
     [] {
         Floats frame(kFrame, 0), target(kFrame, 3);
         InterpolateChannels(frame.data(), target.data(), kN, 1);
         EXPECT_EQ(3, frame[kN + 1]);
     }},
    {"FreezeChannels",
     [] {
         Floats frame(kFrame, 2), frozen(kFrame, 5);
         FreezeChannels(frame.data(), frozen.data(), kN, 0);
         // Amount 0 takes the live value 2 everywhere but in the very last float, the top
         // frequency, which keeps the held 5.
         EXPECT_EQ(2, frozen[kN]);
         EXPECT_EQ(5, frozen[kN + 1]);
     }},
    {"HybridiseChannels",
     [] {
         Floats a(kFrame, 1), b(kFrame, 0), c(kFrame, 3), d(kFrame, 0), e(kFrame, 0);
         scripted_rand::Script({});
         HybridiseChannels(a.data(), b.data(), c.data(), d.data(), e.data(), kN, 0.5f, 1, 0, 0, 1);
         // There is one draw for each of the N / 2 + 1 channels. Draw 0 counts as 1, which is over
         // percent 0, so mode 1 takes its other branch: 1 + 0.5 · (3 − 1) = 2.
         EXPECT_EQ(kN / 2 + 1, scripted_rand::Draws());
         EXPECT_EQ(2, e[kN]);
         EXPECT_EQ(2, e[kN + 1]);
         EXPECT_EQ(1, b[kN]);
     }},
    {"EnhanceChannels",
     [] {
         Floats frame(kFrame, 0);
         // Ratio 2 puts the first copy, 8 · 0.5 = 4, exactly on the top channel, and the second
         // would land past N. The source itself is halved because two harmonics scale it by 1/2.
         frame[kN / 2] = 8;
         EnhanceChannels(frame.data(), kN, 2, 0.5f, 2);
         EXPECT_EQ(4, frame[kN]);
         EXPECT_EQ(4, frame[kN / 2]);
     }},
    {"MaskChannels",
     [] {
         Floats source(kPacked, 1), destination(kPacked, 0);
         MaskChannels(source.data(), destination.data(), kN);
         EXPECT_EQ(1, destination[kN - 1]);
     }},
    {"StretchChannels",
     [] {
         // N + 2 floats: every channel up to Nyquist, the top frequency last.
         Floats frame(kFrame, 1000);
         // The rate is high enough that 2000 stays below half of it, so no channel is silenced.
         StretchChannels(frame.data(), static_cast<int64_t>(kFrame), 0, 2, 1, 1000000);
         EXPECT_EQ(2000, frame[kN + 1]);
         EXPECT_EQ(2000, frame[kN / 2 + 1]);
         EXPECT_EQ(1000, frame[kN]);  // an amplitude
     }},
    {"BlurChannels",
     [] {
         Floats frame1(kFrame, 1), frame2(kFrame, 5), output(kFrame, 0);
         // The length here counts floats, not the FFT size, hence kFrame.
         BlurChannels(frame1.data(), frame2.data(), output.data(), 0.5f, kFrame);
         EXPECT_EQ(3, output[kN + 1]);
     }},
    {"InvertChannels",
     [] {
         Floats frame(kFrame, 0);
         // Amplitudes at float i and N − i change places, so the top one must arrive at 0 and the
         // one two floats below the middle two floats above it.
         frame[kN] = 7;
         frame[kN / 2 - 2] = 9;
         InvertChannels(frame.data(), kN);
         EXPECT_EQ(7, frame[0]);
         EXPECT_EQ(9, frame[kN / 2 + 2]);
     }},
    {"ShiftChannels",
     [] {
         Floats frame(kFrame, 0);
         frame[kN] = 7;
         frame[kN - 4] = 9;
         // The amplitude at the top wraps to channel 0, and kN − 2 is the last position that is
         // written.
         ShiftChannels(frame.data(), 1, kN);
         EXPECT_EQ(7, frame[0]);
         EXPECT_EQ(9, frame[kN - 2]);
     }},
    {"AccumulateChannels",
     [] {
         Floats held(kFrame, 1), frame(kFrame, 2);
         AccumulateChannels(held.data(), frame.data(), kN, 0.5f);
         EXPECT_EQ(2, held[kN]);
     }},
    {"newTraceChannels",
     [] {
         // Ascending amplitudes keep the sort linear.
         Floats frame(kFrame), scratch(kFrame);
         for (size_t k = 0; k < kFrame; ++k) frame[k] = static_cast<float>(k);
         newTraceChannels(frame.data(), scratch.data(), 2, kN);
         EXPECT_EQ(kN, frame[kN]);
         EXPECT_EQ(kN - 2, frame[kN - 2]);
         EXPECT_EQ(0, frame[kN - 4]);
     }},
    {"shellSort",
     [] {
         Floats values(kFrame);
         for (size_t k = 0; k < kFrame; ++k) values[k] = static_cast<float>(k);
         values[kN] = -1;
         // The smallest value moves from the last even position to the first, which pushes the
         // other even values up by one place. The odd position kN + 1 is not sorted.
         shellSort(values.data(), kFrame);
         EXPECT_EQ(-1, values[0]);
         EXPECT_EQ(kN - 2, values[kN]);
         EXPECT_EQ(kN + 1, values[kN + 1]);
     }},
    {"TraceChannels",
     [] {
         // Equal amplitudes fill the table from channel 0; the louder top
         // channel then evicts the last of them.
         const int64_t capacity = 8;
         Floats frame(kFrame);
         for (size_t k = 0; k < kFrame; k += 2) {
             frame[k] = 1;
             // Distinct frequencies tell equally loud channels apart when an entry is evicted.
             frame[k + 1] = static_cast<float>(k);
         }
         frame[kN] = 2;
         // Channel 0 takes two of the eight entries, so channels 0 to 6 fit. The top channel then
         // evicts channel 6 at float 12, while channel 5 at float 10 stays.
         TraceChannels(frame.data(), capacity, kN, 1);
         EXPECT_EQ(2, frame[kN]);
         EXPECT_EQ(1, frame[2 * (capacity - 3)]);
         EXPECT_EQ(0, frame[2 * (capacity - 2)]);
         EXPECT_EQ(0, frame[kN - 2]);
     }},
    {"MultiplyFFT",
     [] {
         Floats a(kPacked, 2), b(kPacked, 3), product(kPacked, 0);
         // (2 + 2i)(3 + 3i) = 12i, so the last pair holds 0 and 12.
         MultiplyFFT(a.data(), b.data(), product.data(), kN);
         EXPECT_EQ(0, product[kN - 2]);
         EXPECT_EQ(12, product[kN - 1]);
     }},
    {"BrightenFFT",
     [] {
         Floats spectrum(kPacked, 1);
         BrightenFFT(spectrum.data(), kN, 1);
         // The gain near the top is about exp(5) / 1.1, roughly 135, whereas at the bottom it is
         // below 1.
         EXPECT_GT(spectrum[kN - 1], 100);
     }},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LargeFrame : public testing::TestWithParam<Case> {};

TEST_P(LargeFrame, StaysInsideItsArraysAndReachesTheTop) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(AllOperations, LargeFrame, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
