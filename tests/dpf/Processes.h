// Child processes for the DPF tests: tools run to completion within a time
// limit (dmfx, jack_lsp), and servers and programs started and stopped by
// the test (jackd, the JACK programs), each in its own process group so
// nothing outlives the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestTools.h"

extern char** environ;

namespace dpftest {

class Child {
public:
    // Starts argv with `env` added to the environment, output to logFile.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& logFile)
        : mLog(logFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> environment = env;
        for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        args.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawnp(&mPid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Child() { Kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return mPid > 0; }
    bool Running() {
        Poll(0);
        return mPid > 0 && !mDone;
    }
    // Waits up to `seconds` for the exit; the exit status, or -1 when it
    // still runs (or died of a signal).
    int Wait(double seconds) {
        Poll(seconds);
        return mDone && WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : -1;
    }
    void Signal(int signal) {
        if (mPid > 0 && !mDone) kill(mPid, signal);
    }
    // Asks the child to end, then kills it and anything it left in its
    // group. The grace matters for servers: a jackd that is killed leaves
    // its entry in JACK's registry behind.
    void Kill() {
        if (mPid <= 0) return;
        if (!mDone) {
            kill(mPid, SIGTERM);
            Poll(3);
        }
        kill(-mPid, SIGKILL);
        if (!mDone) waitpid(mPid, &mStatus, 0);
        mDone = true;
    }
    std::string Output() const { return dmtest::ReadFile(mLog); }

private:
    void Poll(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (mPid > 0 && !mDone) {
            mDone = waitpid(mPid, &mStatus, WNOHANG) == mPid;
            if (mDone || std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string mLog;
    pid_t mPid = -1;
    int mStatus = 0;
    bool mDone = false;
};

struct ToolRun {
    int status;  // -1 when killed at the time limit or not started
    std::string output;
};

inline ToolRun RunTool(const std::vector<std::string>& argv, const std::string& logFile, double seconds,
                       const std::vector<std::string>& env = {}) {
    Child child(argv, env, logFile);
    if (!child.Started()) return {-1, "cannot start " + argv[0]};
    const int status = child.Wait(seconds);
    child.Kill();
    return {status, child.Output()};
}

// A scratch folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = testing::TempDir() + "dpfXXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) mPath = pattern;
    }
    ~ScratchDir() {
        if (!mPath.empty()) RunTool({"rm", "-rf", mPath}, "/dev/null", 60);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return mPath; }
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

}  // namespace dpftest
