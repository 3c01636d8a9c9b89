// What dmfx says about itself: --version, the manual page and the bash
// completion generated from the catalogue, and where `cmake --install` puts
// them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "CliTestSupport.h"
#include "EffectCatalogue.h"
#include "common/PortSymbol.h"

namespace {

using namespace clitest;

const std::string kTool = DMFX_TOOL;
const std::string kManPage = DMFX_MAN_PAGE;
const std::string kCompletion = DMFX_COMPLETION;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The page as man shows it on an 80-column terminal.
RunResult RenderManPage(const std::string& path) {
    // env sets the variables for this run only: a fixed width and locale make the text comparable
    // between machines, and the empty MAN_KEEP_FORMATTING leaves out bold and underline codes. -l
    // makes man read the given path instead of searching for a page by name.
    return RunProcess("/usr/bin/env", {"MANWIDTH=80", "LC_ALL=C.UTF-8", "MAN_KEEP_FORMATTING=", "timeout", "30",
                                       "man", "-l", path});
}

// Roff text back to plain text: what the generator escaped.
std::string Unescaped(std::string roff) {
    // Hyphens go first. In the other order, \e- would become \- and then lose the backslash it
    // stands for.
    roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
    roff = std::regex_replace(roff, std::regex(R"(\\e)"), "\\");
    return roff;
}

TEST(Version, NamesTheToolAndEachEffectWithItsVersion) {
    for (const char* flag : {"--version", "-V"}) {
        const RunResult r = RunProcess(kTool, {flag});
        EXPECT_EQ(r.exitStatus, 0) << flag;
        EXPECT_EQ(r.err, "") << flag;
        std::string expected = "dmfx 1.0.0\n";
        // The lines must follow catalogue order, each as name, minor, dot, micro; minor 2 and
        // micro 4 give "2.4". The whole output is compared, so an extra line fails too.
        for (const dm::EffectInfo& e : dm::Effects()) {
            expected += std::string(e.name) + " " + std::to_string(e.lv2MinorVersion) + "." +
                        std::to_string(e.lv2MicroVersion) + "\n";
        }
        EXPECT_EQ(r.out, expected) << flag;
    }
    for (const char* flag : {"--version=soon", "--verbose=loud"}) {
        const RunResult bad = RunProcess(kTool, {flag});
        EXPECT_EQ(bad.exitStatus, 1) << flag;
        EXPECT_EQ(bad.out, "") << flag;
        // Only the part before '=' has to appear, so "--version=soon" looks for "--version" and
        // the rest of the wording stays free.
        EXPECT_NE(bad.err.find(std::string(flag).substr(0, std::string(flag).find('='))), std::string::npos) << bad.err;
    }
}

TEST(ManPage, RendersWithoutWarningsAndDescribesEveryParameterAndPreset) {
    const RunResult shown = RenderManPage(kManPage);
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(shown.err, "");  // man, groff and preconv: not one warning
    const std::string& page = shown.out;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EFFECTS", "LEVELS", "PRESETS",
                                "EXAMPLES", "EXIT STATUS"}) {
        // The newlines on both sides demand a heading alone at the left margin; the same word in
        // running text does not count.
        EXPECT_NE(page.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
    }
    EXPECT_NE(page.find("10^(dB/10)"), std::string::npos);
    // Sentences are sought in the roff source, since the rendered page may break them across
    // lines.
    EXPECT_NE(Unescaped(Slurp(kManPage)).find("+3 dB doubles the amplitude"), std::string::npos);
    // man may widen the gaps between words to justify a line, so each gap matches one or more
    // spaces.
    for (const char* status : {"0 +Every +file", "1 +Bad +command +line", "2 +Processing +error"})
        EXPECT_TRUE(std::regex_search(page, std::regex(std::string("\n {7}") + status))) << status;
    // Nothing runs past the terminal's edge.
    std::stringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        // Dropping UTF-8 continuation bytes leaves one byte per character: an ellipsis takes three
        // bytes but counts as one column.
        EXPECT_LE(std::regex_replace(line, std::regex("[\\x80-\\xBF]"), "").size(), 80u) << line;
    }

    // Every parameter of every effect, with its symbol, range or menu and
    // what it does, read from the catalogue itself.
    const std::string source = Unescaped(Slurp(kManPage));
    for (const dm::EffectInfo& e : dm::Effects()) {
        // Stops the test here, because the loop below dereferences the pointer.
        ASSERT_NE(e.parameters, nullptr) << e.name;
        for (size_t id = 0; id < e.parameters->Count(); ++id) {
            const ParameterRow& row = e.parameters->Row(id);
            const std::string head = std::string(row.name) + " (" + dm::PortSymbol(row.name) + ")";
            // A heading must fill its own line at man's indent of seven spaces, so it is safe to
            // seek it in the rendered page, while the longer comment is sought in the source.
            EXPECT_NE(page.find("\n       " + head + "\n"), std::string::npos) << e.name << ": " << head;
            EXPECT_NE(source.find(row.comment), std::string::npos) << e.name << ": " << row.name;
            for (size_t m = 0; m < row.menuCount; ++m)
                EXPECT_NE(source.find(row.menu[m]), std::string::npos) << row.name << ": " << row.menu[m];
        }
        for (size_t i = 0; i < e.presetCount; ++i) {
            const std::string head = std::string(e.presets[i].label) + " (" + e.presets[i].slug + ")";
            EXPECT_NE(page.find("\n       " + head + "\n"), std::string::npos) << head;
        }
    }
    EXPECT_NE(page.find("From 10 to 20000 Hz; default 200 Hz."), std::string::npos);
    EXPECT_NE(page.find("Comb, Second-order bandpass"), std::string::npos);

    // Every option the help screen offers is in the page.
    const RunResult help = RunProcess(kTool, {"--help"});
    ASSERT_EQ(help.exitStatus, 0);
    // A flag must follow the start, a space or a comma, and have a letter after its dashes. From
    // "--set gain=-3" this takes --set but not -3, and the hyphen inside "second-order" is
    // ignored.
    const std::regex flag("(^|[ ,])(--?[A-Za-z][-A-Za-z]*)");
    std::set<std::string> flags;
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), flag); it != std::sregex_iterator(); ++it)
        flags.insert((*it)[2]);
    // Guards the loop below, which would pass without checking anything if the pattern stopped
    // matching the help text.
    EXPECT_GT(flags.size(), 15u);
    for (const std::string& f : flags) EXPECT_NE(source.find(f), std::string::npos) << f << " is not in the page";
}

