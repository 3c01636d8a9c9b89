// The bundles in the LV2 hosts and tools Debian ships, started by the
// tests themselves with LV2_PATH pointed at the build tree: lv2ls, lv2info,
// lv2_validate, lv2apply, lv2file, and jalv live on a dummy JACK server
// with ecasound playing audio through it. A test skips only when its tool
// is not installed (scripts/setup installs them all).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "LV2Adapter.h"
#include "LV2TestHost.h"
#include "common/PortSymbol.h"
#include "JackServer.h"
#include "TestAudioFiles.h"
#include "TestTools.h"

// Handed to posix_spawnp, so spawned programs see the LV2_PATH and JACK variables that the tests
// set with setenv.
extern char** environ;

namespace {

using dmtest::Audio;
using dmtest::WriteWav;
using dmtest::ReadAudio;
using dmtest::HaveTool;
using dmtest::ReadFile;

// ---- processes ------------------------------------------------------------------------------

#define REQUIRE_TOOLS(...)                                                    \
    for (const char* tool : {__VA_ARGS__}) {                                  \
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup)"; \
    }

// Makes a text one word for the shell. Inside single quotes nothing is special but the quote
// itself, which is written by closing the string, adding an escaped quote and opening it again:
// it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; returns its standard output and error together.
std::string Shell(const std::string& command, int* status = nullptr) {
    std::string output;
    // The redirection is appended to the text, so it applies to the last command in it. Arguments
    // with spaces or quotes must already have gone through Quote.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    // Reads to the end of the pipe before pclose waits for the process; a command with more output
    // than the pipe holds would otherwise block while the test waits for it.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int result = pclose(pipe);
    // A command that ended by a signal has no exit status and is reported as −1, so a caller that
    // compares with 0 sees it as failed.
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

// A child process with its output in a file and, if asked, a pipe on its
// standard input that stays open until CloseInput.
class Child {
public:
    // Starts the program at once, looked up in PATH. A pipe or a spawn that fails throws nothing:
    // mPid stays at or returns to −1, so callers must ask Started() first.
    Child(const std::vector<std::string>& argv, const std::string& logFile, bool pipeInput) {
        int fds[2] = {-1, -1};
        if (pipeInput && pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipeInput) {
            posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
            // The child must not hold the writing end of its own input: while any copy of that end
            // is open, a read never sees the end of the input, and CloseInput would have no
            // effect.
            posix_spawn_file_actions_addclose(&actions, fds[1]);
        } else {
            // Without a pipe the child reads an empty input, so it can't wait on or take input
            // from the terminal the tests run in.
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        // The order matters: standard output is opened on the log first, and standard error is
        // then made a copy of it, so both write to one file at a shared position.
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args;
        // The pointers refer to the strings in argv, which outlive the spawn call. The cast is
        // needed because the interface takes char*, and the list must end with a null pointer.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The call returns an error number on failure, and the process id is then unspecified, so
        // it is set back to −1 for the other methods to test.
        if (posix_spawnp(&mPid, args[0], &actions, nullptr, args.data(), environ) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pipeInput) {
            // The parent gives up its copy of the reading end and keeps the writing end, which
            // Send and CloseInput use.
            close(fds[0]);
            mInput = fds[1];
        }
    }
    // Asked to end first: a jackd that is killed leaves its entry in JACK's
    // registry behind.
    ~Child() {
        // Closing the input first gives a program that ends with its input the chance to do so
        // before the signal arrives.
        CloseInput();
        if (mPid > 0) Terminate();
    }
    bool Started() const { return mPid > 0; }
    // Sends the text as it stands, so the caller adds the newline that ends a command. Without an
    // open pipe nothing happens; a short write counts as a test failure.
    void Send(const std::string& line) {
        if (mInput < 0) return;
        EXPECT_EQ(write(mInput, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // May be called more than once: after the first call mInput is −1, and the destructor's call
    // does nothing.
    void CloseInput() {
        if (mInput >= 0) close(mInput);
        mInput = -1;
    }
    // WNOHANG makes waitpid poll: it returns 0 while the child is alive and its process id once it
    // has ended.
    bool Running() {
        return mPid > 0 && waitpid(mPid, &mStatus, WNOHANG) == 0;
    }
    // Exit status, or -1 if it had to be killed after the timeout.
    int Wait(double seconds) {
        // The steady clock is used so that a change of the system time can't stretch or shorten
        // the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (mPid > 0 && std::chrono::steady_clock::now() < end) {
            const pid_t done = waitpid(mPid, &mStatus, WNOHANG);
            if (done == mPid) {
                // The child has been collected, so its id may be given to another process.
                // Clearing it keeps Terminate and the destructor from signalling a stranger.
                mPid = -1;
                return WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : -1;
            }
            if (done < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Time is up: SIGKILL can't be ignored, so the blocking waitpid that follows returns soon
        // and leaves no zombie process.
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
        return -1;
    }
    // Asks with SIGTERM and allows 5 seconds for an orderly end; Wait then kills what is still
    // there.
    void Terminate() {
        if (mPid > 0) kill(mPid, SIGTERM);
        Wait(5);
    }

private:
    // −1 means no child: not started, or already collected.
    pid_t mPid = -1;
    int mInput = -1;
    int mStatus = 0;
};

// Polls every 50 ms and returns as soon as the condition holds. The condition is tested once more
// after the deadline, so a slow check or a limit of 0 seconds still gets a last look. Time spent
// inside the condition is not cut off.
bool Eventually(const std::function<bool()>& condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// ---- files ------------------------------------------------------------------------------------

std::string MakeTempDir() {
    std::string pattern = testing::TempDir() + "lv2hostXXXXXX";
    // mkdtemp replaces the six X in place with a unique ending, so the string returned afterwards
    // is the name of the directory made.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    return pattern;
}

// Divides by the length of the range asked for, not by the samples found, so frames missing at the
// end count as silence. Samples {3, 4} give √(25/2) ≈ 3.54 over 0 to 2, but √(25/4) = 2.5 over 0
// to 4. An empty range gives 0.
double Rms(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// ---- Turtle as N-Triples (sordi) ----------------------------------------------------------------

struct Triple {
    std::string subject, predicate, object;  // literals without quotes or datatype
};

std::vector<Triple> Triples(const std::string& ttlPath) {
    std::vector<Triple> triples;
    std::stringstream text(Shell("sordi " + Quote("file://" + ttlPath)));
    for (std::string line; std::getline(text, line);) {
        // subject <predicate> object .
        const size_t space1 = line.find(' ');
        const size_t space2 = line.find(' ', space1 + 1);
        // Skips lines that are not statements, such as messages on standard error, which Shell
        // mixes in. A line with no space is skipped too: npos + 1 wraps to 0, so the second search
        // also finds nothing.
        if (space2 == std::string::npos || line.size() < space2 + 3 || line.compare(line.size() - 2, 2, " .") != 0)
            continue;
        // Strips the angle brackets of a URI. Blank nodes have none and keep their name, which is
        // what links a port's statements to each other.
        auto unbracket = [](const std::string& term) {
            return term.size() > 1 && term.front() == '<' ? term.substr(1, term.size() - 2) : term;
        };
        // Takes what lies between the second space and the closing " .", so spaces inside a
        // literal do no harm. In a 15-character line with the second space at 7, the object is the
        // 15 − 2 − 7 − 1 = 5 characters from position 8.
        std::string object = line.substr(space2 + 1, line.size() - 2 - space2 - 1);
        // Cutting at the last quote drops a datatype or language tag: "0.5"^^ with its type
        // becomes 0.5. Escapes inside the literal are left as written.
        if (!object.empty() && object.front() == '"') object = object.substr(1, object.rfind('"') - 1);
        else object = unbracket(object);
        triples.push_back({unbracket(line.substr(0, space1)), unbracket(line.substr(space1 + 1, space2 - space1 - 1)),
                           object});
    }
    return triples;
}

// Vocabulary prefixes, joined with a local name to give a full predicate or class, so each has to
// end in its #.
const std::string kLV2 = "http://lv2plug.in/ns/lv2core#";
const std::string kUnits = "http://lv2plug.in/ns/extensions/units#";
const std::string kPset = "http://lv2plug.in/ns/ext/presets#";
const std::string kRdfs = "http://www.w3.org/2000/01/rdf-schema#";

// The display name is the bundle's folder name and also the stem of the Turtle file inside it, so
// the tests below build both paths from it.
std::string BundleDir(const EffectUnderTest& effect) { return std::string(DM_LV2_DIR) + "/" + effect.displayName + ".lv2"; }

// ---- the suite --------------------------------------------------------------------------------

class LV2Hosts : public testing::Test {
protected:
    // Set once for the whole suite and inherited by the programs it starts. LV2_PATH names the
    // build tree alone, so plug-ins installed on the machine don't appear in listings, and JACK
    // clients must not start a server of their own.
    static void SetUpTestSuite() {
        setenv("LV2_PATH", DM_LV2_DIR, 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
    }
    void SetUp() override { mDir = MakeTempDir(); }
    // Runs after the test body, whose Child objects are locals and have ended their processes by
    // then, so nothing still writes into the folder. Quoting keeps the removal to this one path.
    void TearDown() override { Shell("rm -rf " + Quote(mDir)); }
    std::string mDir;
};

// Every bundle the build makes: one per effect of the catalogue.
const std::vector<const EffectUnderTest*> kEffects = [] {
    std::vector<const EffectUnderTest*> all;
    // Stores addresses of the catalogue's own entries, not of copies. Tests compare them with
    // &DilatoneUnderTest() to tell the effects apart, which would fail on a copy.
    for (const dm::EffectInfo& effect : dm::Effects()) all.push_back(&effect);
    return all;
}();

TEST_F(LV2Hosts, Lv2lsListsTheFourPlugins) {
    REQUIRE_TOOLS("lv2ls");
    std::set<std::string> listed;
    std::stringstream text(Shell("lv2ls"));
    for (std::string line; std::getline(text, line);) listed.insert(line);
    std::set<std::string> expected;
    for (const EffectUnderTest* e : kEffects)
        for (unsigned channels : {1u, 2u}) expected.insert(VariantURI(*e, channels));
    // Comparing whole sets catches an extra plug-in as well as a missing one, and a warning
    // printed by lv2ls would also show up as an unexpected entry.
    EXPECT_EQ(listed, expected);
}

TEST_F(LV2Hosts, ValidatorFindsNoErrorInEitherBundle) {
    REQUIRE_TOOLS("lv2_validate", "sord_validate");
    for (const EffectUnderTest* e : kEffects) {
        const std::string dir = BundleDir(*e);
        // The folder is quoted but the pattern stays outside the quotes, so the shell still
        // expands it to the bundle's Turtle files.
        const std::string output = Shell("lv2_validate " + Quote(dir) + "/*.ttl");
        EXPECT_NE(output.find("Found 0 errors"), std::string::npos) << e->displayName << ":\n" << output;
    }
}

// lv2info's view of every port, as a map from "Port N" to its fields.
using PortFields = std::map<std::string, std::vector<std::string>>;
// Reads line by line with two pieces of state: the current port and the key last seen. Lines
// before the first port go to the header, which must not be null; later ones are a scale point, a
// new key, or a further value of the last key. A key printed over several lines thus collects
// several values.
std::map<int, PortFields> Lv2infoPorts(const std::string& output, std::string* header) {
    std::map<int, PortFields> ports;
    PortFields* port = nullptr;
    std::string key;
    std::stringstream text(output);
    for (std::string line; std::getline(text, line);) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const std::string trimmed = line.substr(first);
        const size_t quote = trimmed.find(" = \"");
        if (trimmed.rfind("Port ", 0) == 0 && trimmed.back() == ':') {
            // stoi stops at the colon, so "Port 12:" gives 12. The key is cleared so that a stray
            // line can't be added under a key of the port before.
            port = &ports[std::stoi(trimmed.substr(5))];
            key.clear();
        } else if (port == nullptr) {
            *header += line + "\n";
        } else if (quote != std::string::npos && trimmed.back() == '"') {  // a scale point: 2 = "LFO"
            (*port)["Scale Points"].push_back(trimmed.substr(0, quote) + "=" +
                                              trimmed.substr(quote + 4, trimmed.size() - quote - 5));
        } else if (std::isupper(static_cast<unsigned char>(trimmed[0])) && trimmed.find(':') != std::string::npos) {
            // "Key:   value"; continuation lines hold lower-case URIs
            const size_t colon = trimmed.find(':');
            // The key is remembered even when nothing follows the colon, because its values may
            // stand on the next lines.
            key = trimmed.substr(0, colon);
            const size_t value = trimmed.find_first_not_of(" \t", colon + 1);
            if (value != std::string::npos) (*port)[key].push_back(trimmed.substr(value));
        } else if (!key.empty()) {
            (*port)[key].push_back(trimmed);
        }
    }
    return ports;
}

bool Has(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

TEST_F(LV2Hosts, Lv2infoShowsEveryPortAsTheEffectDescribesIt) {
    REQUIRE_TOOLS("lv2info", "sordi");
    // A unit that is not in this table is expected to have no unit in the Turtle, which the check
    // below expresses as an empty string.
    const std::map<AudioUnitParameterUnit, std::string> units = {
        {kAudioUnitParameterUnit_Hertz, "hz"},   {kAudioUnitParameterUnit_Seconds, "s"},
        {kAudioUnitParameterUnit_Cents, "cent"}, {kAudioUnitParameterUnit_Percent, "pc"},
        {kAudioUnitParameterUnit_Decibels, "db"}};
    for (const EffectUnderTest* e : kEffects) {
        // Units, which lv2info does not print, straight from the Turtle.
        std::map<std::string, std::string> symbolOf, unitOf;
        for (const Triple& t : Triples(BundleDir(*e) + "/" + e->displayName + ".ttl")) {
            if (t.predicate == kLV2 + "symbol") symbolOf[t.subject] = t.object;
            if (t.predicate == kUnits + "unit") unitOf[t.subject] = t.object;
        }
        // The mono and the stereo plug-in each have a port with the same symbol, so a symbol
        // gathers a set of units. Expecting exactly one entry makes both variants agree; a port
        // without a unit contributes the empty string.
        std::map<std::string, std::set<std::string>> unitsBySymbol;
        for (const auto& [node, symbol] : symbolOf)
            unitsBySymbol[symbol].insert(unitOf.count(node) ? unitOf[node].substr(kUnits.size()) : "");

        // The effect itself, opened without LV2, supplies the names, ranges, defaults and menus
        // that the bundle must repeat.
        auto host = EffectHost::Open(e->factory);
        ASSERT_NE(host, nullptr);
        const auto& parameters = host->Parameters();
        for (unsigned channels : {1u, 2u}) {
            SCOPED_TRACE(VariantURI(*e, channels));
            // The system's LV2 folder too: lilv names plug-in classes from the core vocabulary there.
            std::string header;
            const auto ports = Lv2infoPorts(
                Shell("LV2_PATH=" + Quote(std::string(DM_LV2_DIR) + ":/usr/lib/lv2") + " lv2info " + VariantURI(*e, channels)),
                &header);
            const std::string name = std::string(e->displayName) + (channels == 1 ? " (mono)" : " (stereo)");
            EXPECT_NE(header.find("Name:              " + name + "\n"), std::string::npos) << header;
            const char* pluginClass = e == &DilatoneUnderTest() ? "Spectral Plugin" : "Filter Plugin";
            EXPECT_NE(header.find(std::string("Class:             ") + pluginClass), std::string::npos) << header;
            // Ports are numbered with audio inputs first, then audio outputs, the parameters in
            // the effect's order, and the latency last. In stereo the first parameter is therefore
            // port 4.
            const unsigned audio = 2 * channels;
            // Must stop the test on a mismatch, since the lookups with at() below would throw for
            // a missing port.
            ASSERT_EQ(ports.size(), audio + parameters.size() + (e->reportsLatency ? 1 : 0)) << header;
            const std::vector<std::string> audioSymbols =
                channels == 1 ? std::vector<std::string>{"in", "out"}
                              : std::vector<std::string>{"in_l", "in_r", "out_l", "out_r"};
            for (unsigned i = 0; i < audio; ++i) {
                const PortFields& p = ports.at(static_cast<int>(i));
                EXPECT_EQ(p.at("Symbol"), std::vector<std::string>{audioSymbols[i]});
                EXPECT_TRUE(Has(p.at("Type"), kLV2 + "AudioPort"));
                EXPECT_TRUE(Has(p.at("Type"), kLV2 + (i < channels ? "InputPort" : "OutputPort")));
            }
            for (size_t k = 0; k < parameters.size(); ++k) {
                const EffectParameter& q = parameters[k];
                const std::string symbol = dm::PortSymbol(q.name);
                SCOPED_TRACE(symbol);
                // A copy, so that operator[] can be used on it: a field lv2info didn't print reads
                // as an empty list and fails a comparison instead of throwing.
                PortFields p = ports.at(static_cast<int>(audio + k));
                EXPECT_EQ(p["Symbol"], std::vector<std::string>{symbol});
                EXPECT_EQ(p["Name"], std::vector<std::string>{q.name});
                EXPECT_TRUE(Has(p["Type"], kLV2 + "ControlPort") && Has(p["Type"], kLV2 + "InputPort"));
                ASSERT_EQ(p["Minimum"].size(), 1u);
                // The numbers have been through decimal text twice, in the Turtle and in lv2info's
                // output, so they are compared to within a few units in the last place.
                EXPECT_FLOAT_EQ(std::stof(p["Minimum"][0]), q.info.minValue);
                EXPECT_FLOAT_EQ(std::stof(p["Maximum"][0]), q.info.maxValue);
                EXPECT_FLOAT_EQ(std::stof(p["Default"][0]), q.info.defaultValue);

                // Sets, because the order in which scale points are printed doesn't matter. A
                // parameter without a menu must show none, as both sets are then empty.
                std::set<std::string> expectedPoints, shownPoints(p["Scale Points"].begin(), p["Scale Points"].end());
                for (size_t i = 0; i < q.menu.size(); ++i) expectedPoints.insert(std::to_string(i) + "=" + q.menu[i]);
                EXPECT_EQ(shownPoints, expectedPoints);

                const auto& properties = p["Properties"];
                // Each property is checked both ways: it must be there for the parameters that
                // need it and absent from the others.
                const bool indexed = q.info.unit == kAudioUnitParameterUnit_Indexed;
                EXPECT_EQ(Has(properties, kLV2 + "integer"), indexed);
                EXPECT_EQ(Has(properties, kLV2 + "enumeration"), !q.menu.empty());
                EXPECT_EQ(Has(properties, kLV2 + "toggled"), q.name == "Randomize phases");
                EXPECT_EQ(Has(properties, "http://lv2plug.in/ns/ext/port-props#logarithmic"), q.name == "LFO rate");
                EXPECT_EQ(Has(properties, "http://lv2plug.in/ns/ext/port-props#expensive"), q.name == "FFT Size");
                const auto unit = units.find(q.info.unit);
                EXPECT_EQ(unitsBySymbol[symbol], std::set<std::string>{unit != units.end() ? unit->second : ""});
            }
            if (e->reportsLatency) {
                const int index = static_cast<int>(audio + parameters.size());
                EXPECT_NE(header.find("reported by port " + std::to_string(index)), std::string::npos) << header;
                EXPECT_EQ(ports.at(index).at("Symbol"), std::vector<std::string>{"latency"});
            } else {
                EXPECT_NE(header.find("Has latency:       no"), std::string::npos) << header;
            }
            EXPECT_NE(header.find("Presets:"), std::string::npos) << header;
        }
    }
}

// Control values by port symbol, used for the command line and the reference alike. Controls not
// listed stay at their defaults on both sides.
struct ApplyCase {
    const EffectUnderTest* effect;
    std::vector<std::pair<std::string, float>> controls;
};

const ApplyCase kApplyCases[] = {
    {&DilatoneUnderTest(),
     {{"fft_size", 0}, {"alpha_stretch", 1.3f}, {"beta_stretch", 1.1f}, {"lo_bin_cutoff", 2}, {"gain", 2},
      {"variance_type", 2}, {"lfo_rate", 4}}},
    {&ModalineUnderTest(),
     {{"fundamental_frequency", 250}, {"scale", 2}, {"number_of_filters", 30}, {"filter_type", 3}, {"gain", 6},
      {"wet_dry_mix", 80}}},
};

// What a host's user sees besides the ports: the licence, who maintains the
// plug-ins and where to read about them, which channels pair up, and what
// each control does, read back from the Turtle as RDF (sordi).
TEST_F(LV2Hosts, TurtleCarriesLicenceMaintainerStereoGroupsAndComments) {
    REQUIRE_TOOLS("sordi");
    const std::string kDoap = "http://usefulinc.com/ns/doap#", kFoaf = "http://xmlns.com/foaf/0.1/",
                      kPg = "http://lv2plug.in/ns/ext/port-groups#",
                      kType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
    for (const EffectUnderTest* e : kEffects) {
        const std::vector<Triple> triples = Triples(BundleDir(*e) + "/" + e->displayName + ".ttl");
        // Gathers the objects of all statements with this subject and predicate; the set is empty
        // when there are none.
        auto objects = [&](const std::string& subject, const std::string& predicate) {
            std::set<std::string> found;
            for (const Triple& t : triples)
                if (t.subject == subject && t.predicate == predicate) found.insert(t.object);
            return found;
        };
        // For properties that must have exactly one value. Otherwise it returns a text such as "<0
        // values>", which matches no expected value and puts the count into the failure message.
        auto one = [&](const std::string& subject, const std::string& predicate) {
            const std::set<std::string> found = objects(subject, predicate);
            return found.size() == 1 ? *found.begin() : "<" + std::to_string(found.size()) + " values>";
        };
        auto host = EffectHost::Open(e->factory);
        ASSERT_NE(host, nullptr);
        for (unsigned channels : {1u, 2u}) {
            const std::string plugin = VariantURI(*e, channels);
            SCOPED_TRACE(plugin);
            EXPECT_EQ(one(plugin, kDoap + "license"), "http://opensource.org/licenses/isc");
            const std::string maintainer = one(plugin, kDoap + "maintainer");
            EXPECT_EQ(one(maintainer, kFoaf + "name"), "Dilatone and Modaline developers");
            const std::string home = one(maintainer, kFoaf + "homepage");
            EXPECT_EQ(home, "file://" + BundleDir(*e) + "/README.md");
            EXPECT_EQ(access(home.substr(7).c_str(), R_OK), 0) << "the homepage is a file in the bundle";

            // Ports by symbol: their group, designation and comment.
            std::map<std::string, std::string> portOf;
            // Indexes the port nodes by symbol, since the nodes themselves are blank and have no
            // lasting names to look for.
            for (const std::string& port : objects(plugin, kLV2 + "port")) portOf[one(port, kLV2 + "symbol")] = port;
            if (channels == 1) {
                for (const char* symbol : {"in", "out"}) EXPECT_TRUE(objects(portOf[symbol], kPg + "group").empty());
                EXPECT_TRUE(objects(plugin, kPg + "mainInput").empty());
            } else {
                const std::string in = one(plugin, kPg + "mainInput"), out = one(plugin, kPg + "mainOutput");
                // Compares the full set of types, so a group that was also declared for the other
                // direction would fail.
                EXPECT_EQ(objects(in, kType), (std::set<std::string>{kPg + "StereoGroup", kPg + "InputGroup"}));
                EXPECT_EQ(objects(out, kType), (std::set<std::string>{kPg + "StereoGroup", kPg + "OutputGroup"}));
                // Naming the input group as the output's source tells a host that these outputs
                // are the processed form of those inputs.
                EXPECT_EQ(one(out, kPg + "source"), in);
                const std::map<std::string, std::pair<std::string, std::string>> expected = {
                    {"in_l", {in, "left"}}, {"in_r", {in, "right"}}, {"out_l", {out, "left"}}, {"out_r", {out, "right"}}};
                for (const auto& [symbol, groupAndSide] : expected) {
                    EXPECT_EQ(one(portOf[symbol], kPg + "group"), groupAndSide.first) << symbol;
                    EXPECT_EQ(one(portOf[symbol], kLV2 + "designation"), kPg + groupAndSide.second) << symbol;
                }
            }
            for (const EffectParameter& p : host->Parameters()) {
                const std::string symbol = dm::PortSymbol(p.name);
                ASSERT_TRUE(portOf.count(symbol)) << symbol;
                // Row is asked for a parameter just after Has has confirmed it, so a missing table
                // entry stops the test here with its own message.
                ASSERT_TRUE(e->parameters && e->parameters->Has(p.id));
                EXPECT_EQ(one(portOf[symbol], kRdfs + "comment"), e->parameters->Row(p.id).comment) << symbol;
            }
        }
    }
}

// lilv (through lv2info) finds the maintainer and pairs the stereo channels.
TEST_F(LV2Hosts, Lv2infoShowsTheMaintainerAndTheStereoGroups) {
    REQUIRE_TOOLS("lv2info");
    for (const EffectUnderTest* e : kEffects) {
        std::string header;
        const auto ports = Lv2infoPorts(Shell("lv2info " + VariantURI(*e, 2)), &header);
        EXPECT_NE(header.find("Author:            Dilatone and Modaline developers\n"), std::string::npos) << header;
        EXPECT_NE(header.find("Author Homepage:   file://" + BundleDir(*e) + "/README.md\n"), std::string::npos) << header;
        // The first two ports are the input pair and the next two the output pair, and odd numbers
        // are the right side: port 3 must be in the output group as right.
        for (int index = 0; index < 4; ++index) {
            const PortFields& p = ports.at(index);
            EXPECT_EQ(p.at("Group"), std::vector<std::string>{VariantURI(*e, 2) + (index < 2 ? ":group:in" : ":group:out")});
            EXPECT_EQ(p.at("Designation"),
                      std::vector<std::string>{"http://lv2plug.in/ns/ext/port-groups#" + std::string(index % 2 ? "right" : "left")});
        }
    }
}

// lv2apply offers no feature and runs one frame per run(): the effect
// base gets one-frame slices too, and the output must be the same.
TEST_F(LV2Hosts, Lv2applyMatchesTheEffectBaseFrameForFrame) {
    REQUIRE_TOOLS("lv2apply");
    for (const ApplyCase& c : kApplyCases) {
        for (unsigned channels : {1u, 2u}) {
            const std::string uri = VariantURI(*c.effect, channels);
            SCOPED_TRACE(uri);
            const Audio input = Noise(channels, 6000, 29);
            const std::string in = mDir + "/in.wav", out = mDir + "/out.wav";
            WriteWav(in, input, 48000);
            std::string command = "lv2apply -i " + Quote(in) + " -o " + Quote(out);
            // lv2apply announces no block length, so the reference uses the length the adapter
            // assumes in that case.
            Reference reference(*c.effect, channels, 48000, kLV2DefaultMaxFrames);
            for (const auto& [symbol, value] : c.controls) {
                // to_string writes six decimals: 1.3f goes out as 1.300000, which reads back as
                // the same float. A value that needs more digits would reach the two sides
                // differently and break the exact comparison.
                command += " -c " + symbol + " " + std::to_string(value);
                reference.Set(symbol, value);
            }
            int status = 0;
            const std::string log = Shell(command + " " + uri, &status);
            ASSERT_EQ(status, 0) << log;
            const Audio got = ReadAudio(out);
            ASSERT_EQ(got.size(), channels);
            // Lengths are compared before any sample, because the loop below indexes the expected
            // output by the length of the file read back.
            ASSERT_EQ(got[0].size(), input[0].size());
            Audio expected;
            // Runs the reference one frame at a time, as the host does, so that both sides take in
            // changes and slices at the same frames.
            for (size_t i = 0; i < input[0].size(); ++i) Append(expected, reference.Run(Slice(input, i, 1)));
            ASSERT_TRUE(AllFinite(got));
            // Rules out an agreement between two silent outputs.
            EXPECT_GT(Rms(got[0], 0, got[0].size()), 1e-3);
            for (unsigned ch = 0; ch < channels; ++ch)
                for (size_t i = 0; i < got[ch].size(); ++i)
                    ASSERT_EQ(got[ch][i], expected[ch][i]) << "channel " << ch << ", frame " << i;
        }
    }
}

// Presets: lv2file lists them all and applies them with the values the
// bundle's presets.ttl gives.
TEST_F(LV2Hosts, Lv2fileListsAndAppliesThePresets) {
    REQUIRE_TOOLS("lv2file", "sordi");
    for (const EffectUnderTest* e : kEffects) {
        // The Turtle is read into maps joined by node name: a preset leads to its label and its
        // port nodes, and each of those to a symbol and a value.
        std::map<std::string, std::string> labelOf;                            // preset URI → label
        std::map<std::string, std::vector<std::string>> portsOf;               // preset URI → port nodes
        std::map<std::string, std::string> symbolOf, valueOf;                  // port node → symbol, value
        for (const Triple& t : Triples(BundleDir(*e) + "/presets.ttl")) {
            if (t.predicate == kRdfs + "label") labelOf[t.subject] = t.object;
            if (t.predicate == kLV2 + "port") portsOf[t.subject].push_back(t.object);
            if (t.predicate == kLV2 + "symbol") symbolOf[t.subject] = t.object;
            if (t.predicate == kPset + "value") valueOf[t.subject] = t.object;
        }
        ASSERT_GE(labelOf.size(), 3u) << e->displayName;

        int status = 0;
        const std::string listing = Shell("lv2file -L " + VariantURI(*e, 1), &status);
        ASSERT_EQ(status, 0) << listing;
        for (const auto& [uri, label] : labelOf) EXPECT_NE(listing.find("Preset: " + label), std::string::npos) << label;

        const Audio input = Noise(1, 4000, 31);
        const std::string in = mDir + "/in.wav", out = mDir + "/out.wav";
        WriteWav(in, input, 48000);
        for (const auto& [uri, label] : labelOf) {
            // Presets drawing random numbers cannot be compared sample for sample.
            bool random = false;
            // A new reference for each preset, so that neither settings nor sound left from the
            // one before reach the comparison.
            Reference reference(*e, 1, 48000, kLV2DefaultMaxFrames);
            for (const std::string& node : portsOf[uri]) {
                const float value = std::stof(valueOf[node]);
                reference.Set(symbolOf[node], value);
                // Two settings make the output random: randomize_phases other than 0, and
                // variance_type 1.
                random |= (symbolOf[node] == "randomize_phases" && value != 0) ||
                          (symbolOf[node] == "variance_type" && value == 1);
            }
            if (random) continue;
            // lv2file sets the preset's values after activation and offers no
            // worker: a preset's FFT size other than the one made at
            // activation arrives from the effect's own thread a moment later,
            // after some silence, so only the listing is checked for those.
            bool newSize = false;
            for (const std::string& node : portsOf[uri])
                newSize |= symbolOf[node] == "fft_size" && std::stof(valueOf[node]) != 3.0f;
            if (newSize) continue;
            SCOPED_TRACE(label);
            const std::string log = Shell("lv2file --ignore-clipping -b 500 -i " + Quote(in) + " -o " + Quote(out) +
                                            " -P " + Quote(label) + " " + VariantURI(*e, 1),
                                        &status);
            ASSERT_EQ(status, 0) << log;
            const Audio got = ReadAudio(out);
            ASSERT_EQ(got.size(), 1u);
            Audio expected;
            // Uses the same 500 frames per run that -b gives lv2file. The 4000 input frames make
            // exactly 8 such blocks.
            for (size_t at = 0; at < input[0].size(); at += 500) Append(expected, reference.Run(Slice(input, at, 500)));
            EXPECT_EQ(got[0], expected[0]);
        }
    }
}

// A live host: jalv on a dummy JACK server, ecasound playing a file into
// the plug-in and recording what comes out, an FFT size change sent to
// jalv's console on the way (Dilatone's worker at work in a real host).
class JalvLive : public LV2Hosts, public testing::WithParamInterface<std::pair<const EffectUnderTest*, unsigned>> {};

TEST_P(JalvLive, RunsWithAudioThroughIt) {
    REQUIRE_TOOLS("jackd", "jalv", "ecasound", "jack_lsp");
    const auto [effect, channels] = GetParam();
    // One name for every run of this build tree, another tree's runs
    // (another checkout tested at the same time) another; a dead server's
    // name when dead servers fill JACK's registry. The tests that start a
    // server take turns (RESOURCE_LOCK jack).
    const std::string server =
        dmtest::JackServerName("dmtest-jalv-" + std::to_string(std::hash<std::string>{}(DM_BUILD_DIR) % 100000));
    // Must be set before any JACK program starts: jack_lsp, jalv and ecasound are not given the
    // name and find the server through this variable.
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    // The first -r turns realtime scheduling off, and the one after the dummy driver sets its
    // rate. Declared before the clients, so when a failed check leaves the test early, destruction
    // in reverse order ends the clients before their server.
    Child jackd({"jackd", "-r", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"}, mDir + "/jackd.log", false);
    ASSERT_TRUE(jackd.Started());
    // A started process is not yet a server that answers; the dummy driver's playback port
    // appearing shows that clients can connect.
    ASSERT_TRUE(Eventually([] { return Shell("jack_lsp").find("system:playback_1") != std::string::npos; }, 10))
        << ReadFile(mDir + "/jackd.log");

    const std::string client = std::string(effect->displayName) + std::to_string(channels);
    // -n sets the client name and -x insists on it, since ecasound and the port check below
    // address the plug-in by exactly this name.
    std::vector<std::string> argv = {"jalv", "-x", "-n", client};
    // Starts Dilatone at size 1, so the command sent later, size 2, is a real change in the
    // running stream.
    if (effect == &DilatoneUnderTest()) argv.insert(argv.end(), {"-c", "fft_size=1"});
    argv.push_back(VariantURI(*effect, channels));
    Child jalv(argv, mDir + "/jalv.log", true);
    ASSERT_TRUE(jalv.Started());
    // Waits for the last audio port, so that ecasound doesn't connect to a client that has
    // registered just some of its ports.
    const std::string lastPort = client + (channels == 1 ? ":out" : ":out_r");
    ASSERT_TRUE(Eventually([&] { return Shell("jack_lsp").find(lastPort) != std::string::npos; }, 10))
        << ReadFile(mDir + "/jalv.log");

    const std::string in = mDir + "/play.wav", recorded = mDir + "/rec.wav";
    // Three seconds of noise against 2.5 seconds of processing, so the input doesn't run out
    // before the recording ends.
    WriteWav(in, Noise(channels, 48000 * 3, 37, 0.2f), 48000);
    const std::string format = "-f:f32_le," + std::to_string(channels) + ",48000";
    // Two chains run in one process: one plays the file into the plug-in's inputs and the other
    // records its outputs.
    Child ecasound({"ecasound", "-q", "-t:2.5", format, "-a:play", "-i", in, "-o", "jack," + client, "-a:rec", "-i",
                    "jack," + client, "-o", recorded},
                   mDir + "/ecasound.log", false);
    ASSERT_TRUE(ecasound.Started());
    if (effect == &DilatoneUnderTest()) {
        // Lets sound run through the old size first. Some 1.7 of the 2.5 seconds are then left for
        // the new size to start and fill.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        jalv.Send("fft_size = 2\n");
    }
    EXPECT_EQ(ecasound.Wait(20), 0) << ReadFile(mDir + "/ecasound.log");
    // Asked while the input is still open, when jalv has no reason to end: if it is gone, it
    // stopped during the audio or the size change.
    EXPECT_TRUE(jalv.Running()) << ReadFile(mDir + "/jalv.log");
    // ecasound was spawned while this pipe was open and inherited a copy of the writing end.
    // Having waited for it above, this close removes the last copy, and jalv sees the end of its
    // input.
    jalv.CloseInput();  // jalv ends at the end of its input
    EXPECT_EQ(jalv.Wait(10), 0) << ReadFile(mDir + "/jalv.log");
    jackd.Terminate();

    const Audio got = ReadAudio(recorded);
    ASSERT_EQ(got.size(), channels);
    // 2.5 seconds at 48000 Hz would be 120000 frames; more than 96000 are asked for, which leaves
    // room for the time the connection takes and keeps the ranges below inside the recording.
    ASSERT_GT(got[0].size(), 48000u * 2);
    EXPECT_TRUE(AllFinite(got));
    const size_t n = got[0].size();
    for (unsigned ch = 0; ch < channels; ++ch) {
        // Sound at the start and, for Dilatone, again once the new FFT size has filled.
        EXPECT_GT(Rms(got[ch], 0, n / 2), 1e-3) << "channel " << ch;
        // The last 24000 frames are half a second, well after the size change, so a plug-in that
        // fell silent at the change fails here.
        EXPECT_GT(Rms(got[ch], n - 24000, n), 1e-3) << "channel " << ch;
    }
}

// Both effects in mono and stereo; the generator builds names such as DilatoneMono, because the
// parameter itself has no printable name.
INSTANTIATE_TEST_SUITE_P(FourPlugins, JalvLive,
                         testing::Values(std::make_pair(&DilatoneUnderTest(), 1u), std::make_pair(&DilatoneUnderTest(), 2u),
                                         std::make_pair(&ModalineUnderTest(), 1u), std::make_pair(&ModalineUnderTest(), 2u)),
                         [](const auto& info) {
                             return std::string(info.param.first->displayName) +
                                    (info.param.second == 1 ? "Mono" : "Stereo");
                         });

// cmake --install puts both bundles where hosts look: a prefix's lib/lv2,
// or the user's ~/.lv2 when no prefix was chosen.
TEST_F(LV2Hosts, InstallPutsTheBundlesWhereHostsLook) {
    REQUIRE_TOOLS("lv2ls");
    int status = 0;
    // Installs the lv2 component alone, into this test's own folder, so nothing on the machine
    // changes.
    std::string log = Shell(Quote(DM_CMAKE_COMMAND) + " --install " + Quote(DM_BUILD_DIR) +
                              " --component lv2 --prefix " + Quote(mDir + "/prefix"),
                          &status);
    ASSERT_EQ(status, 0) << log;
    // The variable in front of the command overrides the suite's LV2_PATH for this call, so the
    // listing shows the installed copies and not those in the build tree.
    std::string listed = Shell("LV2_PATH=" + Quote(mDir + "/prefix/lib/lv2") + " lv2ls");
    for (const EffectUnderTest* e : kEffects)
        for (unsigned channels : {1u, 2u}) EXPECT_NE(listed.find(VariantURI(*e, channels)), std::string::npos);

    // With a prefix chosen at configure time, an install without --prefix would write to that real
    // place, so the part below is left out.
    if (std::string(DM_INSTALL_PREFIX) != DM_DEFAULT_PREFIX) return;  // this build chose a prefix
    // HOME is replaced for this command, so the default destination falls inside the test's folder
    // and the user's own ~/.lv2 stays as it is.
    log = Shell("HOME=" + Quote(mDir + "/home") + " " + Quote(DM_CMAKE_COMMAND) + " --install " + Quote(DM_BUILD_DIR) +
                  " --component lv2",
              &status);
    ASSERT_EQ(status, 0) << log;
    listed = Shell("LV2_PATH=" + Quote(mDir + "/home/.lv2") + " lv2ls");
    for (const EffectUnderTest* e : kEffects)
        for (unsigned channels : {1u, 2u}) EXPECT_NE(listed.find(VariantURI(*e, channels)), std::string::npos);
}

}  // namespace
