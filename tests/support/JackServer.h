// The name for a JACK server a test starts itself (jackd -n NAME).
//
// JACK lists its servers in one registry of eight entries shared by every
// server on the machine. A server that is killed leaves its entry behind,
// and jackd takes an entry back only for a new server of the same name; so
// once dead servers fill the registry, no server of any other name starts
// ("Too many servers already active"), on a machine that never ran ours.
// JackServerName keeps the name wanted when the registry has room for it
// (an entry of that name already, or a free one, or no registry yet), and
// otherwise answers the name of an entry of this user whose server is gone,
// which jackd then reclaims. Nothing here writes to the registry: taking a
// dead server's name is jackd's own way of clearing its entry, and a live
// server is never touched.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dmtest {

struct JackRegistryEntry {
    int pid = 0;           // 0: a free entry
    std::string name;      // the server's name as given to jackd
    bool ours = false;     // registered by this user
};

// The server entries of JACK's registry, or none when there is no registry
// or it is not laid out as this JACK lays it out.
inline std::vector<JackRegistryEntry> JackRegistry(const std::string& path = "/dev/shm/jack-shm-registry") {
    constexpr uint32_t kMagic = 0x4a41434b;  // "JACK"
    constexpr size_t kServers = 8, kHeader = 24, kEntry = 4 + 260;  // pid, then the name padded to 4 bytes
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    uint32_t magic = 0, headerLength = 0;
    if (bytes.size() < kHeader + kServers * kEntry) return {};
    std::memcpy(&magic, bytes.data(), 4);
    std::memcpy(&headerLength, bytes.data() + 16, 4);
    if (magic != kMagic || headerLength != kHeader + kServers * kEntry) return {};

    // Names are kept as "jack-UID:NAME:".
    const std::string mine = "jack-" + std::to_string(getuid()) + ":";
    std::vector<JackRegistryEntry> entries;
    for (size_t i = 0; i < kServers; ++i) {
        const char* at = bytes.data() + kHeader + i * kEntry;
        JackRegistryEntry entry;
        std::memcpy(&entry.pid, at, 4);
        const std::string prefix(at + 4, strnlen(at + 4, kEntry - 4));
        entry.ours = prefix.compare(0, mine.size(), mine) == 0 && prefix.size() > mine.size() + 1 &&
                     prefix.back() == ':';
        if (entry.ours) entry.name = prefix.substr(mine.size(), prefix.size() - mine.size() - 1);
        entries.push_back(entry);
    }
    return entries;
}

inline bool JackServerGone(int pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

inline std::string JackServerName(const std::string& wanted,
                                  const std::vector<JackRegistryEntry>& registry = JackRegistry()) {
    for (const JackRegistryEntry& entry : registry)
        if (entry.pid == 0 || (entry.ours && entry.name == wanted)) return wanted;
    for (const JackRegistryEntry& entry : registry)
        if (entry.ours && JackServerGone(entry.pid)) return entry.name;
    return wanted;  // a full registry of live servers: jackd says so itself
}

}  // namespace dmtest
