/*
 * Answers questions about an effect's parameters from the rows of its table. The id is used
 * directly as the row index, so ids run from 0 without gaps and Has must hold before mRows is
 * read.
 */
#include "ParameterTable.h"

#include "AUBase.h"

const char* ParameterUnitSymbol(AudioUnitParameterUnit unit) {
    switch (unit) {
        case kAudioUnitParameterUnit_Percent: return "%";
        case kAudioUnitParameterUnit_Seconds: return "s";
        case kAudioUnitParameterUnit_Hertz: return "Hz";
        case kAudioUnitParameterUnit_Cents: return "cents";
        case kAudioUnitParameterUnit_Decibels: return "dB";
        case kAudioUnitParameterUnit_Milliseconds: return "ms";
        default: return "";
    }
}

OSStatus ParameterTable::FillInfo(AudioUnitScope scope, AudioUnitParameterID id,
                                  AudioUnitParameterInfo& outInfo) const {
    // Written before the id is checked, so a rejected call still leaves these two flags in
    // outInfo.
    outInfo.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    if (scope != kAudioUnitScope_Global || !Has(id)) return kAudioUnitErr_InvalidParameter;
    const ParameterRow& row = mRows[id];
    AUBase::FillInParameterName(outInfo, CFStringMakeConstantString(row.name), false);
    outInfo.unit = row.unit;
    outInfo.minValue = row.minValue;
    outInfo.maxValue = row.maxValue;
    outInfo.defaultValue = row.defaultValue;
    outInfo.flags |= row.flags;
    return noErr;
}

OSStatus ParameterTable::ValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) const {
    if (scope != kAudioUnitScope_Global || !Has(id) || mRows[id].menu == nullptr) return kAudioUnitErr_InvalidProperty;
    // A null outStrings turns the call into a test of whether the parameter has a menu.
    if (outStrings == nullptr) return noErr;
    const ParameterRow& row = mRows[id];
    // Constant strings live for the process; the array only points at them.
    const void* strings[64];
    // Capped at the size of the stack array: a menu of 70 yields its first 64 strings. String i
    // stands for the value minValue + i.
    const size_t count = row.menuCount < 64 ? row.menuCount : 64;
    for (size_t i = 0; i < count; ++i) strings[i] = CFStringMakeConstantString(row.menu[i]);
    *outStrings = CFArrayCreate(nullptr, strings, static_cast<CFIndex>(count), nullptr);
    return noErr;
}
