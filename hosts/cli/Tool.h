// The command line: parses arguments, checks everything it can before any
// audio is touched, then processes the files (in parallel for a batch).
// Exit status: 0 success, 1 bad command line, 2 processing error.
#pragma once

namespace dmfx {

enum ExitStatus { kExitOk = 0, kExitUsage = 1, kExitProcessing = 2 };

int RunTool(int argc, char** argv);

}  // namespace dmfx
