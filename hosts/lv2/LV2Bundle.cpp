/*
 * Builds the symbol and the display name of an audio port: mono gives "in", stereo "in_l" and
 * "in_r", and three channels "in_1" to "in_3".
 */
#include "LV2Bundle.h"

std::string LV2AudioPortSymbol(uint32_t channels, uint32_t channel, bool output) {
    std::string symbol = output ? "out" : "in";
    if (channels == 2) symbol += channel == 0 ? "_l" : "_r";
    else if (channels > 2) symbol += "_" + std::to_string(channel + 1);
    return symbol;
}

std::string LV2AudioPortName(uint32_t channels, uint32_t channel, bool output) {
    std::string name = output ? "Out" : "In";
    if (channels == 2) name += channel == 0 ? " L" : " R";
    else if (channels > 2) name += " " + std::to_string(channel + 1);
    return name;
}
