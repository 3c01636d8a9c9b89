/*
 * Runs an effect as a list of kernels, one per channel. Initialize fits the list to the output's
 * channel count, Render pulls input bus 0 and passes each channel through its kernel, and Reset,
 * StartAfresh and Cleanup work on the same list. An entry may be null, in which case the channel
 * is copied unchanged. The effect owns the kernels and tells them their channel number and host
 * timing after making them. Property ids not handled here go on to AUBase.
 */
#include "AUEffectBase.h"

#include <algorithm>
#include <cstring>

#include "DenormalGuard.h"

// ---- kernel ----------------------------------------------------------------------------------

void AUKernelBase::Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess, UInt32,
                           bool&) {
    // A kernel that does not override this passes its channel through.
    if (inSourceP != inDestP) std::memmove(inDestP, inSourceP, inFramesToProcess * sizeof(Float32));
}

// The integer forms have no pass-through: a kernel reached through one it does not override
// throws. Render calls only the Float32 form.
void AUKernelBase::Process(const SInt32*, SInt32*, UInt32, UInt32, bool&) {
    throw CAXException("AUKernelBase::Process(SInt32)", kAudio_UnimplementedError);
}

void AUKernelBase::Process(const SInt16*, SInt16*, UInt32, UInt32, bool&) {
    throw CAXException("AUKernelBase::Process(SInt16)", kAudio_UnimplementedError);
}

// Reads the effect's global parameter store at the time of the call, so a kernel sees a changed
// value at its next read; an unknown id gives 0.
AudioUnitParameterValue AUKernelBase::GetParameter(AudioUnitParameterID id) const {
    return mAudioUnit->GetParameter(id);
}

Float64 AUKernelBase::GetSampleRate() const { return mAudioUnit->GetSampleRate(); }

// ---- effect ----------------------------------------------------------------------------------

AUEffectBase::AUEffectBase(AudioComponentInstance inInstance, bool inProcessesInPlace) : AUBase(inInstance, 1, 1) {
    mProcessesInPlace = inProcessesInPlace;
}

// Frees what is still listed if Cleanup has not run; after Cleanup the list is empty, so nothing
// is deleted twice. Null entries are harmless to delete.
AUEffectBase::~AUEffectBase() {
    for (AUKernelBase* kernel : mKernelList) delete kernel;
}

UInt32 AUEffectBase::GetNumberOfChannels() const { return Output(0).NumberChannels(); }

// Needs equal, nonzero channel counts on input and output. Kernels already listed are kept with
// their state and only the difference is made or deleted: going from two channels to one deletes
// kernel 1 and keeps kernel 0.
OSStatus AUEffectBase::Initialize() {
    const UInt32 inChannels = Input(0).NumberChannels();
    const UInt32 outChannels = Output(0).NumberChannels();
    if (inChannels == 0 || inChannels != outChannels) return kAudioUnitErr_FormatNotSupported;
    while (mKernelList.size() > outChannels) {
        delete mKernelList.back();
        mKernelList.pop_back();
    }
    // With the room reserved first, push_back cannot fail on allocation and lose a kernel that
    // NewKernel has just returned.
    mKernelList.reserve(outChannels);
    while (mKernelList.size() < outChannels) mKernelList.push_back(NewKernel());
    for (UInt32 c = 0; c < outChannels; ++c)
        if (mKernelList[c] != nullptr) {
            mKernelList[c]->SetChannelNum(c);
            mKernelList[c]->SetHostTiming(mHostTiming);
        }
    return noErr;
}

// Each kernel is made again as Initialize makes it, from the old one's
// allocations. The first kernel tells whether the effect can: then every
// kernel is remade, or, should one fail, the instance is initialised anew.
OSStatus AUEffectBase::StartAfresh() {
    if (mKernelList.empty() || mKernelList[0] == nullptr) return kAudioUnitErr_PropertyNotWritable;
    for (size_t c = 0; c < mKernelList.size(); ++c) {
        // The old kernel stays listed until its replacement exists. A null for channel 0 means
        // refusal, with the list unchanged; a null for a later channel would leave remade and old
        // kernels mixed, so the whole list is dropped and built again, and Initialize's status is
        // returned.
        AUKernelBase* fresh = RemakeKernel(mKernelList[c]);
        if (fresh == nullptr) {
            if (c == 0) return kAudioUnitErr_PropertyNotWritable;
            Cleanup();
            return Initialize();
        }
        delete mKernelList[c];
        mKernelList[c] = fresh;
        fresh->SetChannelNum(static_cast<UInt32>(c));
        fresh->SetHostTiming(mHostTiming);
    }
    return noErr;
}

void AUEffectBase::Cleanup() {
    for (AUKernelBase* kernel : mKernelList) delete kernel;
    mKernelList.clear();
}

OSStatus AUEffectBase::Reset(AudioUnitScope scope, AudioUnitElement elem) {
    for (AUKernelBase* kernel : mKernelList)
        if (kernel != nullptr) kernel->Reset();
    return AUBase::Reset(scope, elem);
}

