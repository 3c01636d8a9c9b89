// The spectral channel operations on frames the bytes fill with any floats,
// with arguments drawn within each operation's stated limits (sizes, the
// positions an operation reads, keep, capacity, a distinct product array).
#include <cstdlib>
#include <vector>

#include "FuzzInput.h"
#include "SpectralTools.h"

namespace {

struct XorShift {
    uint32_t state;
    float Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) / 2147483648.0f - 1.0f;
    }
};

void Fill(FuzzInput& in, std::vector<float>& values) {
    float raw[8];
    for (float& r : raw) r = in.RawFloat();
    XorShift noise{in.U32() | 1u};
    const bool useRaw = in.U8() & 1;
    for (size_t i = 0; i < values.size(); ++i) values[i] = useRaw ? raw[i % 8] : noise.Next() * 1000.0f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    srand(1);
    const int64_t N = int64_t{2} << (in.U8() % 12);  // 2 … 4096
    const size_t length = static_cast<size_t>(N) + 2;
    std::vector<float> a(length), b(length), c(length), d(length), e(length);
    Fill(in, a);
    Fill(in, b);
    Fill(in, c);
    Fill(in, d);
    Fill(in, e);

    for (int ops = 0; ops < 16 && !in.Empty(); ++ops) {
        switch (in.U8() % 15) {
            case 0: InterpolateChannels(a.data(), b.data(), N, in.RawFloat()); break;
            case 1: FreezeChannels(a.data(), b.data(), N, in.RawFloat()); break;
            case 2: {
                const float amount = in.RawFloat();
                const int16_t mode = static_cast<int16_t>(in.U16());
                const int16_t percent = static_cast<int16_t>(in.U16());
                const int16_t reset = static_cast<int16_t>(in.U8() % 3);
                HybridiseChannels(a.data(), b.data(), c.data(), d.data(), e.data(), N, amount, mode, percent, reset,
                                  in.RawFloat());
                break;
            }
            case 3: {
                const float ratio = in.RawFloat();
                const float rolloff = in.RawFloat();
                EnhanceChannels(a.data(), static_cast<uint64_t>(N), ratio, rolloff, static_cast<int8_t>(in.U8()));
                break;
            }
            case 4: MaskChannels(a.data(), b.data(), N); break;
            case 5: {
                const int64_t count = static_cast<int64_t>(in.U16() % (length + 1));
                const uint64_t pivot = in.U32();
                const float above = in.RawFloat();
                const float below = in.RawFloat();
                StretchChannels(a.data(), count, pivot, above, below, in.U32());
                break;
            }
            case 6: BlurChannels(a.data(), b.data(), c.data(), in.RawFloat(), in.U16() % (length + 1)); break;
            case 7: InvertChannels(a.data(), N); break;
            case 8: ShiftChannels(a.data(), in.U8() % 9, 2 * (in.U16() % (N / 2 + 1))); break;
            case 9: AccumulateChannels(a.data(), b.data(), N, in.RawFloat()); break;
            case 10: newTraceChannels(a.data(), e.data(), static_cast<int32_t>(in.U32()), static_cast<uint32_t>(N)); break;
            case 11: shellSort(a.data(), in.U16() % (length + 1)); break;
            case 12: TraceChannels(a.data(), static_cast<int16_t>(in.U16()) % 2100, N, static_cast<int16_t>(in.U8() % 4)); break;
            case 13: MultiplyFFT(a.data(), b.data(), c.data(), N); break;
            default: BrightenFFT(a.data(), N, in.RawFloat()); break;
        }
    }
    return 0;
}
