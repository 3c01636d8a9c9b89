// The command line: parses arguments, checks everything it can before any
// audio is touched, then processes the files (in parallel for a batch).
// Exit status: 0 success, 1 bad command line, 2 processing error.
#pragma once

#include <vector>

#include "EffectCatalogue.h"

namespace dmfx {

enum ExitStatus { kExitOk = 0, kExitUsage = 1, kExitProcessing = 2 };

// Runs the tool over the given effects (the catalogue's, for the tool users get).
int RunTool(int argc, char** argv, const std::vector<dm::EffectInfo>& effects);

}  // namespace dmfx
