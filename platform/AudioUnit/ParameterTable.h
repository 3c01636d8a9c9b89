// An effect's parameters as data: one row per parameter, indexed by its id.
// GetParameterInfo, GetParameterValueStrings, the LV2 generator, the
// command-line tool and its manual all read the same rows, so a name, range
// or menu is written once.
#pragma once

#include <cstddef>

#include "AudioUnitTypes.h"

struct ParameterRow {
    const char* name;  // what hosts show, exactly
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    UInt32 flags;                    // beyond readable and writable
    const char* const* menu;         // one string per integer value from minValue, or null
    size_t menuCount;
    const char* comment;             // what the parameter does to the sound, for users
};

// The short unit a user reads after a value ("Hz", "dB", "%", "s", "cents",
// "ms"); empty for units without one (generic, indexed, boolean).
const char* ParameterUnitSymbol(AudioUnitParameterUnit unit);

class ParameterTable {
public:
    template <size_t N>
    constexpr explicit ParameterTable(const ParameterRow (&rows)[N]) : mRows(rows), mCount(N) {}

    size_t Count() const { return mCount; }
    bool Has(AudioUnitParameterID id) const { return id < mCount; }
    // The row of a valid id (see Has).
    const ParameterRow& Row(AudioUnitParameterID id) const { return mRows[id]; }
    AudioUnitParameterValue Default(AudioUnitParameterID id) const { return mRows[id].defaultValue; }

    // What GetParameterInfo answers: readable, writable, the row's flags,
    // its name (a constant string), unit, range and default.
    // kAudioUnitErr_InvalidParameter off the global scope or for an unknown id.
    OSStatus FillInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) const;
    // What GetParameterValueStrings answers: a new array of the menu's
    // constant strings (caller releases), noErr with nothing made when
    // outStrings is null, kAudioUnitErr_InvalidProperty for a parameter
    // without a menu or off the global scope.
    OSStatus ValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) const;

private:
    const ParameterRow* mRows;
    size_t mCount;
};
