/*
 * Checks CoreFoundation strings, arrays, numbers and the text form of property lists through their
 * C interface. Text and Parse wrap the two directions of that form: Text copies the characters out
 * and releases the CFString, while Parse hands its caller a list to release. MakeEverything builds
 * a dictionary of awkward values, which the round-trip test writes, parses and writes again before
 * looking at single values. The remaining parser tests feed it broken, cut-off or deeply nested
 * text and expect nullptr. Objects from Create calls are owned by the test that made them; values
 * fetched from a container are borrowed.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"

namespace {

std::string Text(CFPropertyListRef list) {
    CFStringRef text = CFPropertyListCreateText(list);
    // The pointer refers to the CFString's own characters, so they are copied before the release
    // below.
    std::string out = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
    CFRelease(text);
    return out;
}

// The length is passed explicitly, so the text may hold a NUL or stop anywhere.
CFPropertyListRef Parse(const std::string& text) { return CFPropertyListCreateFromText(text.data(), text.size()); }

// Copying the bits lets tests compare what == cannot: the sign of zero and the payload of a NaN.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

TEST(CoreFoundation, ConstantStringsAreMadeOnceEvenFromManyThreads) {
    // Sized before the threads start, so each one writes only its own element and the vector needs
    // no lock.
    std::vector<CFStringRef> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < 200; ++i) seen[t] = CFSTR("Shared name");
        });
    // Joining first makes every thread's writes visible to the comparison below.
    for (auto& th : threads) th.join();
    for (CFStringRef s : seen) EXPECT_EQ(s, seen[0]);
    // Release never frees a constant.
    CFRelease(seen[0]);
    // Two releases with no matching retain; an ordinary object with one reference would be gone by
    // now, yet the next line still reads the text.
    CFRelease(seen[0]);
    EXPECT_STREQ(CFStringGetCStringPtr(CFSTR("Shared name"), kCFStringEncodingUTF8), "Shared name");
    EXPECT_NE(CFSTR("Shared name"), CFSTR("Other name"));
}

TEST(CoreFoundation, GetCStringTruncatesOnCharacterBoundaries) {
    CFStringRef s = CFSTR("ab\xC3\xA9");  // "abé": 4 bytes, 3 characters
    // The length counts characters, not bytes: é takes two bytes in UTF-8 but counts once.
    EXPECT_EQ(CFStringGetLength(s), 3);
    char buffer[8];
    // Four bytes and the terminator fit exactly in 5.
    EXPECT_TRUE(CFStringGetCString(s, buffer, 5, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "ab\xC3\xA9");
    // Three bytes are left beside the terminator. The first byte of é would fit but not its
    // second, so the whole character is dropped and the result is false.
    EXPECT_FALSE(CFStringGetCString(s, buffer, 4, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "ab");  // never half a character
    EXPECT_FALSE(CFStringGetCString(s, buffer, 0, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(nullptr, buffer, 8, kCFStringEncodingUTF8));
    // The buffer held "ab" before, so a failed call with a null string must leave empty text, not
    // stale text.
    EXPECT_STREQ(buffer, "");
}

TEST(CoreFoundation, ArraysRetainOnlyWithCallbacks) {
    CFStringRef made = CFStringCreateWithCString(nullptr, "menu", kCFStringEncodingUTF8);
    const void* values[] = {made, CFSTR("const")};
    // Without callbacks the array stores bare pointers and the count stays 1, so the caller must
    // keep the values alive for as long as the array uses them.
    CFArrayRef plain = CFArrayCreate(nullptr, values, 2, nullptr);
    EXPECT_EQ(CFGetRetainCount(made), 1);
    CFArrayRef owning = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
    EXPECT_EQ(CFGetRetainCount(made), 2);
    EXPECT_EQ(CFArrayGetCount(owning), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(owning, 0), made);
    // An index past the end or below zero yields null.
    EXPECT_EQ(CFArrayGetValueAtIndex(owning, 2), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(owning, -1), nullptr);
    // Releasing the owning array gives back the reference it took, and the count falls from 2 to
    // 1.
    CFRelease(owning);
    EXPECT_EQ(CFGetRetainCount(made), 1);
    CFRelease(plain);
    CFRelease(made);
    CFRelease(nullptr);
}

// The return value says whether the number survived unchanged. 16777216 is 2^24 and fits a float,
// but 16777217 needs one more bit than a float holds; 1e10 and 2^32 are whole but too large for 32
// bits.
TEST(CoreFoundation, NumberConversionsReportExactness) {
    struct Case {
        CFNumberType from;
        double value;
        CFNumberType to;
        bool exact;
    } cases[] = {
        {kCFNumberFloat64Type, 0.5, kCFNumberFloat32Type, true},
        {kCFNumberFloat64Type, 0.1, kCFNumberFloat32Type, false},
        {kCFNumberFloat64Type, 3.0, kCFNumberSInt32Type, true},
        {kCFNumberFloat64Type, 3.5, kCFNumberSInt32Type, false},
        {kCFNumberFloat64Type, 1e10, kCFNumberSInt32Type, false},
        {kCFNumberSInt64Type, 16777217.0, kCFNumberFloat32Type, false},
        {kCFNumberSInt64Type, 16777216.0, kCFNumberFloat32Type, true},
        {kCFNumberSInt64Type, 4294967296.0, kCFNumberSInt32Type, false},
    };
    for (const auto& c : cases) {
        CFNumberRef n;
        if (c.from == kCFNumberFloat64Type) {
            n = CFNumberCreate(nullptr, c.from, &c.value);
        } else {
            // CFNumberCreate reads the pointer as the type it is told, so an integer case needs a
            // real int64_t and not the bytes of the double.
            const int64_t i = static_cast<int64_t>(c.value);
            n = CFNumberCreate(nullptr, c.from, &i);
        }
        unsigned char out[8];
        EXPECT_EQ(CFNumberGetValue(n, c.to, out), c.exact) << c.value << " to type " << c.to;
        CFRelease(n);
    }
}

// A document holding every kind of value, with the awkward corners of each.
CFPropertyListRef MakeEverything() {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    // Takes over the caller's reference to value: the dictionary retains key and value through its
    // callbacks, then both local references are dropped.
    auto put = [&](const char* key, CFTypeRef value) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFDictionarySetValue(d, k, value);
        CFRelease(k);
        CFRelease(value);
    };
    // Among these are negative zero, the smallest subnormal, a NaN with a payload, and 3.0, which
    // must come back as a float and not an integer.
    const float floats[] = {0.1f, -0.0f, FromBits(1), FLT_MAX, FromBits(0x7fc12345), -INFINITY, 3.0f};
    std::vector<const void*> items;
    for (float f : floats) items.push_back(CFNumberCreate(nullptr, kCFNumberFloat32Type, &f));
    // 0.1 differs from the float 0.1 above, −1e-310 is subnormal even as a double, and 1e300 is
    // beyond float range.
    const double doubles[] = {0.1, 2.0, -1e-310, 1e300};
    for (double v : doubles) items.push_back(CFNumberCreate(nullptr, kCFNumberFloat64Type, &v));
    const int32_t ints[] = {INT32_MIN, INT32_MAX, 0};
    for (int32_t v : ints) items.push_back(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
    // Its magnitude is one more than INT64_MAX, so it cannot be read as a positive int64_t and
    // then negated.
    const int64_t big = INT64_MIN;
    items.push_back(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    put("numbers", CFArrayCreate(nullptr, items.data(), static_cast<CFIndex>(items.size()), &kCFTypeArrayCallBacks));
    // The array has retained each number, so the references from creation can go.
    for (const void* v : items) CFRelease(v);
    put("text", CFStringCreateWithCString(nullptr, "quote \" slash \\ tab\t nl\n bell\x07 \xC3\xA9 /", kCFStringEncodingUTF8));
    const uint8_t bytes[] = {0, 1, 0xAB, 0xFF};
    put("data", CFDataCreate(nullptr, bytes, 4));
    put("empty array", CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    put("empty dict", CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr));
    return d;
}

TEST(CoreFoundation, TextFormRoundTripsExactly) {
    CFPropertyListRef original = MakeEverything();
    const std::string text = Text(original);
    CFPropertyListRef parsed = Parse(text);
    ASSERT_NE(parsed, nullptr) << text;
    // Equal text alone would miss a detail that writing drops both times, so the values are also
    // checked one by one below.
    EXPECT_EQ(Text(parsed), text);

    // The key is found by its content, since the parsed dictionary holds its own string objects.
    // The array is borrowed and must not outlive parsed.
    auto numbers = static_cast<CFArrayRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(parsed), CFSTR("numbers")));
    // Seven floats, four doubles, three 32-bit integers and one 64-bit integer.
    ASSERT_EQ(CFArrayGetCount(numbers), 15);
    const uint32_t expectBits[] = {Bits(0.1f), 0x80000000u, 1u, Bits(FLT_MAX), 0x7fc12345u, 0xff800000u, Bits(3.0f)};
    for (int i = 0; i < 7; ++i) {
        auto n = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(numbers, i));
        EXPECT_EQ(CFNumberGetType(n), kCFNumberFloat32Type);
        float f;
        CFNumberGetValue(n, kCFNumberFloat32Type, &f);
        EXPECT_EQ(Bits(f), expectBits[i]) << i;
    }
    double d;
    // Index 9 is the third double, after the seven floats at 0 to 6.
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(numbers, 9)), kCFNumberFloat64Type, &d);
    EXPECT_EQ(d, -1e-310);
    int64_t big;
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(numbers, 14)), kCFNumberSInt64Type, &big);
    EXPECT_EQ(big, INT64_MIN);
    auto text2 = static_cast<CFStringRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(parsed), CFSTR("text")));
    EXPECT_STREQ(CFStringGetCStringPtr(text2, kCFStringEncodingUTF8),
                 "quote \" slash \\ tab\t nl\n bell\x07 \xC3\xA9 /");

    // No proper prefix of a document is a document.
    for (size_t n = 0; n < text.size(); ++n) EXPECT_EQ(Parse(text.substr(0, n)), nullptr) << n;
    CFRelease(parsed);
    CFRelease(original);
}

TEST(CoreFoundation, MalformedTextIsRejected) {
    // Covers broken containers, duplicate and non-string keys, bad escapes, malformed or
    // out-of-range numbers, bad hex data and a byte that is not UTF-8. 2147483648 is one past
    // INT32_MAX.
    const char* cases[] = {
        "", " ", "{", "}", "{\"a\" 1}", "{\"a\":1,}", "{\"a\":1,\"a\":2}", "{1:2}", "[1 2]", "[1,]", "[1]x",
        "\"open", "\"bad \\q escape\"", "\"nul \\u0000\"", "\"half \\ud800\"", "\"raw\x01\"", "01x", "1.5L", "+1",
        "1e999", "1e999f", "2147483648", "nan", "inf", "-", "1e", "1..2", "f32(0x7fc0000)", "f32(0x7fc00000",
        "f16(0x0000)", "<0>", "<zz>", "<00", "\xFF",
    };
    for (const char* c : cases) {
        CFPropertyListRef p = CFPropertyListCreateFromText(c, std::strlen(c));
        EXPECT_EQ(p, nullptr) << "accepted: " << c;
        // Null when the case passes, which CFRelease accepts here; a wrongly accepted list is
        // still freed.
        CFRelease(p);
    }
    // Deep nesting is refused, not recursed into without end.
    EXPECT_EQ(Parse(std::string(100000, '[')), nullptr);
    EXPECT_EQ(CFPropertyListCreateFromText(nullptr, 3), nullptr);
    // And a length that stops before a terminator is honoured.
    EXPECT_EQ(CFPropertyListCreateFromText("[1, 2]", 4), nullptr);
}

TEST(CoreFoundation, TextOfNothingIsEmpty) {
    // A null list still yields a string object, only an empty one, so Text can read and release it
    // as usual.
    EXPECT_EQ(Text(nullptr), "");
}

}  // namespace
