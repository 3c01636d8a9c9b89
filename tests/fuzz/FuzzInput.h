// Reads a fuzzer's bytes as a stream of small decisions. Past the end every
// read returns zero, so any input, however short, decodes to something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    bool Empty() const { return mAt >= mSize; }
    uint8_t U8() { return mAt < mSize ? mData[mAt++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    // Any bit pattern: NaN, infinities and denormals included.
    float RawFloat() {
        const uint32_t bits = U32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A fraction in [0, 1].
    float Unit() { return static_cast<float>(U16()) / 65535.0f; }
    template <class T, size_t N>
    const T& Pick(const T (&choices)[N]) { return choices[U8() % N]; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};
