// NAME=VALUE resolution and port symbols, on a parameter list shaped like
// the effects' own (names, units, ranges and menus as they describe them).
#include <gtest/gtest.h>

#include "Settings.h"
#include "common/PortSymbol.h"

namespace {

// Feeds text to dmfx::ResolveSetting, dmfx::DescribeParameters and dm::PortSymbol and compares
// what comes back with tables of expected results. The settings tests share one parameter list,
// built by Param and handed out by Parameters. ResolveSetting reports success through its return
// value, then fills either the setting or the error text, so the accepting and the rejecting test
// each read a different output. A change to a name, range or menu in the list has to be matched in
// the expected values and messages of the tables.
EffectParameter Param(AudioUnitParameterID id, const char* name, AudioUnitParameterUnit unit, float min, float max,
                      float def, std::vector<std::string> menu = {}) {
    EffectParameter p{};
    p.id = id;
    p.name = name;
    p.info.unit = unit;
    p.info.minValue = min;
    p.info.maxValue = max;
    p.info.defaultValue = def;
    p.menu = std::move(menu);
    return p;
}

// Built on the first call and shared afterwards, so tests must not depend on changing it. Ids do
// not follow list order: FFT Size is fourth but has id 9, so code that returned a position instead
// of an id would fail. Number of filters is Indexed without a menu, which makes it the case for
// plain whole numbers.
const std::vector<EffectParameter>& Parameters() {
    static const std::vector<EffectParameter> parameters = {
        Param(0, "Alpha stretch", kAudioUnitParameterUnit_Generic, 0.01f, 5, 2),
        Param(2, "Variance type", kAudioUnitParameterUnit_Indexed, 0, 4, 0,
              {"None", "Random", "LFO", "Link amplitude", "Link inverted amp"}),
        Param(8, "Randomize phases", kAudioUnitParameterUnit_Boolean, 0, 1, 0),
        Param(9, "FFT Size", kAudioUnitParameterUnit_Indexed, 0, 7, 3,
              {"512", "1024", "2048", "4096", "8192", "16384", "32768", "65536"}),
        Param(10, "Gain", kAudioUnitParameterUnit_Decibels, -40, 40, 0),
        Param(3, "Number of filters", kAudioUnitParameterUnit_Indexed, 1, 120, 36),
        Param(6, "Wet/dry mix", kAudioUnitParameterUnit_Percent, 0, 100, 100),
    };
    return parameters;
}

TEST(PortSymbol, LowerCaseWithOneUnderscorePerRunAndNoneAtTheEnds) {
    // The two bytes of the accented letter and the space after them form one run, hence the single
    // underscore in caf_1. A name made only of separators gives an empty symbol.
    const std::pair<const char*, const char*> cases[] = {
        {"Alpha stretch", "alpha_stretch"}, {"Wet/dry mix", "wet_dry_mix"},     {"FFT Size", "fft_size"},
        {"  Lo -- bin  cutoff ", "lo_bin_cutoff"}, {"Gain", "gain"},            {"Link inverted amp", "link_inverted_amp"},
        {"8192", "8192"},                     {"Second-order bandpass", "second_order_bandpass"},
        {"caf\xc3\xa9 1", "caf_1"},           {"--", ""},
    };
    for (const auto& [name, symbol] : cases) EXPECT_EQ(dm::PortSymbol(name), symbol) << name;
}

TEST(ResolveSetting, AcceptsNamesSymbolsMenuStringsAndNumbers) {
    struct Case {
        const char* text;
        AudioUnitParameterID id;
        float value;
    };
    const Case cases[] = {
        {"Alpha stretch=3", 0, 3},
        {"alpha_stretch=0.5", 0, 0.5f},
        {" ALPHA-STRETCH = 1e0 ", 0, 1},
        {"Alpha stretch=0.01", 0, 0.01f},  // the minimum as the effect stores it
        {"Variance type=LFO", 2, 2},
        {"variance_type=link inverted amp", 2, 4},
        {"Variance type=1", 2, 1},  // an index
        {"FFT Size=3", 9, 3},       // below the count: the index (4096), as an LV2 port takes it
        {"fft_size=0", 9, 0},
        {"fft_size=7.0", 9, 7},
        {"FFT Size=8192", 9, 4},    // the string, not index 8192
        {"fft_size=512", 9, 0},
        {"fft_size=65536", 9, 7},
        {"Randomize phases=on", 8, 1},
        {"randomize_phases=0", 8, 0},
        {"gain=-40", 10, -40},
        {"Wet/dry mix=50", 6, 50},
        {"number_of_filters=120", 3, 120},
    };
    for (const Case& c : cases) {
        // Fresh objects for each row, so a result left by an earlier row cannot pass for this one.
        dmfx::ParameterSetting setting;
        std::string error;
        ASSERT_TRUE(dmfx::ResolveSetting(Parameters(), c.text, &setting, &error)) << c.text << ": " << error;
        EXPECT_EQ(setting.id, c.id) << c.text;
        // Exact float comparison: 0.01 must parse to the very float that the list holds as its
        // minimum.
        EXPECT_EQ(setting.value, c.value) << c.text;
    }
}

TEST(ResolveSetting, RejectsWithOneLineThatSaysWhatWouldWork) {
    // Messages are matched as fragments, so a row may stop in the middle of a list. The nan row
    // matters because NaN compares false with both limits, so a plain below-or-above test would
    // let it through. FFT Size=8 is one past the last index, 7.
    const std::pair<const char*, const char*> cases[] = {
        {"alpha", "--set needs NAME=VALUE, got \"alpha\""},
        {"alpa stretch=2", "unknown parameter \"alpa stretch\" (did you mean \"Alpha stretch\", alpha_stretch?)"},
        {"beta=1", "unknown parameter \"beta\"; the parameters are: Alpha stretch, Variance type,"},
        {"Alpha stretch=abc", "\"Alpha stretch\" needs a number from 0.01 to 5, not \"abc\""},
        {"Alpha stretch=nan", "needs a number"},
        {"Alpha stretch=", "needs a number"},
        {"Alpha stretch=7", "\"Alpha stretch\" must be from 0.01 to 5, not 7"},
        {"gain=41", "\"Gain\" must be from -40 to 40 dB, not 41"},
        {"FFT Size=8", "\"FFT Size\" has no value \"8\"; choose one of: 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536 (or its index, 0 to 7)"},
        {"fft_size=3.5", "has no value \"3.5\""},
        {"fft_size=-1", "has no value \"-1\""},
        {"Variance type=Sine", "choose one of: None, Random, LFO, Link amplitude, Link inverted amp"},
        {"variance_type=5", "has no value \"5\""},
        {"Variance type=Link amp", "(did you mean \"Link amplitude\"?)"},
        {"Number of filters=36.5", "\"Number of filters\" needs a whole number, not \"36.5\""},
        {"Randomize phases=maybe", "needs a number"},
    };
    for (const auto& [text, message] : cases) {
        dmfx::ParameterSetting setting;
        std::string error;
        EXPECT_FALSE(dmfx::ResolveSetting(Parameters(), text, &setting, &error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
        // The message may not contain a line break anywhere, even where it lists a whole menu.
        EXPECT_EQ(error.find('\n'), std::string::npos) << text;
    }
}

TEST(DescribeParameters, ShowsSymbolsRangesDefaultsUnitsAndMenus) {
    const std::string table = dmfx::DescribeParameters(Parameters());
    for (const char* expected : {"wet_dry_mix", "0.01 to 5", "-40 to 40", "dB", "4096",
                                 "512 | 1024 | 2048 | 4096 | 8192 | 16384 | 32768 | 65536"}) {
        EXPECT_NE(table.find(expected), std::string::npos) << expected << " missing from:\n" << table;
    }
}

}  // namespace
