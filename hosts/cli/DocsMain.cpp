// dmfx_docs OUTDIR: writes dmfx.1 and dmfx.bash for the catalogue's effects.
#include <cstdio>
#include <string>

#include "Docs.h"

namespace {

// fclose runs even after a short write, so the file is closed either way, and its result counts
// because buffered bytes may fail only when flushed.
bool Write(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return std::perror(path.c_str()), false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) return std::perror(path.c_str()), false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dmfx_docs OUTDIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    // The && stops at the first failure. OUTDIR must already exist, since fopen creates no
    // directories.
    const bool ok = Write(dir + "/dmfx.1", dmfx::ManPage(dm::Effects())) &&
                    Write(dir + "/dmfx.bash", dmfx::BashCompletion(dm::Effects()));
    return ok ? 0 : 1;
}
