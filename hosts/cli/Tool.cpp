#include "Tool.h"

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

namespace dmfx {
namespace {

constexpr const char* kTool = "dmfx";

const char* kUsage =
    "usage: dmfx EFFECT IN OUT [--preset NAME] [--set NAME=VALUE ...] [options]\n"
    "       dmfx EFFECT IN... -o DIR [--preset NAME] [--set NAME=VALUE ...] [options]\n"
    "       dmfx --list\n"
    "       dmfx EFFECT --help\n"
    "\n"
    "  -s, --set NAME=VALUE   set a parameter; NAME is its name (\"Alpha stretch\") or\n"
    "                         symbol (alpha_stretch), VALUE a number or, for a menu,\n"
    "                         one of its strings (\"Dorian scale\", \"8192\")\n"
    "  -p, --preset NAME      start from one of the effect's presets (dmfx EFFECT --help\n"
    "                         lists them); --set values apply on top of it\n"
    "  -o, --output-dir DIR   batch: write each IN into DIR under its own name\n"
    "  -j, --jobs N           files processed at once (default: one per core)\n"
    "      --block N          frames per render call, 1 to 65536 (default 512)\n"
    "      --raw              write exactly what the effect emits for the input's\n"
    "                         length: no latency compensation, no tail\n"
    "  -q, --quiet            no progress bar\n"
    "      --automate NAME=t0:v0,t1:v1,...|FILE\n"
    "                         move a parameter over time (seconds; FILE: \"t v\" lines);\n"
    "                         --set NAME=V0..V1 ramps it over the whole input\n"
    "      --seed N           seed for the random modes: the same seed, the same output\n"
    "  -v, --verbose          show the seed in use\n"
    "  -V, --version          versions of dmfx and its effects\n"
    "      --list             list the effects\n"
    "  -h, --help             this help; after EFFECT, its parameters\n"
    "\n"
    "Inputs: WAV, AIFF, FLAC, OGG (anything libsndfile reads). The output's extension\n"
    "picks its format: .wav and .aif/.aiff 32-bit float, .flac 24-bit, .ogg Vorbis;\n"
    "sample rate and channels are kept. In a batch, inputs the tool cannot write in\n"
    "their own format become .wav. By default the output lines up with the input\n"
    "(the effect's latency is removed) and tails ring out until they fall below\n"
    "-120 dBFS, for at most 30 seconds.\n"
    "Exit status: 0 done, 1 bad command line, 2 processing error.\n";

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
    return status;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct CommandLine {
    std::vector<std::string> positionals;
    std::vector<std::string> settings;
    std::string preset;
    std::string outputDir;
    unsigned block = 512;
    unsigned jobs = 0;
    bool raw = false, quiet = false, list = false, help = false, presetGiven = false;
    // Motion, seeding and the tool's own description.
    std::vector<std::string> automations;
    std::string seed;
    bool seedGiven = false, verbose = false, version = false;
};

// CLI11 does the syntax; false with *error set when the arguments are not understood.
bool Parse(int argc, char** argv, CommandLine* cl, std::string* error) {
    CLI::App app{"", kTool};
    app.set_help_flag();
    app.add_option("args", cl->positionals);
    app.add_option("-s,--set", cl->settings)->allow_extra_args(false);
    CLI::Option* preset =
        app.add_option("-p,--preset", cl->preset)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("-o,--output-dir", cl->outputDir);
    app.add_option("-j,--jobs", cl->jobs)->check(CLI::Range(1u, 256u));
    app.add_option("--block", cl->block)->check(CLI::Range(1u, 65536u));
    app.add_flag("--raw", cl->raw);
    app.add_flag("-q,--quiet", cl->quiet);
    app.add_flag("--list", cl->list);
    app.add_flag("-h,--help", cl->help);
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
    cl->presetGiven = preset->count() > 0;
    cl->seedGiven = seed->count() > 0;
    return true;
}

std::string EffectNames(const std::vector<dm::EffectInfo>& effects) {
    std::string names;
    for (const dm::EffectInfo& e : effects) names += (names.empty() ? "" : ", ") + std::string(e.name);
    return names;
}

std::string DescribePresets(const dm::EffectInfo& effect) {
    if (effect.presetCount == 0) return "";
    size_t width = 0;
    for (size_t i = 0; i < effect.presetCount; ++i) width = std::max(width, std::strlen(effect.presets[i].label));
    std::string text = "\nPresets (--preset NAME, the name as shown or its short form):\n\n";
    for (size_t i = 0; i < effect.presetCount; ++i) {
        const dm::EffectPreset& p = effect.presets[i];
        text += "  " + std::string(p.label) + std::string(width + 2 - std::strlen(p.label), ' ') + p.slug + "\n";
    }
    return text;
}

// Where each input goes; false with *error (and *status) on the first problem.
bool PlanJobs(const CommandLine& cl, std::vector<FileJob>* jobs, std::string* error, int* status) {
    const std::vector<std::string> files(cl.positionals.begin() + 1, cl.positionals.end());
    *status = kExitUsage;
    if (cl.outputDir.empty()) {
        if (files.size() != 2) {
            *error = files.size() < 2 ? "expected an input and an output file after the effect; see dmfx --help"
                                      : "several inputs need an output folder: -o DIR";
            return false;
        }
        FileJob job{files[0], files[1], 0};
        if (!OutputFormatFor(job.output, &job.format)) {
            *error = "cannot tell the format of " + job.output + " from its name; use " + SupportedOutputExtensions();
            return false;
        }
        jobs->push_back(job);
    } else {
        if (files.empty()) {
            *error = "no input files given; see dmfx --help";
            return false;
        }
        std::map<std::string, std::string> outputs;
        for (const std::string& input : files) {
            FileJob job{input, cl.outputDir + "/" + BaseName(input), 0};
            if (!OutputFormatFor(job.output, &job.format)) {
                const auto dot = job.output.find_last_of('.');
                if (dot != std::string::npos && dot > job.output.find_last_of('/')) job.output.erase(dot);
                job.output += ".wav";
                OutputFormatFor(job.output, &job.format);
            }
            auto [it, fresh] = outputs.emplace(job.output, input);
            if (!fresh) {
                *error = it->second + " and " + input + " would both be written to " + job.output;
                return false;
            }
            jobs->push_back(job);
        }
    }
    for (const FileJob& job : *jobs) {
        if (SameFile(job.input, job.output)) {
            *error = "the output " + job.output + " is the input file; choose another name or folder";
            return false;
        }
    }
    *status = kExitProcessing;
    const std::string folder = cl.outputDir.empty() ? FolderOf(jobs->front().output) : cl.outputDir;
    if (!IsFolder(folder)) {
        *error = "the output folder " + folder + " does not exist";
        return false;
    }
    return true;
}

// Opens every input once before any output is written, so a bad file stops
// the run before it has made anything.
bool CheckInputs(const std::vector<FileJob>& jobs, int64_t* totalFrames, std::string* error) {
    for (const FileJob& job : jobs) {
        AudioReader reader;
        if (!reader.Open(job.input, error)) return false;
        SF_INFO info{};
        info.samplerate = reader.SampleRate();
        info.channels = reader.Channels();
        info.format = job.format;
        if (!sf_format_check(&info)) {
            *error = "cannot write " + job.output + ": " + FormatName(job.format) + " cannot hold " +
                     std::to_string(info.channels) + " channels at " + std::to_string(info.samplerate) + " Hz";
            return false;
        }
        *totalFrames += reader.Frames();
    }
    return true;
}

// Breakpoints past an input's end would never play: refused before anything is written.
bool CheckAutomationFits(const RenderOptions& options, const std::vector<FileJob>& jobs, std::string* error) {
    if (options.automation.empty()) return true;
    for (const FileJob& job : jobs) {
        AudioReader reader;
        if (!reader.Open(job.input, error)) return false;
        if (!AutomationFits(options.automation, job.input, reader.Frames(), reader.SampleRate(), error)) return false;
    }
    return true;
}

int RunJobs(const dm::EffectInfo& effect, const RenderOptions& options, const std::vector<FileJob>& jobs,
            unsigned threads, int64_t totalFrames, bool showProgress) {
    Progress progress(totalFrames, static_cast<int>(jobs.size()), showProgress);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            std::string error;
            if (!ProcessFile(effect, options, jobs[i], progress.Frames(), &error)) {
                failed = true;
                progress.Message(std::string(kTool) + ": " + error);
            }
            progress.FileDone();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    return failed ? kExitProcessing : kExitOk;
}

}  // namespace

int RunTool(int argc, char** argv, const std::vector<dm::EffectInfo>& effects) {
    CommandLine cl;
    std::string error;
    if (!Parse(argc, argv, &cl, &error)) return Fail(kExitUsage, error + "; see dmfx --help");

    if (cl.version) return std::fputs(VersionText(effects).c_str(), stdout), kExitOk;
    if (cl.list) {
        for (const dm::EffectInfo& e : effects) std::printf("%-10s %s\n", e.name, e.summary);
        return kExitOk;
    }
    if (cl.positionals.empty()) {
        if (cl.help) return std::fputs(kUsage, stdout), kExitOk;
        return Fail(kExitUsage, "no effect given; see dmfx --help");
    }
    const dm::EffectInfo* effect = dm::FindEffect(effects, Lower(cl.positionals[0]));
    if (!effect) {
        std::vector<std::string> names;
        for (const dm::EffectInfo& e : effects) names.push_back(e.name);
        const std::string closest = ClosestName(cl.positionals[0], names);
        return Fail(kExitUsage, "unknown effect \"" + cl.positionals[0] + "\"" +
                                    (closest.empty() ? "; the effects are: " + EffectNames(effects)
                                                     : " (did you mean \"" + closest + "\"?)"));
    }

    std::string hostError;
    const std::unique_ptr<EffectHost> host = EffectHost::Open(effect->factory, &hostError);
    if (!host) return Fail(kExitProcessing, std::string("cannot open ") + effect->name + ": " + hostError);
    if (cl.help) {
        std::printf("%s: %s\nParameters (--set NAME=VALUE, NAME as shown or its symbol):\n\n%s%s", effect->name,
                    effect->summary, DescribeParameters(host->Parameters()).c_str(), DescribePresets(*effect).c_str());
        return kExitOk;
    }

    RenderOptions options;
    options.blockFrames = cl.block;
    options.raw = cl.raw;
    if (cl.presetGiven && !ResolvePreset(*effect, cl.preset, &options.settings, &error))
        return Fail(kExitUsage, error);
    for (const std::string& text : cl.settings) {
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
    if (!CheckDistinct(options.automation, &error)) return Fail(kExitUsage, error);
    uint32_t seed = 0;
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
    if (!PlanJobs(cl, &jobs, &error, &status)) return Fail(status, error);
    int64_t totalFrames = 0;
    if (!CheckInputs(jobs, &totalFrames, &error)) return Fail(kExitProcessing, error);
    if (!CheckAutomationFits(options, jobs, &error)) return Fail(kExitUsage, error);
    if (cl.verbose) std::fprintf(stderr, "%s: seed %u\n", kTool, seed);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::min<unsigned>(cl.jobs ? cl.jobs : cores, static_cast<unsigned>(jobs.size()));
    const bool showProgress = !cl.quiet && isatty(STDERR_FILENO);
    return RunJobs(*effect, options, jobs, threads, totalFrames, showProgress);
}

}  // namespace dmfx
