// The machine-friendly name of a parameter, shared by the LV2 bundle
// generator (port symbols) and the command-line tool (NAME=VALUE settings),
// so the two always agree: lower case, every run of characters other than
// ASCII letters and digits becomes one '_', and none is left at either end.
//   "Alpha stretch" -> alpha_stretch, "Wet/dry mix" -> wet_dry_mix,
//   "FFT Size" -> fft_size
#pragma once

#include <string>

namespace dm {

inline std::string PortSymbol(const std::string& name) {
    std::string symbol;
    bool pendingSeparator = false;
    for (unsigned char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            pendingSeparator = true;
            continue;
        }
        if (pendingSeparator && !symbol.empty()) symbol += '_';
        pendingSeparator = false;
        symbol += static_cast<char>(letter && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return symbol;
}

}  // namespace dm
