// A fixed amount of Modaline's work for instruction counting: CALLS calls of
// 512 frames of noise through one bank, after one call that designs it.
// Instruction counts do not drift with the machine's load as timings do:
//   valgrind --tool=callgrind --toggle-collect='*ModalineKernel::Process*'
//            dm_count_modaline comb 120 fast 200
// (valgrind offers no AVX-512, so the lanes run 8 wide under it). An
// optional RATE runs the bank at that sample rate instead of the bank's own
// (120 filters: the ladder's below Nyquist sound, 90 at 48000).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchModaline.h"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: dm_count_modaline TYPE 36|120 fast|literal CALLS [RATE]\n");
        return 2;
    }
    const int type = bench::FilterTypeByName(argv[1]);
    const int filters = std::atoi(argv[2]);
    const bool literal = std::strcmp(argv[3], "literal") == 0;
    const int calls = std::atoi(argv[4]);
    const double rate = argc == 6 ? std::atof(argv[5]) : 0.0;
    if (type < 0 || calls < 1 || calls > 100000 || (argc == 6 && !(rate >= 8000.0 && rate <= 1536000.0))) return 2;
    constexpr size_t kSlice = 512;
    const auto size = filters == 120 ? bench::BankSize::Full120 : bench::BankSize::Default36;
    bench::ModalineRig rig(argc == 6 ? rate : bench::BankSampleRate(size));
    bench::ConfigureBank(rig, type, size);
    rig.Kernel().UseReferencePath(literal);
    const auto input = bench::Noise(kSlice * 64, 1);
    std::vector<float> output(kSlice);
    rig.Process(input.data(), output.data(), kSlice);  // designs the bank
    for (int n = 0; n < calls; ++n) rig.Process(input.data() + (n % 64) * kSlice, output.data(), kSlice);
    std::printf("%s, %d active, %s, %d calls of %zu\n", argv[1], rig.Kernel().ActiveFilterCount(), argv[3], calls, kSlice);
    return 0;
}