// Runs the completion function as bash would after the words typed; the
// replies one per line.
std::vector<std::string> Complete(const std::vector<std::string>& words) {
    // Exit status 3 means the script did not load, 4 that the function failed. The words are put
    // in single quotes, so they must not contain one.
    std::string script = "source '" + kCompletion + "' || exit 3\nCOMP_WORDS=(";
    for (const std::string& w : words) script += " '" + w + "'";
    // The last word is the one being completed: {"dmfx", "mod"} gives index 1. Pass "" as the last
    // word to complete from nothing.
    script += " )\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
              "\n_dmfx || exit 4\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const RunResult r = RunProcess("/usr/bin/timeout", {"20", "/bin/bash", "--norc", "-c", script});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> replies;
    std::stringstream lines(r.out);
    // With no replies printf still prints one empty line; skipping it makes the result an empty
    // list.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) replies.push_back(line);
    return replies;
}

using Replies = std::vector<std::string>;

TEST(Completion, OffersEffectsFlagsSymbolsMenuValuesAndPresets) {
    Replies effects;
    for (const dm::EffectInfo& e : dm::Effects()) effects.push_back(e.name);
    EXPECT_EQ(Complete({"dmfx", ""}), effects);
    EXPECT_EQ(Complete({"dmfx", "mod"}), Replies{"modaline"});
    // The 3 belongs to --seed, so the word after it is still completed as the effect.
    EXPECT_EQ(Complete({"dmfx", "-q", "--seed", "3", "dil"}), Replies{"dilatone"});
    EXPECT_EQ(Complete({"dmfx", "dilatone", "in.wav", "--se"}), (Replies{"--set", "--seed"}));
    EXPECT_EQ(Complete({"dmfx", "dilatone", "in.wav", "--v"}), (Replies{"--verbose", "--version"}));
    EXPECT_EQ(Complete({"dmfx", "--list", "--au"}), Replies{"--automate"});

    // Every parameter's symbol after --set, for the effect named.
    for (const dm::EffectInfo& e : dm::Effects()) {
        Replies symbols;
        for (size_t id = 0; id < e.parameters->Count(); ++id)
            symbols.push_back(dm::PortSymbol(e.parameters->Row(id).name) + "=");
        // File names between the effect and the flag must not change what is offered, and -s must
        // act like --set.
        EXPECT_EQ(Complete({"dmfx", e.name, "a.wav", "b.wav", "--set", ""}), symbols) << e.name;
        EXPECT_EQ(Complete({"dmfx", e.name, "-s", ""}), symbols) << e.name;
    }
    EXPECT_EQ(Complete({"dmfx", "modaline", "--automate", "fund"}), Replies{"fundamental_frequency="});
    // Dilatone has no symbol starting this way, so symbols of another effect must not leak in.
    EXPECT_EQ(Complete({"dmfx", "dilatone", "--set", "fund"}), Replies{});

    // Menu values after SYMBOL=, whether bash split the word at '=' or not.
    EXPECT_EQ(Complete({"dmfx", "modaline", "x.wav", "--set", "scale", "=", "dor"}), Replies{"dorian_scale"});
    // Here the reply replaces the whole word and so repeats "scale="; when bash has split at '=',
    // only the value is replaced.
    EXPECT_EQ(Complete({"dmfx", "modaline", "x.wav", "--set", "scale=dor"}), Replies{"scale=dorian_scale"});
    EXPECT_EQ(Complete({"dmfx", "dilatone", "--set", "fft_size", "=", ""}),
              (Replies{"512", "1024", "2048", "4096", "8192", "16384", "32768", "65536"}));
    EXPECT_EQ(Complete({"dmfx", "dilatone", "--set", "variance_type", "=", "l"}),
              (Replies{"lfo", "link_amplitude", "link_inverted_amp"}));
    // A parameter without a menu has no values to offer.
    EXPECT_EQ(Complete({"dmfx", "dilatone", "--set", "gain", "=", ""}), Replies{});

    // Preset labels, quoted for the shell; the short form when only it matches.
    Replies labels;
    for (const dm::EffectInfo& e : dm::Effects()) {
        if (std::string(e.name) != "dilatone") continue;
        for (size_t i = 0; i < e.presetCount; ++i)
            labels.push_back(std::regex_replace(e.presets[i].label, std::regex(" "), "\\ "));
    }
    EXPECT_EQ(Complete({"dmfx", "dilatone", "in.wav", "out.wav", "--preset", ""}), labels);
    // Matching ignores case: a lower-case start finds the capitalised label.
    EXPECT_EQ(Complete({"dmfx", "dilatone", "-p", "gentle"}), Replies{"Gentle\\ shimmer"});
    EXPECT_EQ(Complete({"dmfx", "dilatone", "-p", "frozen-"}), Replies{"frozen-wash"});
    EXPECT_EQ(Complete({"dmfx", "modaline", "-p", "Whole"}), Replies{"Whole-tone\\ haze"});

    // Files after the effect: left to bash's own completion.
    EXPECT_EQ(Complete({"dmfx", "modaline", "in"}), Replies{});
}

