// The copy of the tool the tests run: the catalogue's effects and the test gain effect.
#include "AudioFiles.h"
#include "GainTestEffect.h"
#include "Tool.h"

int main(int argc, char** argv) {
    dmfx::InstallSignalCleanup();
    return dmfx::RunTool(argc, argv, clitest::EffectsWithGainTest());
}
