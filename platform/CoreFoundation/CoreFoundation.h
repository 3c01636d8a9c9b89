// A small, self-contained stand-in for the parts of Core Foundation the
// effects and their hosts use: reference-counted immutable objects
// (strings, numbers, data, arrays, dictionaries), constant strings made
// once and never released, and the property-list values that carry saved
// state. Not thread-safe for one object shared across threads; objects are
// made and released on control threads, never on the render thread.
#pragma once

#include <cstddef>
#include <cstdint>

using Boolean = unsigned char;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFTypeRef = const void*;
using CFAllocatorRef = const void*;

struct __CFString;
struct __CFArray;
struct __CFDictionary;
struct __CFNumber;
struct __CFData;
using CFStringRef = const __CFString*;
using CFArrayRef = const __CFArray*;
using CFDictionaryRef = const __CFDictionary*;
using CFMutableDictionaryRef = __CFDictionary*;
using CFNumberRef = const __CFNumber*;
using CFDataRef = const __CFData*;
using CFPropertyListRef = CFTypeRef;

constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

// Element callbacks of an array. The effects pass none (null): their menu
// strings are constants that need no retain or release.
using CFArrayRetainCallBack = const void* (*)(CFAllocatorRef, const void*);
using CFArrayReleaseCallBack = void (*)(CFAllocatorRef, const void*);
struct CFArrayCallBacks {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    const void* copyDescription;
    const void* equal;
};
// Retains and releases elements that are CF objects.
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

enum CFNumberType : CFIndex {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
};

enum CFStringEncoding : uint32_t { kCFStringEncodingUTF8 = 0x08000100 };

CFTypeID CFStringGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDictionaryGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFGetTypeID(CFTypeRef object);

// Reference counting. Constant strings ignore both; CFRelease(null) is a no-op.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

// Strings. CFSTR("literal") gives a constant string, made once per literal
// text and never released (safe at static initialisation).
CFStringRef CFStringMakeConstantString(const char* utf8);
#define CFSTR(literal) CFStringMakeConstantString("" literal "")
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding);
// A string of length UTF-8 bytes (not NUL-terminated); caller releases.
CFStringRef CFStringCreateWithBytes(const char* bytes, size_t length);
// Copies the UTF-8 text into buffer (NUL-terminated, truncated to fit).
// Returns false if it had to truncate or the buffer is empty.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding);
// The UTF-8 text, valid as long as the string lives.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding);
CFIndex CFStringGetLength(CFStringRef string);
Boolean CFStringEqual(CFStringRef a, CFStringRef b);

// Immutable arrays.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks* callBacks);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// Numbers.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value);
// Converts to the requested type; false if the stored value does not fit exactly.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
// The type the number was created with.
CFNumberType CFNumberGetType(CFNumberRef number);

// Byte blobs.
CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const uint8_t* CFDataGetBytePtr(CFDataRef data);

// Dictionaries with string keys; keys and values are retained.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity, const void* keyCallBacks, const void* valueCallBacks);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
// Fills keys and values (each CFDictionaryGetCount entries, either may be
// null) in key order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values);
extern const int kCFTypeDictionaryKeyCallBacks;
extern const int kCFTypeDictionaryValueCallBacks;

// Property lists (dictionaries, arrays, strings, numbers, data) to and from
// a portable text form, so hosts can store a saved state in a file or a
// session. Returns null (resp. an empty string) on malformed input. The
// text form round-trips exactly: types, float bits (NaN payloads too) and
// key order.
CFPropertyListRef CFPropertyListCreateFromText(const char* text, size_t length);
// Caller frees the result with CFRelease; it is a CFString.
CFStringRef CFPropertyListCreateText(CFPropertyListRef list);
