/*
 * Runs a command line from its text to an exit status: Parse fills a CommandLine, RunTool resolves
 * its names against the chosen effect's own parameters, PlanJobs pairs inputs with outputs, and
 * RunJobs renders the pairs on worker threads. The order matters: bad options, clashing outputs
 * and motion that does not fit are reported before the question about overwriting, and inputs are
 * checked after it, just before rendering. From then on a failing file no longer stops the run; it
 * gets its line on standard error and turns the exit status into a processing error. The helpers
 * before RunJobs return false with one line in *error and leave printing to RunTool. While
 * rendering, the workers share an index into the jobs, a failure flag and the Progress object.
 */
#include "Tool.h"

#include "Names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "AudioFiles.h"
#include "Automation.h"
#include "Docs.h"
#include "EffectHost.h"
#include "Progress.h"
#include "Render.h"
#include "Seed.h"
#include "Settings.h"
#include "Stream.h"
#include "common/PortSymbol.h"

namespace dmfx {
namespace {

using dm::BaseName;
using dm::FolderOf;
using dm::Lower;

constexpr const char* kTool = "dmfx";

// The ranges and defaults quoted here are typed by hand and repeat what CommandLine and Parse hold
// (512 frames, 1 to 65536), so a change there needs one here too.
const char* kUsage =
    "usage: dmfx EFFECT IN OUT [--preset NAME] [--set NAME=VALUE ...] [options]\n"
    "       dmfx EFFECT IN... -o DIR [--preset NAME] [--set NAME=VALUE ...] [options]\n"
    "       dmfx EFFECT - - -t TYPE [options] < in > out\n"
    "       dmfx --list\n"
    "       dmfx EFFECT --help\n"
    "\n"
    "  -s, --set NAME=VALUE   set a parameter; NAME is its name (\"Alpha stretch\") or\n"
    "                         symbol (alpha_stretch), VALUE a number or, for a menu,\n"
    "                         one of its strings (\"Dorian scale\", \"8192\") or its\n"
    "                         index from 0 (a whole number below the menu's length\n"
    "                         is the index: fft_size=3 is 4096)\n"
    "  -p, --preset NAME      start from one of the effect's presets (dmfx EFFECT --help\n"
    "                         lists them); --set values apply on top of it\n"
    "  -o, --output-dir DIR   batch: write each IN into DIR under its own name\n"
    "  -j, --jobs N           files processed at once (default: one per core)\n"
    "      --block N          frames per render call, 1 to 65536 (default 512)\n"
    "      --raw              write exactly what the effect emits for the input's\n"
    "                         length: no latency compensation, no tail\n"
    "  -y, --overwrite        replace outputs that exist (otherwise asked at a\n"
    "                         terminal, refused elsewhere)\n"
    "  -t, --type TYPE        the output's format: wav, aiff, flac or ogg (needed\n"
    "                         for - ; otherwise the extension tells)\n"
    "  -b, --bits 16|24|32    output sample size; 16 gets triangular dither\n"
    "  -e, --encoding float|signed\n"
    "                         output samples as floats or signed integers\n"
    "  -q, --quiet            no progress bar, no clipping warning\n"
    "      --automate NAME=t0:v0,t1:v1,...|FILE\n"
    "                         move a parameter over time (seconds; FILE: \"t v\" lines);\n"
    "                         --set NAME=V0..V1 ramps it over the whole input\n"
    "      --seed N           seed for the random modes: the same seed, the same output\n"
    "  -v, --verbose          show the seed in use\n"
    "  -V, --version          versions of dmfx and its effects\n"
    "      --list             list the effects\n"
    "  -h, --help             this help; after EFFECT, its parameters\n"
    "\n"
    "Inputs: WAV, AIFF, FLAC, OGG (anything libsndfile reads); - is standard input,\n"
    "read as a stream to its end, whatever length its header states. The output's\n"
    "extension (or -t) picks its format: .wav and .aif/.aiff 32-bit float, .flac\n"
    "24-bit, .ogg Vorbis; -b and -e change the samples (-b 16, -b 24, -b 32 -e\n"
    "signed; FLAC takes 16 or 24). Sample rate and channels are kept. - as the\n"
    "output is standard output. In a batch, inputs the tool cannot write in their\n"
    "own format become .wav. By default the output lines up with the input (the\n"
    "effect's latency is removed) and tails ring out until they fall below\n"
    "-120 dBFS, for at most 30 seconds.\n"
    "Level: samples beyond full scale are clipped in integer and Vorbis outputs\n"
    "and kept in float ones, with a warning either way. Bring the level down with\n"
    "the effect's \"Gain\", in dB by the rule 10^(dB/10): --set gain=-3 halves the\n"
    "amplitude, --set gain=-6 quarters it.\n"
    "Exit status: 0 done, 1 bad command line or an output not replaced, 2 processing\n"
    "error (a batch goes on with its other files and reports each failure).\n";

// Hands status back so that a caller can print and return in one statement. RunTool also calls it
// just for the message and drops the result where the run goes on.
int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
    return status;
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that does not
// exist gives false.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares device and inode instead of the names, so "a.wav", "./a.wav" and a hard or symbolic
// link to it are recognised as one file. If either path cannot be looked up the answer is false,
// which is the normal case for an output that is yet to be made.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The arguments as typed. Settings, automations and the seed stay as text because resolving them
// needs the effect's parameters or a parser with its own messages. The first positional is the
// effect, the rest are files.
struct CommandLine {
    std::vector<std::string> positionals;
    std::vector<std::string> settings;
    std::string preset;
    std::string outputDir;
    unsigned block = 512;
    // 0 stands for "not given" and becomes the number of cores in RunTool.
    unsigned jobs = 0;
    bool raw = false, quiet = false, list = false, help = false, presetGiven = false;
    // Files and samples.
    std::string type, encoding;
    // 0 means -b was not given.
    int bits = 0;
    bool overwrite = false;
    // Motion, seeding and the tool's own description.
    std::vector<std::string> automations;
    std::string seed;
    // Separate from the text, so that an empty --seed argument still counts as given and goes to
    // ParseSeed.
    bool seedGiven = false, verbose = false, version = false;
};

// CLI11 does the syntax; false with *error set when the arguments are not understood.
bool Parse(int argc, char** argv, CommandLine* cl, std::string* error) {
    CLI::App app{"", kTool};
    // Called without a name, this removes CLI11's built-in help option. -h can then be the plain
    // flag below, which lets RunTool choose between the general help and an effect's parameters.
    app.set_help_flag();
    app.add_option("args", cl->positionals);
    // An option bound to a vector would otherwise go on taking the arguments after it: in "-s
    // gain=-3 in.wav out.wav" both file names would become settings. With this, each -s takes one
    // value and can be repeated.
    app.add_option("-s,--set", cl->settings)->allow_extra_args(false);
    // The last --preset wins when it is repeated; CLI11 would by default reject a second one for a
    // single value.
    CLI::Option* preset =
        app.add_option("-p,--preset", cl->preset)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("-o,--output-dir", cl->outputDir);
    // The check runs on a typed value, not on the default, so the 0 in CommandLine still gets
    // through while "-j 0" is an error.
    app.add_option("-j,--jobs", cl->jobs)->check(CLI::Range(1u, 256u));
    app.add_option("--block", cl->block)->check(CLI::Range(1u, 65536u));
    app.add_flag("--raw", cl->raw);
    app.add_flag("-q,--quiet", cl->quiet);
    app.add_flag("--list", cl->list);
    app.add_flag("-h,--help", cl->help);
    // Files and samples.
    app.add_flag("-y,--overwrite", cl->overwrite);
    app.add_option("-t,--type", cl->type);
    app.add_option("-b,--bits", cl->bits);
    app.add_option("-e,--encoding", cl->encoding);
    app.add_option("--automate", cl->automations)->allow_extra_args(false);
    CLI::Option* seed = app.add_option("--seed", cl->seed)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-v,--verbose", cl->verbose);
    app.add_flag("-V,--version", cl->version);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        *error = e.what();
        return false;
    }
    // The counts are filled in by parse, so they are read after it has succeeded.
    cl->presetGiven = preset->count() > 0;
    cl->seedGiven = seed->count() > 0;
    return true;
}

// The output's format from -t, or else its extension, with -b and -e applied.
bool OutputFormat(const CommandLine& cl, const std::string& output, int* format, std::string* error) {
    // -t outranks the extension. For a single file the name stays as typed: "out.wav" with -t flac
    // holds FLAC data. In a batch PlanJobs has already changed the extension to match.
    if (!cl.type.empty()) {
        if (!OutputFormatForType(Lower(cl.type), format)) {
            *error = "unknown type \"" + cl.type + "\" for -t; use " + SupportedOutputTypes();
            return false;
        }
    } else if (IsStdio(output)) {
        *error = "standard output needs its format named: -t " + std::string(SupportedOutputTypes());
        return false;
    } else if (!OutputFormatFor(output, format)) {
        *error = "cannot tell the format of " + output + " from its name; use " + SupportedOutputExtensions() +
                 " or -t TYPE";
        return false;
    }
    // Comes last because the sample options modify a container format that must be known by now.
    return ApplySampleFormat(cl.bits, Lower(cl.encoding), format, error);
}

// Looks at -b and -e on their own, whatever the output format; whether the format can take them is
// left to ApplySampleFormat. RunTool calls this before PlanJobs, so a bad value is reported once
// and ahead of any file problem.
bool CheckSampleOptions(const CommandLine& cl, std::string* error) {
    if (cl.bits != 0 && cl.bits != 16 && cl.bits != 24 && cl.bits != 32) {
        *error = "-b takes 16, 24 or 32, not " + std::to_string(cl.bits);
        return false;
    }
    const std::string encoding = Lower(cl.encoding);
    if (!encoding.empty() && encoding != "float" && encoding != "signed") {
        *error = "-e takes float or signed, not \"" + cl.encoding + "\"";
        return false;
    }
    return true;
}

// Tells whether writing to path would replace a file. Standard output has nothing to replace, and
// a folder of that name does not count.
bool Exists(const std::string& path) {
    struct stat st {};
    return !IsStdio(path) && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// An existing output is replaced with -y, or when the person at the terminal
// says so; anywhere else it is refused.
bool MayReplace(const std::string& output, bool overwrite, bool canAsk) {
    if (overwrite || !Exists(output)) return true;
    if (!canAsk) return false;
    std::fprintf(stderr, "File '%s' already exists. Overwrite? [y/N] ", output.c_str());
    std::fflush(stderr);
    char answer[64] = {};
    // End of input or a read error counts as a no.
    if (!std::fgets(answer, sizeof answer, stdin)) return false;
    // fgets keeps the line break, hence the "\n" in the comparison. Lower lets "Y" and "Yes"
    // through, and Enter alone, which gives "\n", refuses as the [y/N] prompt promises.
    const std::string a = Lower(answer);
    return a == "y\n" || a == "yes\n";
}

// How to bring the level down, for the catalogue's effects: their "Gain"
// scales samples by 10^(dB/10).
std::string DescribeLevel(const dm::EffectInfo& effect, const std::vector<EffectParameter>& parameters) {
    // The name alone is not enough: the 10^(dB/10) rule in the text makes sense just for a
    // parameter measured in decibels.
    const bool hasGain = std::any_of(parameters.begin(), parameters.end(), [](const EffectParameter& p) {
        return p.name == "Gain" && p.info.unit == kAudioUnitParameterUnit_Decibels;
    });
    if (effect.parameters == nullptr || !hasGain) return "";
    return "\nLevel: \"Gain\" scales samples by 10^(dB/10): --set gain=-3 halves the amplitude,\n"
           "--set gain=-6 quarters it. Lower it when a render clips (dmfx warns with the peak).\n";
}

// Each preset with its values as --set takes them (symbol=value, menus as
// their strings), so that what a preset does, and what a --set on top of
// it replaces, can be read.
std::string DescribePresets(const dm::EffectInfo& effect, const std::vector<EffectParameter>& parameters) {
    if (effect.presetCount == 0) return "";
    // The longest label sets the column where the short names start. With a longest label of 12
    // characters, one of 5 is followed by 12 + 2 - 5 = 9 spaces.
    size_t width = 0;
    for (size_t i = 0; i < effect.presetCount; ++i) width = std::max(width, std::strlen(effect.presets[i].label));
    std::string text = "\nPresets (--preset NAME, the name as shown or its short form):\n\n";
    for (size_t i = 0; i < effect.presetCount; ++i) {
        const dm::EffectPreset& p = effect.presets[i];
        text += "  " + std::string(p.label) + std::string(width + 2 - std::strlen(p.label), ' ') + p.slug + "\n";
        std::string values;
        for (size_t v = 0; v < p.valueCount; ++v) {
            // A preset stores parameter ids, so the name to print is looked up in the opened
            // effect's list. A value whose id is not in that list is left out of the text.
            for (const EffectParameter& parameter : parameters) {
                if (parameter.id != p.values[v].id) continue;
                const auto index = static_cast<size_t>(p.values[v].value);
                const bool menu = !parameter.menu.empty() && p.values[v].value >= 0 && index < parameter.menu.size();
                values += (values.empty() ? "" : ", ") + dm::PortSymbol(parameter.name) + "=" +
                          (menu ? "\"" + parameter.menu[index] + "\"" : FormatValue(p.values[v].value));
            }
        }
        text += "    " + values + "\n";
    }
    text += "  (the other parameters at their defaults; --set values replace the preset's)\n";
    return text;
}

// Where each input goes; false with *error (and *status) on the first problem.
bool PlanJobs(const CommandLine& cl, std::vector<FileJob>* jobs, std::string* error, int* status) {
    // Needs at least one positional, the effect's name; RunTool has returned by now if there is
    // none.
    const std::vector<std::string> files(cl.positionals.begin() + 1, cl.positionals.end());
    *status = kExitUsage;
    if (cl.outputDir.empty()) {
        if (files.size() != 2) {
            *error = files.size() < 2 ? "expected an input and an output file after the effect; see dmfx --help"
                                      : "several inputs need an output folder: -o DIR";
            return false;
        }
        // The 0 is a placeholder format that OutputFormat fills in on the next line.
        FileJob job{files[0], files[1], 0};
        if (!OutputFormat(cl, job.output, &job.format, error)) return false;
        if (IsStdio(job.output) && isatty(STDOUT_FILENO)) {
            *error = "standard output is a terminal; send it to a file or a pipe (> out." +
                     ExtensionOf(job.format) + ")";
            return false;
        }
        jobs->push_back(job);
    } else {
        if (files.empty()) {
            *error = "no input files given; see dmfx --help";
            return false;
        }
        // Maps each output to the input that claimed it, to catch two inputs meeting in one file.
        // a/x.wav and b/x.wav both go to DIR/x.wav, and with -t flac x.wav and x.aiff both become
        // DIR/x.flac.
        std::map<std::string, std::string> outputs;
        for (const std::string& input : files) {
            if (IsStdio(input)) {
                *error = "standard input needs an output file, not -o DIR";
                return false;
            }
            FileJob job{input, cl.outputDir + "/" + BaseName(input), 0};
            // The input's name is kept when its extension names a format that can be written and
            // no -t is given. Otherwise the extension is replaced, by the one for -t or by wav.
            if (!cl.type.empty() || !OutputFormatFor(job.output, &job.format)) {
                int typed = 0;
                // An unknown -t leaves named false and gets a passing ".wav"; the OutputFormat
                // call below then rejects the type with its own message.
                const bool named = !cl.type.empty() && OutputFormatForType(Lower(cl.type), &typed);
                const auto dot = job.output.find_last_of('.');
                // Cuts the last extension only, so take.v2.wav becomes take.v2.flac. The dot must
                // come after the last slash, or DIR "out.d" with an input "take" would be cut down
                // to "out".
                if (dot != std::string::npos && dot > job.output.find_last_of('/')) job.output.erase(dot);
                job.output += "." + (named ? ExtensionOf(typed) : std::string("wav"));
            }
            // Run even when the format was found above, because this call also applies -b and -e
            // and reports combinations that do not work.
            if (!OutputFormat(cl, job.output, &job.format, error)) return false;
            // emplace leaves an existing entry alone, so on a clash it->second is still the
            // earlier input and the message can name both.
            auto [it, fresh] = outputs.emplace(job.output, input);
            if (!fresh) {
                *error = it->second + " and " + input + " would both be written to " + job.output;
                return false;
            }
            jobs->push_back(job);
        }
    }
    // Writing over a file that is still being read would destroy it. This also holds with -y,
    // since it is tested before overwriting is considered.
    for (const FileJob& job : *jobs) {
        if (SameFile(job.input, job.output)) {
            *error = "the output " + job.output + " is the input file; choose another name or folder";
            return false;
        }
    }
    *status = kExitProcessing;
    const std::string& first = jobs->front().output;
    // One folder covers the whole plan: the -o folder, or that of the single output. "." stands in
    // for standard output, which has no folder. jobs has an entry here, as both branches above
    // return early without one.
    const std::string folder = !cl.outputDir.empty() ? cl.outputDir : IsStdio(first) ? "." : FolderOf(first);
    if (!IsFolder(folder)) {
        *error = "the output folder " + folder + " does not exist";
        return false;
    }
    return true;
}

// Opens every input before any output is written. A file that cannot be
// read (or written in its format) gets its line in *failures and is left
// out; the others go on. *frames is each input's stated length (for
// progress only), kUnknownFrames where it states none or is a stream.
void CheckInputs(std::vector<FileJob>* jobs, std::vector<int64_t>* frames, std::vector<std::string>* failures) {
    // Collects the jobs that pass. usable and *frames grow together, because RunJobs reads
    // frames[i] as the length of jobs[i]; a job skipped in one must be skipped in the other.
    std::vector<FileJob> usable;
    for (const FileJob& job : *jobs) {
        if (IsStdio(job.input)) {  // a stream is read once, when it is processed
            usable.push_back(job);
            frames->push_back(kUnknownFrames);
            continue;
        }
        AudioReader reader;
        std::string error;
        if (!reader.Open(job.input, &error)) {
            failures->push_back(error);
            continue;
        }
        // The input's rate and channel count are joined with the output's format, since libsndfile
        // judges the three together: a format may be fine in itself and still not hold this many
        // channels.
        SF_INFO info{};
        info.samplerate = reader.SampleRate();
        info.channels = reader.Channels();
        info.format = job.format;
        if (!sf_format_check(&info)) {
            failures->push_back("cannot write " + job.output + ": " + FormatName(job.format) + " cannot hold " +
                                std::to_string(info.channels) + " channels at " + std::to_string(info.samplerate) +
                                " Hz");
            continue;
        }
        usable.push_back(job);
        frames->push_back(reader.Frames());
    }
    *jobs = usable;
}

// Breakpoints past an input's end would never play: refused before anything is written.
bool CheckAutomationFits(const RenderOptions& options, const std::vector<FileJob>& jobs, std::string* error) {
    // Without motion there is nothing to place, so no input is opened here and standard input
    // stays allowed.
    if (options.automation.empty()) return true;
    for (const FileJob& job : jobs) {
        // A stream cannot be read twice, and its length is known only at its end.
        if (IsStdio(job.input)) {
            *error = "--automate and --set NAME=V0..V1 need an input file of known length, not standard input";
            return false;
        }
        AudioReader reader;
        std::string unreadable;
        if (!reader.Open(job.input, &unreadable)) continue;  // reported with the other input failures
        if (reader.Frames() == kUnknownFrames) {
            *error = job.input + ": its length is not stored, so motion over it cannot be placed";
            return false;
        }
        if (!AutomationFits(options.automation, job.input, reader.Frames(), reader.SampleRate(), error)) return false;
    }
    return true;
}

// Renders the jobs on threads workers, the calling thread being one of them, and returns once the
// last has finished. frames must match jobs index by index. One failed file makes the result
// kExitProcessing without stopping the others.
int RunJobs(const dm::EffectInfo& effect, const RenderOptions& options, const std::vector<FileJob>& jobs,
            const std::vector<int64_t>& frames, unsigned threads, bool showProgress, bool quiet) {
    // Only stated lengths count towards the total, and only their files
    // towards the frames done; with none known the bar only shows activity.
    int64_t totalFrames = 0;
    for (int64_t f : frames) {
        // The total is capped at INT64_MAX / 2. Comparing f with the room left, not adding first,
        // keeps the sum from overflowing. Lengths of 480000, unknown and 240000 give a total of
        // 720000.
        if (f != kUnknownFrames) totalFrames = f > INT64_MAX / 2 - totalFrames ? INT64_MAX / 2 : totalFrames + f;
    }
    Progress progress(totalFrames, static_cast<int>(jobs.size()), showProgress);
    // The next job to hand out. Each next++ gives one worker an index no other gets, so a thread
    // that finishes a short file takes another at once. With 3 jobs, the workers that draw 3 or
    // more stop.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    // Warnings and errors go through Message, as a direct write from a worker could land in the
    // middle of the bar.
    const WarningSink warn = [&](const std::string& line) {
        progress.Message(std::string(kTool) + ": warning: " + line);
    };
    auto worker = [&] {
        RenderKeep keep;  // one instance per thread, started afresh for each of its files
        for (size_t i = next++; i < jobs.size(); i = next++) {
            std::string error;
            // A file of unknown length gets no counter: its frames are missing from the total and
            // would push the bar too far ahead.
            std::atomic<int64_t>* counter = frames[i] == kUnknownFrames ? nullptr : progress.Frames();
            if (!ProcessFile(effect, options, jobs[i], counter, &error, warn, quiet, &keep)) {
                failed = true;
                progress.Message(std::string(kTool) + ": " + error);
            }
            // Counts failed files as well, since they too are finished with.
            progress.FileDone();
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread does the remaining share below; with threads equal to
    // 1 no thread is created.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    // The workers use this function's locals by reference, so they must end before it returns.
    // Joining also makes failed final before it is read.
    for (std::thread& t : pool) t.join();
    return failed ? kExitProcessing : kExitOk;
}

}  // namespace

// Takes the effects to offer and returns the process's exit status. Requests that need no effect
// are answered first, then the effect is found and opened, then options, files and outputs are
// settled in turn, and rendering comes last.
int RunTool(int argc, char** argv, const std::vector<dm::EffectInfo>& effects) {
    CommandLine cl;
    std::string error;
    if (!Parse(argc, argv, &cl, &error)) return Fail(kExitUsage, error + "; see dmfx --help");

    // The comma operator prints first and then yields kExitOk as the value returned. --version is
    // tested first, so it wins over --list and --help.
    if (cl.version) return std::fputs(VersionText(effects).c_str(), stdout), kExitOk;
    if (cl.list) {
        for (const dm::EffectInfo& e : effects) std::printf("%-10s %s\n", e.name, e.summary);
        return kExitOk;
    }
    if (cl.positionals.empty()) {
        if (cl.help) return std::fputs(kUsage, stdout), kExitOk;
        return Fail(kExitUsage, "no effect given; see dmfx --help");
    }
    std::string unknown;
    const dm::EffectInfo* effect = dm::FindEffectOrSuggest(effects, cl.positionals[0], &unknown);
    if (!effect) return Fail(kExitUsage, unknown);

    std::string hostError;
    // Opened for its parameter list, which both the help text and the resolving of names and menu
    // strings below depend on. Rendering is passed the effect's description, not this instance.
    const std::unique_ptr<EffectHost> host = EffectHost::Open(effect->factory, &hostError);
    if (!host) return Fail(kExitProcessing, std::string("cannot open ") + effect->name + ": " + hostError);
    if (cl.help) {
        std::printf("%s: %s\nParameters (--set NAME=VALUE, NAME as shown or its symbol):\n\n%s%s%s", effect->name,
                    effect->summary, DescribeParameters(host->Parameters()).c_str(), DescribeLevel(*effect, host->Parameters()).c_str(),
                    DescribePresets(*effect, host->Parameters()).c_str());
        return kExitOk;
    }

    RenderOptions options;
    options.blockFrames = cl.block;
    options.raw = cl.raw;
    // Resolved before the --set loop so that the preset's values stand ahead of the user's in
    // options.settings, which is what lets --set work on top of a preset.
    if (cl.presetGiven && !ResolvePreset(*effect, cl.preset, &options.settings, &error))
        return Fail(kExitUsage, error);
    for (const std::string& text : cl.settings) {
        // A --set with a range, such as gain=-6..0, is motion and not a fixed value, so it joins
        // the --automate curves.
        if (IsRamp(text)) {
            ParameterAutomation ramp;
            if (!ResolveRamp(host->Parameters(), text, &ramp, &error)) return Fail(kExitUsage, error);
            options.automation.push_back(ramp);
            continue;
        }
        ParameterSetting setting;
        if (!ResolveSetting(host->Parameters(), text, &setting, &error)) return Fail(kExitUsage, error);
        options.settings.push_back(setting);
    }

    for (const std::string& text : cl.automations) {
        ParameterAutomation automation;
        if (!ResolveAutomation(host->Parameters(), text, &automation, &error)) return Fail(kExitUsage, error);
        options.automation.push_back(automation);
    }
    // Waits until both loops are done, as ramps from --set and curves from --automate share this
    // list.
    if (!CheckDistinct(options.automation, &error)) return Fail(kExitUsage, error);
    uint32_t seed = 0;
    // Both branches leave the number in seed, so -v can show it either way, but options.seed is
    // set only for a seed the user gave.
    if (cl.seedGiven) {
        if (!ParseSeed(cl.seed, &seed, &error)) return Fail(kExitUsage, error);
        options.seed = seed;
    } else {
        // A fresh sequence each run, which -v shows so a run can be repeated.
        seed = DrawSeed();
        std::srand(seed);
    }

    std::vector<FileJob> jobs;
    int status = kExitOk;
    if (!CheckSampleOptions(cl, &error)) return Fail(kExitUsage, error);
    if (!PlanJobs(cl, &jobs, &error, &status)) return Fail(status, error);
    if (!CheckAutomationFits(options, jobs, &error)) return Fail(kExitUsage, error);
    if (cl.verbose) std::fprintf(stderr, "%s: seed %u\n", kTool, seed);

    // Outputs that exist: each replaced only with -y or a yes at the terminal.
    const bool readsStdin = std::any_of(jobs.begin(), jobs.end(), [](const FileJob& j) { return IsStdio(j.input); });
    // When an input is standard input, reading an answer would eat the audio. The prompt is
    // written to standard error, so that must be a terminal too, or nobody would see the question.
    const bool canAsk = !readsStdin && isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    std::vector<FileJob> allowed;
    bool refused = false;
    // Works on a copy of each job because replace is filled in before it joins the allowed ones.
    for (FileJob job : jobs) {
        if (MayReplace(job.output, cl.overwrite, canAsk)) {
            // An output made by someone else while this one renders is not replaced without -y either.
            job.replace = cl.overwrite || Exists(job.output);
            allowed.push_back(job);
            continue;
        }
        refused = true;
        // Called for its message; the loop goes on, so one refused output does not hold back the
        // rest of a batch.
        Fail(kExitUsage, canAsk ? "not overwriting " + job.output
                                : job.output + " already exists; use -y (--overwrite) to replace it");
    }
    // With every output refused there is nothing to open or render.
    if (allowed.empty()) return kExitUsage;

    std::vector<int64_t> frames;
    std::vector<std::string> failures;
    CheckInputs(&allowed, &frames, &failures);
    for (const std::string& line : failures) Fail(kExitProcessing, line);
    int result = kExitOk;
    if (!allowed.empty()) {
        // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // More threads than files would be idle: -j 8 with 3 files starts 3. allowed is not empty
        // here, so the result is at least 1.
        const unsigned threads = std::min<unsigned>(cl.jobs ? cl.jobs : cores, static_cast<unsigned>(allowed.size()));
        const bool showProgress = !cl.quiet && isatty(STDERR_FILENO);
        result = RunJobs(*effect, options, allowed, frames, threads, showProgress, cl.quiet);
    }
    // A processing error outranks a refusal. If one file of a batch is refused, one cannot be read
    // and one renders well, the status is that of the unreadable file.
    if (!failures.empty() || result != kExitOk) return kExitProcessing;
    return refused ? kExitUsage : kExitOk;
}

}  // namespace dmfx
