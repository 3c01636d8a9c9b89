// The spectral channel operations on frames the bytes fill with any floats,
// with arguments drawn within each operation's stated limits (sizes, the
// positions an operation reads, keep, capacity, a distinct product array).
// After every call: the arrays the operation does not write are unchanged,
// and what it writes obeys its rule, worked out here from the rule alone
// (whole results where the rule is a formula, invariants elsewhere).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "FuzzSignals.h"
#include "SpectralTools.h"

namespace {

using Floats = std::vector<float>;

// Draws eight raw floats, a seed and a choice byte whichever way the choice falls, so each array
// takes the same number of bytes from the input and the draws after it keep their place. The frame
// is then either the eight raw floats repeated or scaled noise.
void Fill(FuzzInput& in, Floats& values) {
    float raw[8];
    for (float& r : raw) r = in.RawFloat();
    // Setting the low bit keeps the seed from being zero, a state an xorshift generator can't
    // leave: it would give zeros for good. A drawn 6 becomes 7.
    XorShift noise{in.U32() | 1u};
    const bool useRaw = in.U8() & 1;
    // The raw pattern has period 8, so float 9 repeats raw[1]. As 8 is even, amplitudes come from
    // raw[0], [2], [4], [6] and frequencies from the odd ones, which gives large frames many equal
    // amplitudes.
    for (size_t i = 0; i < values.size(); ++i) values[i] = useRaw ? raw[i % 8] : noise.Next() * 1000.0f;
}

// Ends the process with abort, which the fuzzer records as a crash together with the input that
// led to it. The position counts floats, not pairs: float 7 is the frequency of pair 3.
[[noreturn]] void Fail(const char* operation, const char* what, size_t at) {
    std::fprintf(stderr, "fuzz: %s: %s (float %zu)\n", operation, what, at);
    std::abort();
}

// The same float, or NaN for NaN.
bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Stops at the first float that differs. Same compares bits, so +0 and −0 count as different here,
// while NaNs match whatever their payload. Both arrays must have the same length, since the loop
// is bounded by the expected one.
void ExpectSame(const char* operation, const Floats& expected, const Floats& actual, const char* what) {
    for (size_t i = 0; i < expected.size(); ++i)
        if (!Same(expected[i], actual[i])) Fail(operation, what, i);
}

// Every even (amplitude) float is as before or +0/−0; every odd one as before.
void ExpectOnlySilenced(const char* operation, const Floats& before, const Floats& after) {
    for (size_t i = 0; i < before.size(); ++i) {
        const bool kept = Same(before[i], after[i]);
        // The comparison with 0.0f accepts both signed zeros, and also a NaN amplitude that was
        // set to zero. A changed odd float fails even when its new value is zero.
        if (!(kept || (i % 2 == 0 && after[i] == 0.0f))) Fail(operation, "changed more than silencing", i);
    }
}

}  // namespace