OSStatus AUEffectBase::Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                              UInt32 nFrames) {
    if (!HasInput(0)) return kAudioUnitErr_NoConnection;
    AudioBufferList* input = nullptr;
    const OSStatus status = PullInput(0, ioActionFlags, inTimeStamp, nFrames, input);
    if (status != noErr) return status;
    // Read before the kernels run, because the same flag is overwritten below with the output's
    // silence.
    const bool inputSilent = (ioActionFlags & kAudioUnitRenderAction_OutputIsSilence) != 0;
    AudioBufferList* output = CurrentOutput();
    // The smaller count keeps the index within both buffer lists.
    const UInt32 channels = std::min(input->mNumberBuffers, output->mNumberBuffers);

    if (mBypassEffect) {
        for (UInt32 c = 0; c < channels; ++c) {
            const void* from = input->mBuffers[c].mData;
            void* to = output->mBuffers[c].mData;
            // When rendering in place both pointers are the same and the samples are already where
            // they belong.
            if (from != to) std::memmove(to, from, nFrames * sizeof(Float32));
        }
        return noErr;  // the silence flag is the input's
    }

    bool allSilent = true;
    {
        // The inner block ends the guard's life as soon as the last kernel has run.
        DenormalGuard flushDenormals;
        for (UInt32 c = 0; c < channels; ++c) {
            const auto* from = static_cast<const Float32*>(input->mBuffers[c].mData);
            auto* to = static_cast<Float32*>(output->mBuffers[c].mData);
            AUKernelBase* kernel = c < mKernelList.size() ? mKernelList[c] : nullptr;
            // Passed by reference: it tells the kernel whether its input is silent and comes back
            // saying whether its output is. Each channel starts from the input's state, so one
            // kernel's answer does not reach the next.
            bool silent = inputSilent;
            if (kernel != nullptr) {
                kernel->Process(from, to, nFrames, 1, silent);
            } else if (from != to) {
                std::memmove(to, from, nFrames * sizeof(Float32));
            }
            // One sounding channel is enough to clear the result. With silent input and two
            // channels, if kernel 0 still rings and sets false while kernel 1 leaves true,
            // allSilent ends false.
            allSilent = allSilent && silent;
        }
    }
    // The flag must be cleared as well as set, since it may still hold the input's silence while a
    // kernel is sounding a tail.
    if (allSilent) ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
    else ioActionFlags &= ~kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
}

// The sizes given here must match the types GetProperty writes and SetProperty reads. StartAfresh
// has no branch in GetProperty, so reading it is left to AUBase.
OSStatus AUEffectBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                       UInt32& outDataSize, Boolean& outWritable) {
    if (id == kAudioUnitProperty_BypassEffect || id == kAudioUnitProperty_InPlaceProcessing) {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(UInt32);
        outWritable = true;
        return noErr;
    }
    if (id == kAudioUnitProperty_HostTiming) {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(AUHostTiming);
        outWritable = true;
        return noErr;
    }
    if (id == kAudioUnitProperty_StartAfresh) {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        outDataSize = sizeof(UInt32);
        outWritable = true;
        return noErr;
    }
    return AUBase::GetPropertyInfo(id, scope, elem, outDataSize, outWritable);
}

OSStatus AUEffectBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                   void* outData) {
    if (id == kAudioUnitProperty_BypassEffect) {
        *static_cast<UInt32*>(outData) = mBypassEffect ? 1 : 0;
        return noErr;
    }
    if (id == kAudioUnitProperty_InPlaceProcessing) {
        *static_cast<UInt32*>(outData) = mProcessesInPlace ? 1 : 0;
        return noErr;
    }
    if (id == kAudioUnitProperty_HostTiming) {
        *static_cast<AUHostTiming*>(outData) = mHostTiming;
        return noErr;
    }
    return AUBase::GetProperty(id, scope, elem, outData);
}

OSStatus AUEffectBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                   const void* inData, UInt32 inDataSize) {
    if (id == kAudioUnitProperty_BypassEffect) {
        // Any nonzero value means bypass. Only a change from on to off while initialised resets
        // the kernels; setting the same state again does not disturb them.
        const bool bypass = *static_cast<const UInt32*>(inData) != 0;
        // Leaving bypass: the kernels' history is stale.
        if (mBypassEffect && !bypass && IsInitialized()) Reset(kAudioUnitScope_Global, 0);
        mBypassEffect = bypass;
        return noErr;
    }
    if (id == kAudioUnitProperty_InPlaceProcessing) {
        mProcessesInPlace = *static_cast<const UInt32*>(inData) != 0;
        return noErr;
    }
    if (id == kAudioUnitProperty_HostTiming) {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        // A larger block is accepted, but only the first sizeof(AUHostTiming) bytes are used.
        if (inDataSize < sizeof(AUHostTiming)) return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(&mHostTiming, inData, sizeof mHostTiming);
        // Kernels in the list get the new timing now; those made later get it from mHostTiming in
        // Initialize or StartAfresh.
        for (AUKernelBase* kernel : mKernelList)
            if (kernel != nullptr) kernel->SetHostTiming(mHostTiming);
        return noErr;
    }
    if (id == kAudioUnitProperty_StartAfresh) {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        // The value passed in is not read: setting the property is itself the request, and it
        // needs the kernels that Initialize made.
        if (!IsInitialized()) return kAudioUnitErr_Uninitialized;
        return StartAfresh();
    }
    return AUBase::SetProperty(id, scope, elem, inData, inDataSize);
}