TEST(Install, PutsTheToolItsPageAndItsCompletionUnderThePrefix) {
    ScratchFolder prefix;
    // The scratch prefix keeps the install out of the real system and is removed afterwards;
    // --component limits it to the files marked cli.
    const RunResult install = RunProcess("/usr/bin/timeout", {"120", DMFX_CMAKE, "--install", DMFX_BUILD_DIR,
                                                               "--component", "cli", "--prefix", prefix.Path()});
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
    const RunResult version = RunProcess(prefix / "bin/dmfx", {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // 11 is the length of "dmfx 1.0.0" with its newline; the effect lines that follow are checked
    // in the Version test.
    EXPECT_EQ(version.out.substr(0, 11), "dmfx 1.0.0\n");
    EXPECT_EQ(Slurp(prefix / "share/man/man1/dmfx.1"), Slurp(kManPage));
    EXPECT_EQ(Slurp(prefix / "share/bash-completion/completions/dmfx"), Slurp(kCompletion));
    // Rendering the installed copy shows that man can format it from its new place.
    const RunResult shown = RenderManPage(prefix / "share/man/man1/dmfx.1");
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_NE(shown.out.find("Alpha stretch (alpha_stretch)"), std::string::npos);
    EXPECT_FALSE(Exists(prefix / "lib")) << "only the tool's own files are in its component";
}

}  // namespace