// The bytes are read in a fixed order: size, five frames, then up to 16 operations with their
// arguments. Changing a draw changes what stored inputs mean. The arrays carry over from one
// operation to the next, so later operations also see values that earlier ones produced.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // Restarts the C library's random sequence for each input, so an operation that draws from
    // rand() behaves the same when a failing input is run again.
    srand(1);
    const int64_t N = int64_t{2} << (in.U8() % 12);  // 2 … 4096
    // N + 2 floats hold N/2 + 1 pairs of amplitude (even) and frequency (odd). With N = 8 that is
    // 10 floats, and the top pair sits at 8 and 9. The length is even, so a loop over pairs may
    // read i + 1.
    const size_t length = static_cast<size_t>(N) + 2;
    Floats a(length), b(length), c(length), d(length), e(length);
    Fill(in, a);
    Fill(in, b);
    Fill(in, c);
    Fill(in, d);
    Fill(in, e);

    for (int ops = 0; ops < 16 && !in.Empty(); ++ops) {
        // Taken anew before each operation, because they serve twice: as the operands from which
        // the expected result is worked out, and as the state that unwritten arrays must still
        // have afterwards.
        const Floats a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
        // Which arrays the operation may write; the rest must not move.
        bool writesA = false, writesB = false, writesC = false, writesD = false, writesE = false;
        const char* name = "";
        // Remainders 0 to 13 select the numbered cases and 14 falls to the default, so a new
        // operation needs both a case and a larger divisor.
        switch (in.U8() % 15) {
            case 0: {
                name = "InterpolateChannels";
                writesA = true;
                const float amount = in.RawFloat();
                InterpolateChannels(a.data(), b.data(), N, amount);
                Floats expected = a0;
                // The comparison is bit for bit, so the terms stand in the order the rule states
                // them; an algebraically equal form could round differently. Frame 1, target 3 and
                // amount 0.5 give 1 + 0.5 · 2 = 2.
                for (size_t i = 0; i < length; ++i) expected[i] = a0[i] + amount * (b0[i] - a0[i]);
                ExpectSame(name, expected, a, "not frame + amount · (target − frame)");
                break;
            }
            case 1: {
                name = "FreezeChannels";
                writesB = true;
                const float amount = in.RawFloat();
                FreezeChannels(a.data(), b.data(), N, amount);
                Floats expected = b0;
                // The bound i + 1 < length leaves out the last float, which therefore keeps the
                // frozen frame's value. With N = 8, floats 0 to 8 are computed and float 9 stays.
                for (size_t i = 0; i + 1 < length; ++i) expected[i] = a0[i] + amount * (b0[i] - a0[i]);
                ExpectSame(name, expected, b, "not frame + amount · (frozen − frame), top frequency kept");
                break;
            }
            case 2: {
                name = "HybridiseChannels";
                writesB = writesD = writesE = true;
                const float amount = in.RawFloat();
                // Mode and percent take any 16-bit pattern, negative numbers included, while reset
                // is held to 0, 1 or 2.
                const int16_t mode = static_cast<int16_t>(in.U16());
                const int16_t percent = static_cast<int16_t>(in.U16());
                const int16_t reset = static_cast<int16_t>(in.U8() % 3);
                HybridiseChannels(a.data(), b.data(), c.data(), d.data(), e.data(), N, amount, mode, percent, reset,
                                  in.RawFloat());
                // Output frequencies interpolate frame1 → frame2.
                for (size_t i = 1; i < length; i += 2)
                    if (!Same(e[i], a0[i] + amount * (c0[i] - a0[i]))) Fail(name, "output frequency", i);
                break;
            }
            case 3: {
                name = "EnhanceChannels";
                writesA = true;
                const float ratio = in.RawFloat();
                const float rolloff = in.RawFloat();
                EnhanceChannels(a.data(), static_cast<uint64_t>(N), ratio, rolloff, static_cast<int8_t>(in.U8()));
                break;
            }
            case 4: {
                name = "MaskChannels";
                writesB = true;
                MaskChannels(a.data(), b.data(), N);
                // Each pair below N is the destination's or the source's, whole.
                for (size_t i = 0; i + 1 < static_cast<size_t>(N); i += 2) {
                    // Both floats of a pair must come from the same array: an amplitude from the
                    // source beside a frequency from the destination fails, unless the arrays
                    // agree there.
                    const bool kept = Same(b[i], b0[i]) && Same(b[i + 1], b0[i + 1]);
                    const bool copied = Same(b[i], a0[i]) && Same(b[i + 1], a0[i + 1]);
                    if (!kept && !copied) Fail(name, "pair neither kept nor copied", i);
                }
                // The top pair lies at N and N + 1, past the range the operation is given, so it
                // must still be the destination's.
                for (size_t i = static_cast<size_t>(N); i < length; ++i)
                    if (!Same(b[i], b0[i])) Fail(name, "touched past the spectrum", i);
                break;
            }
            case 5: {
                name = "StretchChannels";
                writesA = true;
                // Counts from 0 to the whole length are drawn, odd ones too. With count 3 just the
                // frequency at float 1 is stretched, as float 3 is out of range.
                const int64_t count = static_cast<int64_t>(in.U16() % (length + 1));
                const uint64_t pivot = in.U32();
                const float above = in.RawFloat();
                const float below = in.RawFloat();
                const uint64_t rate = in.U32();
                StretchChannels(a.data(), count, pivot, above, below, rate);
                Floats expected = a0;
                const float p = static_cast<float>(pivot);
                // The halving is done on integers before the conversion, so a rate of 44101 gives
                // a ceiling of 22050, not 22050.5.
                const float ceiling = static_cast<float>(rate / 2);
                for (int64_t i = 1; i < count; i += 2) {
                    const float f = a0[i];
                    // With pivot 1000, a frequency of 400 and below = 2 give 1000 − 600 · 2 =
                    // −200, which is silenced; 2000 with above = 1.5 gives 2500. A NaN frequency
                    // fails p > f, takes the upper branch and stays NaN.
                    const float moved = p > f ? p - (p - f) * below : p + (f - p) * above;
                    const bool silenced = p > f ? moved < 0.0f : moved > ceiling;
                    expected[i] = silenced ? 0.0f : moved;
                    // A partial pushed out of range loses its amplitude as well as its frequency,
                    // so the whole pair becomes zero.
                    if (silenced) expected[i - 1] = 0.0f;
                }
                ExpectSame(name, expected, a, "not the stretch about the pivot");
                break;
            }
            case 6: {
                name = "BlurChannels";
                writesC = true;
                const float amount = in.RawFloat();
                const size_t count = in.U16() % (length + 1);
                BlurChannels(a.data(), b.data(), c.data(), amount, static_cast<int64_t>(count));
                Floats expected = c0;
                for (size_t i = 0; i < count; ++i) expected[i] = amount * (b0[i] - a0[i]) + a0[i];
                ExpectSame(name, expected, c, "not amount · (frame2 − frame1) + frame1");
                break;
            }
            case 7: {
                name = "InvertChannels";
                writesA = true;
                InvertChannels(a.data(), N);
                Floats expected = a0;
                // Stopping at N/2 swaps each pair of amplitudes once; going further would swap
                // them back. With N = 8, floats 0 and 8 and floats 2 and 6 change places and float
                // 4 stays. Frequencies don't move.
                for (size_t k = 0; 2 * k < static_cast<size_t>(N) / 2; ++k)
                    std::swap(expected[2 * k], expected[static_cast<size_t>(N) - 2 * k]);
                ExpectSame(name, expected, a, "amplitudes of k and N/2 − k not swapped");
                break;
            }
            case 8: {
                name = "ShiftChannels";
                writesA = true;
                const uint64_t steps = in.U8() % 9;
                // Gives an even position from 0 to N, so top names an amplitude: for N = 8 one of
                // 0, 2, 4, 6 and 8.
                const int64_t top = 2 * (in.U16() % (N / 2 + 1));
                ShiftChannels(a.data(), steps, top);
                // Odd floats and everything past top stay.
                for (size_t i = 0; i < length; ++i)
                    if ((i % 2 == 1 || static_cast<int64_t>(i) > top) && !Same(a[i], a0[i]))
                        Fail(name, "moved a frequency or a float past top", i);
                break;
            }
            case 9: {
                name = "AccumulateChannels";
                writesA = true;
                const float decay = in.RawFloat();
                AccumulateChannels(a.data(), b.data(), N, decay);
                Floats expected = a0;
                for (size_t i = 0; i < length; i += 2) {
                    // A louder incoming partial brings its frequency along; otherwise the held
                    // amplitude decays and its frequency stays. Held 0.8 against 0.5 with decay
                    // 0.9 leaves 0.72. Equal amplitudes decay, and so does a held one that meets
                    // NaN, since the comparison is then false.
                    if (b0[i] > a0[i]) {
                        expected[i] = b0[i];
                        expected[i + 1] = b0[i + 1];
                    } else {
                        expected[i] = a0[i] * decay;
                    }
                }
                ExpectSame(name, expected, a, "not the peak hold");
                break;
            }
            case 10: {
                name = "newTraceChannels";
                writesA = writesE = true;
                newTraceChannels(a.data(), e.data(), static_cast<int32_t>(in.U32()), static_cast<uint32_t>(N));
                ExpectOnlySilenced(name, a0, a);
                break;
            }
            case 11: {
                name = "shellSort";
                writesA = true;
                const size_t count = in.U16() % (length + 1);
                shellSort(a.data(), static_cast<uint32_t>(count));
                // Odd floats and floats past count stay; the even ones below
                // count are the same values, ascending (when none is NaN).
                Floats before, after;
                // Splits the array by the sort's rule: with count 5, floats 0, 2 and 4 are
                // collected and the rest must be unchanged.
                for (size_t i = 0; i < length; ++i) {
                    if (i % 2 == 0 && i < count) {
                        before.push_back(a0[i]);
                        after.push_back(a[i]);
                    } else if (!Same(a[i], a0[i])) {
                        Fail(name, "moved a float it does not sort", i);
                    }
                }
                // NaN has no place in the order that std::sort and std::is_sorted require, so the
                // order is checked just for inputs without one.
                if (std::none_of(before.begin(), before.end(), [](float v) { return std::isnan(v); })) {
                    if (!std::is_sorted(after.begin(), after.end())) Fail(name, "not ascending", 0);
                    std::sort(before.begin(), before.end());
                    // Compares with == instead of Same because +0 and −0 tie in the ordering and
                    // may come out either way round. Position i among the amplitudes is float 2 ·
                    // i of the array.
                    for (size_t i = 0; i < after.size(); ++i)
                        if (!(before[i] == after[i])) Fail(name, "not the same values", 2 * i);
                }
                break;
            }
            case 12: {
                name = "TraceChannels";
                writesA = true;
                // The remainder keeps the sign, so keep runs from −2099 to 2099. The largest frame
                // has 2049 pairs, so this covers negative counts, zero and more than there are.
                TraceChannels(a.data(), static_cast<int16_t>(in.U16()) % 2100, N, static_cast<int16_t>(in.U8() % 4));
                ExpectOnlySilenced(name, a0, a);
                break;
            }
            case 13: {
                name = "MultiplyFFT";
                writesC = true;
                MultiplyFFT(a.data(), b.data(), c.data(), N);
                Floats expected = c0;
                // The first two floats are multiplied separately, as two real values; from float 2
                // on each pair is a complex number. (1 + 2i)(3 + 4i) gives 3 − 8 = −5 and 4 + 6 =
                // 10. Floats N and N + 1 keep what c held.
                expected[0] = a0[0] * b0[0];
                expected[1] = a0[1] * b0[1];
                for (size_t r = 2; r < static_cast<size_t>(N); r += 2) {
                    expected[r] = a0[r] * b0[r] - a0[r + 1] * b0[r + 1];
                    expected[r + 1] = a0[r] * b0[r + 1] + a0[r + 1] * b0[r];
                }
                ExpectSame(name, expected, c, "not the bin-by-bin product");
                break;
            }
            default: {
                name = "BrightenFFT";
                writesA = true;
                const float amount = in.RawFloat();
                BrightenFFT(a.data(), N, amount);
                if (amount == 0.0f) ExpectSame(name, a0, a, "amount 0 changed the spectrum");
                for (size_t i = static_cast<size_t>(N); i < length; ++i)
                    if (!Same(a[i], a0[i])) Fail(name, "touched past the spectrum", i);
                break;
            }
        }
        // Each case must set the flag of each array its operation may write, or a correct write is
        // reported here.
        if (!writesA) ExpectSame(name, a0, a, "wrote the first array");
        if (!writesB) ExpectSame(name, b0, b, "wrote the second array");
        if (!writesC) ExpectSame(name, c0, c, "wrote the third array");
        if (!writesD) ExpectSame(name, d0, d, "wrote the fourth array");
        if (!writesE) ExpectSame(name, e0, e, "wrote the fifth array");
    }
    return 0;
}
