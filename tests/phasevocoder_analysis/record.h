// A phase-vocoder record with its owner-allocated arrays, reset and ready,
// as an owner would hold it; frees the arrays Convert made on destruction.
#pragma once

#include "PhaseVocoder.h"

#include <cstdint>
#include <vector>

struct Record {
    explicit Record(uint32_t N2)
        : analysisPhase(N2 + 1), synthesisPhase(N2 + 1), oscAmp(N2 + 1), oscFreq(N2 + 1), oscIndex(N2 + 1),
          oscTable(8192) {
        state.analysisPhase = analysisPhase.data();
        state.synthesisPhase = synthesisPhase.data();
        state.oscAmp = oscAmp.data();
        state.oscFreq = oscFreq.data();
        state.oscIndex = oscIndex.data();
        state.oscTable = oscTable.data();
        ResetPhaseVocoder(N2, &state);
    }
    ~Record() { ReleasePhaseVocoderScratch(&state); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    std::vector<float> analysisPhase, synthesisPhase, oscAmp, oscFreq, oscIndex, oscTable;
    PhaseVocoderState state{};
};
