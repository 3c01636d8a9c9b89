/*
 * Holds the command-line option table and builds the manual page from it and from the effect
 * catalogue. ManPage appends the sections in reading order to one string, passing that string to
 * Effect, Parameter and Presets for the parts that vary by effect. Text from the tables is plain
 * and gets escaped on its way in, while the literals written in ManPage are already roff and are
 * appended as they stand. Keeping those two kinds apart is what a change here has to respect.
 */
#include <cmath>
#include <cstdio>

#include "Docs.h"
#include "Settings.h"
#include "common/PortSymbol.h"

namespace dmfx {

// The table is built on the first call and shared by reference afterwards. Its order is the order
// of the OPTIONS section. Texts are plain, without roff escapes, and stay on one line each. A
// missing short name or argument is "", not null, because ManPage reads the first character to see
// whether there is one.
const std::vector<OptionDoc>& Options() {
    static const std::vector<OptionDoc> options = {
        {"-s", "--set", "NAME=VALUE",
         "Set a parameter. NAME is its name (\"Alpha stretch\") or its symbol (alpha_stretch); VALUE is a number "
         "or, for a menu, one of its values (\"Dorian scale\", dorian_scale, 8192) or its index from 0: a whole "
         "number below the menu's length is the index (fft_size=3 is 4096), anything else must be a value. NAME=V0..V1 ramps a numeric "
         "parameter in a straight line from V0 at the start of the input to V1 at its end."},
        {"-p", "--preset", "NAME",
         "Start from one of the effect's presets, named by its label in any case or its short form; --set and "
         "--automate apply on top of it."},
        {"", "--automate", "NAME=BREAKPOINTS",
         "Move a parameter over time. BREAKPOINTS is t0:v0,t1:v1,... with times in seconds from the start of the "
         "input, strictly rising, or the name of a file holding one \"t v\" pair per line (# starts a comment). "
         "Between breakpoints a numeric value moves in a straight line (whole-number parameters by whole "
         "steps); menus and switches change at each breakpoint. Before the first breakpoint and after the last "
         "the value holds. A breakpoint past the end of an input is refused. A change that moves the effect's "
         "latency (Dilatone's FFT size) keeps the output lined up with the input: the effect drops the audio it "
         "held at the old size, so up to the longer of the two latencies just before the change is silent, and "
         "from the change on every output frame is the input frame at the same time again."},
        {"", "--seed", "N",
         "Seed (0 to 4294967295) for the effects' random draws: Dilatone's \"Random\" variance type and "
         "\"Randomize phases\". The same seed, input and settings give the same output, byte for byte; every "
         "file of a batch starts from the seed. Without it each run draws a new seed, which -v shows."},
        {"-o", "--output-dir", "DIR", "Batch: write each input into DIR under its own name."},
        {"-j", "--jobs", "N", "Files processed at once, 1 to 256 (default: one per core)."},
        {"", "--block", "N", "Frames per render call, 1 to 65536 (default 512)."},
        {"", "--raw", "",
         "Write exactly what the effect emits for the input's length: no latency compensation, no tail."},
        {"-y", "--overwrite", "",
         "Replace outputs that exist. Without it an existing output is kept: at a terminal the tool asks, "
         "elsewhere it refuses with exit status 1 and touches nothing."},
        {"-t", "--type", "TYPE",
         "The output's format: wav, aiff, flac or ogg. Needed when the output is - (standard output); "
         "otherwise the output's extension tells."},
        {"-b", "--bits", "16|24|32",
         "Output sample size. 16-bit output gets triangular (TPDF) dither; 24- and 32-bit and float get none. "
         "FLAC takes 16 or 24."},
        {"-e", "--encoding", "float|signed", "Output samples as 32-bit floats or as signed integers."},
        {"-v", "--verbose", "", "Say the seed in use, so that a run can be repeated with --seed."},
        {"-q", "--quiet", "", "No progress bar and no clipping warning."},
        {"", "--list", "", "List the effects."},
        {"-h", "--help", "", "Show the usage; after EFFECT, the effect's parameters and presets."},
        {"-V", "--version", "", "Show the versions of dmfx and of its effects."},
    };
    return options;
}

namespace {

// Text for a roff line: backslashes escaped, hyphens kept as hyphens (not
// minus signs), and a line that would start with a control character
// protected.
std::string Roff(const std::string& text) {
    std::string out;
    // Works one character at a time, so the backslashes it adds are not escaped again. Running the
    // result through a second time would break it, though: "a-b" becomes "a\-b", and a second pass
    // would print the backslash.
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // roff takes a line starting with a dot or an apostrophe as a request; the zero-width \& in
    // front prevents that. Just the start of the string is checked, so the text should hold no
    // line breaks.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Takes plain text and escapes it here, so callers must neither escape the argument nor pass the
// result to Roff, which would turn the font changes into visible text.
std::string Bold(const std::string& text) { return "\\fB" + Roff(text) + "\\fR"; }
std::string Italic(const std::string& text) { return "\\fI" + Roff(text) + "\\fR"; }

std::string UnitSuffix(AudioUnitParameterUnit unit) {
    switch (unit) {
        case kAudioUnitParameterUnit_Percent: return " %";
        case kAudioUnitParameterUnit_Seconds: return " s";
        case kAudioUnitParameterUnit_Hertz: return " Hz";
        case kAudioUnitParameterUnit_Cents: return " cents";
        case kAudioUnitParameterUnit_Decibels: return " dB";
        case kAudioUnitParameterUnit_Milliseconds: return " ms";
        default: return "";
    }
}

// The menu string a value selects, or "" when the row has no menu.
std::string MenuString(const ParameterRow& row, float value) {
    // Menu entries count from the row's minimum, and fractions round down: with a minimum of 1, a
    // value of 2.6 gives index 1, the second entry.
    const double index = std::floor(static_cast<double>(value) - static_cast<double>(row.minValue));
    // The range is tested while the index is still a double, since a negative one cast to size_t
    // would become huge or be undefined.
    if (row.menu == nullptr || index < 0 || index >= static_cast<double>(row.menuCount)) return "";
    return row.menu[static_cast<size_t>(index)];
}

// Tries the menu first, then on/off, then a number with its unit. A value outside its menu
// therefore falls through to one of the later forms. The result is unescaped; callers pass it
// through Roff or Italic when it may hold special characters.
std::string ValueText(const ParameterRow& row, float value) {
    const std::string menu = MenuString(row, value);
    if (!menu.empty()) return menu;
    if (row.unit == kAudioUnitParameterUnit_Boolean) return value != 0 ? "on" : "off";
    return FormatValue(value) + UnitSuffix(row.unit);
}

// Writes one .TP entry: the line after .TP is the tag, and what follows is the indented body. The
// body has three forms, for menus, switches and numbers, and the menu test comes first so that a
// row with a menu lists its entries whatever its unit.
void Parameter(std::string& page, const ParameterRow& row) {
    // The symbol is computed from the name, so renaming a parameter changes both in the page.
    const std::string symbol = dm::PortSymbol(row.name);
    page += ".TP\n" + Bold(row.name) + " (" + Italic(symbol) + ")\n";
    if (row.menu != nullptr) {
        page += "One of: ";
        for (size_t i = 0; i < row.menuCount; ++i) {
            page += (i ? ", " : "") + Italic(row.menu[i]);
        }
        page += "; default " + Italic(ValueText(row, row.defaultValue)) + ".\n";
    } else if (row.unit == kAudioUnitParameterUnit_Boolean) {
        page += "On or off (1 or 0); default " + ValueText(row, row.defaultValue) + ".\n";
    } else {
        // The sentence is put together plain and escaped once as a whole, which also covers minus
        // signs in negative limits. The unit follows the maximum and the default but not the
        // minimum. Indexed rows have no unit suffix, so ", whole numbers" comes straight after the
        // maximum.
        page += Roff("From " + FormatValue(row.minValue) + " to " + FormatValue(row.maxValue) +
                     UnitSuffix(row.unit) +
                     (row.unit == kAudioUnitParameterUnit_Indexed ? ", whole numbers" : "") + "; default " +
                     ValueText(row, row.defaultValue) + ".") +
                "\n";
    }
    // Without .br roff would fill the comment into the same line as the range and default.
    page += ".br\n" + Roff(row.comment) + "\n";
}

void Effect(std::string& page, const dm::EffectInfo& e) {
    page += ".SS " + Roff(e.name) + "\n" + Roff(e.comment) + "\n";
    if (e.reportsLatency) page += "The output is lined up with the input: the effect's latency is removed.\n";
    // Tested after the heading is written, so an effect without a parameter table still gets its
    // name and comment in the page.
    if (e.parameters == nullptr) return;
    for (size_t id = 0; id < e.parameters->Count(); ++id) Parameter(page, e.parameters->Row(id));
}

void Presets(std::string& page, const dm::EffectInfo& e) {
    // Returns before the heading, so an effect without presets leaves no empty subsection. The
    // parameter table is needed too, because the preset values refer to it by id.
    if (e.presetCount == 0 || e.parameters == nullptr) return;
    page += ".SS " + Roff(e.name) + "\n";
    for (size_t i = 0; i < e.presetCount; ++i) {
        const dm::EffectPreset& p = e.presets[i];
        page += ".TP\n" + Bold(p.label) + " (" + Italic(p.slug) + ")\n";
        std::string values;
        for (size_t v = 0; v < p.valueCount; ++v) {
            // Row is called just for ids the table has; a preset value with an unknown id is left
            // out of the list.
            if (!e.parameters->Has(p.values[v].id)) continue;
            const ParameterRow& row = e.parameters->Row(p.values[v].id);
            // Gives pairs such as "Gain 3 dB, Mode Soft", with menu values shown by name rather
            // than by number.
            values += (values.empty() ? "" : ", ") + std::string(row.name) + " " + ValueText(row, p.values[v].value);
        }
        page += Roff(values + "; the other parameters at their defaults.") + "\n";
    }
}

}  // namespace

// Each piece appended must end in a newline, because the next one may open with a request, and
// roff recognises those only at the start of a line.
std::string ManPage(const std::vector<dm::EffectInfo>& effects) {
    std::string names, firstEffect = effects.empty() ? "EFFECT" : effects.front().name;
    // Bold has already escaped the names, so this list goes into the description without another
    // pass through Roff.
    for (const dm::EffectInfo& e : effects) names += (names.empty() ? "" : ", ") + Bold(e.name);

    std::string page;
    page += ".\\\" Generated from the effect catalogue by dmfx_docs; edit the catalogue, not this file.\n";
    // The date field is left empty, so the page does not differ from one build day to the next.
    // DMFX_VERSION has to be a string literal, as it is joined to its neighbours by the
    // preprocessor's and compiler's literal concatenation.
    page += ".TH DMFX 1 \"\" \"dmfx " DMFX_VERSION "\" \"User Commands\"\n";
    page += ".SH NAME\ndmfx \\- run audio files through the Dilatone and Modaline effects\n";
    page += ".SH SYNOPSIS\n";
    // .RI alternates roman and italic and joins its arguments without spaces, which prints the
    // brackets upright around an italic word.
    page += ".B dmfx\n.I EFFECT IN OUT\n.RI [ options ]\n.br\n";
    page += ".B dmfx\n.I EFFECT IN\\fR...\\fP\n.B \\-o\n.I DIR\n.RI [ options ]\n.br\n";
    page += ".B dmfx \\-\\-list\n.br\n.B dmfx\n.I EFFECT\n.B \\-\\-help\n.br\n.B dmfx \\-\\-version\n";
    page += ".SH DESCRIPTION\n";
    // Line breaks in this text matter. The extensions stand in mid-line; rewrapping so that a line
    // began with ".wav" or ".flac" would make roff read it as a request and drop it. The rate and
    // channel limits come from the dm constants, so they follow changes there.
    page += ".B dmfx\nruns one effect (" + names +
            ") over audio files, offline, as a plug-in host would.\n"
            "Inputs may be WAV, AIFF, FLAC or OGG (anything libsndfile reads).\n"
            "The output's extension picks its format: .wav and .aiff 32\\-bit float, .flac 24\\-bit, .ogg Vorbis;\n"
            "sample rate and channels are kept. The effects run at sample rates from " +
            FormatValue(static_cast<float>(dm::kMinSampleRate)) + " to " +
            FormatValue(static_cast<float>(dm::kMaxSampleRate)) + " Hz, on up to " + std::to_string(dm::kMaxChannels) +
            " channels.\n"
            "By default the output lines up with the input sample for sample (the effect's latency is removed)\n"
            "and tails ring out until they fall below \\-120 dBFS, for at most 30 seconds.\n"
            "An output appears only when it is complete.\n";
    // The comma after "Interpolation time" is a separate argument to .IR, so it is set upright and
    // directly against the italic words.
    page += ".PP\nParameters keep their defaults unless a preset,\n"
            ".B \\-\\-set\nor\n.B \\-\\-automate\nchanges them.\n"
            "Changes over time reach the effect inside its render calls, the way a host automates a\n"
            "plug-in: a moving value in steps every 20 ms, a menu or switch at the first frame of its\n"
            "breakpoint. A glide of Modaline's fundamental follows its\n"
            ".IR \"Interpolation time\" ,\n"
            "and Dilatone takes a change at its next analysis frame.\n";

    page += ".SH OPTIONS\n";
    for (const OptionDoc& o : Options()) {
        page += ".TP\n";
        // For --set the head becomes \fB\-s\fR, \fB\-\-set\fR \fINAME=VALUE\fR. An option without
        // a short name starts at the long one, and a flag ends there.
        std::string head;
        if (*o.shortName) head += Bold(o.shortName) + ", ";
        head += Bold(o.longName);
        if (*o.argument) head += " " + Italic(o.argument);
        page += head + "\n" + Roff(o.text) + "\n";
    }

    page += ".SH EFFECTS\n"
            "Each parameter is listed with its name and, in brackets, its symbol; either may be given to\n"
            ".BR \\-\\-set .\n"
            "Menu values may be typed as shown, in any case, or in their symbol form (lower case, '_' for spaces).\n";
    for (const dm::EffectInfo& e : effects) Effect(page, e);

    // These figures are typed in, not computed, and rest on the dB/10 exponent: +3 dB gives
    // 10^0.3, about 2, and \-6 dB gives 10^-0.6, about 0.25. The usual amplitude rule of dB/20
    // would give other numbers, so this section and the "3 dB quieter" example must change along
    // with the gain law.
    page += ".SH LEVELS\n"
            "The effects' gain parameters are in decibels, and the factor they put on the amplitude is\n"
            ".BR 10^(dB/10) :\n"
            "+3 dB doubles the amplitude, +10 dB multiplies it by 10, \\-3 dB halves it.\n"
            "Resonant settings can ring far above full scale; lower the effect's\n"
            ".I Gain\n"
            "(for example\n.BR \"\\-\\-set gain=\\-6\" ,\n"
            "a quarter of the amplitude) when the output is too loud.\n";

    page += ".SH PRESETS\n"
            "Presets are the same as the LV2 plug-ins carry. Give the label or the short form in brackets to\n"
            ".BR \\-\\-preset .\n";
    // Effects come in catalogue order, the same as in the EFFECTS section.
    for (const dm::EffectInfo& e : effects) Presets(page, e);

    page += ".SH EXAMPLES\n";
    // Command lines wrap with a backslash to stay inside an 80-column terminal.
    const char* examples[][2] = {
        {"dmfx dilatone in.wav out.wav \\e\n    \\-\\-set \"Alpha stretch=1.5\" \\-\\-set fft_size=8192",
         "Warp the spectrum of one file with a larger analysis frame."},
        {"dmfx modaline drums/*.flac \\-o resonated \\e\n    \\-\\-set scale=dorian_scale \\-\\-set fundamental_frequency=110",
         "Run a batch of files through a Dorian filter bank on A2."},
        {"dmfx dilatone in.wav out.wav \\e\n    \\-\\-preset \"Gentle shimmer\" \\-\\-set gain=\\-3",
         "Start from a preset, 3 dB quieter (half the amplitude)."},
        {"dmfx modaline in.wav out.wav \\-\\-set interpolation_time=0 \\e\n    \\-\\-set fundamental_frequency=110..220",
         "Sweep the filter bank up an octave over the length of the file."},
        {"dmfx dilatone in.wav out.wav \\e\n    \\-\\-automate alpha_stretch=0:1,2:2.5,4:1",
         "Bend the spectrum down and back over four seconds."},
        {"dmfx dilatone in.wav out.wav \\-\\-set variance_type=random \\-\\-seed 7",
         "Random variance that comes out the same every run."},
    };
    // The two strings of a pair are treated differently: the description is plain and goes through
    // Roff, while the command is ready-made roff and goes in untouched. Its \e prints the wrapping
    // backslash, and .EX keeps the line break and indentation that filling would remove.
    for (const auto& example : examples) {
        page += ".PP\n" + Roff(example[1]) + "\n.PP\n.RS\n.EX\n" + example[0] + "\n.EE\n.RE\n";
    }

    // The statuses are written by hand here, so a change to what the tool returns has to be
    // repeated in this list.
    page += ".SH EXIT STATUS\n"
            ".TP\n.B 0\nEvery file was processed.\n"
            ".TP\n.B 1\nBad command line: an unknown effect, option, parameter, preset or value; nothing was written.\n"
            ".TP\n.B 2\nProcessing error: a file could not be read, processed or written.\n";
    page += ".SH SEE ALSO\n.BR sox (1),\n.BR lv2apply (1),\n.BR jalv (1)\n";
    return page;
}

}  // namespace dmfx
