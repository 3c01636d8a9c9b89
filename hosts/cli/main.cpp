/*
 * Sets up signal cleanup before RunTool starts; RunTool's status becomes the exit code.
 */
#include "AudioFiles.h"
#include "Tool.h"

int main(int argc, char** argv) {
    dmfx::InstallSignalCleanup();
    return dmfx::RunTool(argc, argv, dm::Effects());
}
