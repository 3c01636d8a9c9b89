// An effect whose parameters are one ParameterTable: the table answers
// GetParameterInfo and GetParameterValueStrings, a new instance holds the
// table's defaults, and every channel gets a Kernel (made with the effect,
// or, to start afresh, from the kernel it replaces).
#pragma once

#include <cstddef>

#include "AUEffectBase.h"
#include "ParameterTable.h"

template <typename Kernel>
class TableEffect : public AUEffectBase {
public:
    // Sets each parameter's default in defaultOrder, which names every id once.
    template <size_t N>
    TableEffect(AudioComponentInstance inInstance, const ParameterTable& table,
                const AudioUnitParameterID (&defaultOrder)[N])
        : AUEffectBase(inInstance, true), mTable(table) {
        CreateElements();
        Globals().UseIndexedParameters(static_cast<UInt32>(table.Count()));
        for (AudioUnitParameterID id : defaultOrder) SetParameter(id, table.Default(id));
    }

    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) override {
        return mTable.FillInfo(scope, id, outInfo);
    }
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) override {
        return mTable.ValueStrings(scope, id, outStrings);
    }
    AUKernelBase* NewKernel() override { return new Kernel(this); }
    // Kernel::Remade makes a kernel from an old one's allocations (null when it cannot).
    AUKernelBase* RemakeKernel(AUKernelBase* old) override {
        auto* kernel = dynamic_cast<Kernel*>(old);
        return kernel != nullptr ? Kernel::Remade(this, *kernel) : nullptr;
    }

private:
    const ParameterTable& mTable;
};
