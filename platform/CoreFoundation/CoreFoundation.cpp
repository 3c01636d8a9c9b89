// Reference-counted immutable objects behind the opaque CF handles. Every
// object starts with the same header, so a handle made by one copy of this
// code (an effect's shared library) can be read and released by another
// (the host that loaded it).
#include "CoreFoundation.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The common header. No virtual functions: an object is destroyed by the
// copy of this code that releases it last, whichever library made it.
struct CFObject {
    explicit CFObject(CFTypeID type) : typeID(type) {}
    // Stands in for a virtual table: As checks it before a cast and Destroy picks the destructor
    // by it, so it must match the struct that was really allocated.
    CFTypeID typeID;
    // Makes retain and release ignore the object, so it is never destroyed through its count.
    bool constant = false;
    // Starts at 1, the creator's own reference. Mutable because handles point to const objects
    // that still have to be counted.
    mutable std::atomic<long> refCount{1};
};

namespace {

// These values travel in object headers between libraries, so each copy of this code must use the
// same ones.
enum : CFTypeID { kStringType = 7, kArrayType = 19, kDictionaryType = 18, kNumberType = 22, kDataType = 20 };

// Checked cast behind the public functions: a null handle or one of another type gives null, which
// the callers turn into a neutral answer. The pointer must still lead to a CFObject header, since
// typeID is read from it, and T must be the struct that belongs to type.
template <class T>
const T* As(CFTypeRef object, CFTypeID type) {
    auto* base = static_cast<const CFObject*>(object);
    if (base == nullptr || base->typeID != type) return nullptr;
    return static_cast<const T*>(base);
}

const void* RetainElement(CFAllocatorRef, const void* value) { return CFRetain(value); }
void ReleaseElement(CFAllocatorRef, const void* value) { CFRelease(value); }

}  // namespace

struct __CFString : CFObject {
    explicit __CFString(std::string t) : CFObject(kStringType), text(std::move(t)) {}
    std::string text;
};

struct __CFArray : CFObject {
    __CFArray() : CFObject(kArrayType) {}
    ~__CFArray() {
        // A null release callback means the array does not own its values and leaves them alone.
        if (release != nullptr)
            for (const void* v : values) release(nullptr, v);
    }
    std::vector<const void*> values;
    CFArrayReleaseCallBack release = nullptr;
};

// type decides which of the two value fields is meaningful; the other stays at zero.
struct __CFNumber : CFObject {
    __CFNumber() : CFObject(kNumberType) {}
    CFNumberType type = kCFNumberSInt64Type;
    int64_t integer = 0;  // for the integer types
    double real = 0.0;    // for the float types (a Float32 is held exactly)
};

struct __CFData : CFObject {
    __CFData() : CFObject(kDataType) {}
    std::vector<uint8_t> bytes;
};

struct __CFDictionary : CFObject {
    __CFDictionary() : CFObject(kDictionaryType) {}
    // The dictionary holds one reference to each key and each value, taken in CFDictionarySetValue
    // and given back here.
    ~__CFDictionary() {
        for (auto& entry : entries) {
            CFRelease(entry.first);
            CFRelease(entry.second);
        }
    }
    // Kept sorted by key text, so the text form is stable.
    std::vector<std::pair<CFStringRef, CFTypeRef>> entries;
};

// Passing these to CFArrayCreate makes the array own its elements: it retains them on creation and
// releases them when destroyed.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, RetainElement, ReleaseElement, nullptr, nullptr};
// CFDictionaryCreateMutable ignores its callback arguments, so these two just give callers
// something to pass; keys and values are retained in any case.
const int kCFTypeDictionaryKeyCallBacks = 1;
const int kCFTypeDictionaryValueCallBacks = 2;

CFTypeID CFStringGetTypeID() { return kStringType; }
CFTypeID CFArrayGetTypeID() { return kArrayType; }
CFTypeID CFDictionaryGetTypeID() { return kDictionaryType; }
CFTypeID CFNumberGetTypeID() { return kNumberType; }
CFTypeID CFDataGetTypeID() { return kDataType; }
CFTypeID CFGetTypeID(CFTypeRef object) {
    // 0 matches none of the type ids above, so a null handle never passes for a real type.
    return object == nullptr ? 0 : static_cast<const CFObject*>(object)->typeID;
}

CFTypeRef CFRetain(CFTypeRef object) {
    auto* base = static_cast<const CFObject*>(object);
    // Relaxed order is enough for an increment: the caller already holds a reference, so the
    // object cannot disappear meanwhile.
    if (base != nullptr && !base->constant) base->refCount.fetch_add(1, std::memory_order_relaxed);
    return object;
}

static void Destroy(const CFObject* object) {
    // The header has no virtual destructor, so the pointer must be cast to its real struct before
    // delete; otherwise the strings, vectors and held references inside would not be cleaned up.
    switch (object->typeID) {
        case kStringType: delete static_cast<const __CFString*>(object); break;
        case kArrayType: delete static_cast<const __CFArray*>(object); break;
        case kDictionaryType: delete static_cast<const __CFDictionary*>(object); break;
        case kNumberType: delete static_cast<const __CFNumber*>(object); break;
        case kDataType: delete static_cast<const __CFData*>(object); break;
        default: break;  // not ours: leak rather than free what we do not know
    }
}

void CFRelease(CFTypeRef object) {
    auto* base = static_cast<const CFObject*>(object);
    if (base == nullptr || base->constant) return;
    // fetch_sub returns the count before the subtraction: with two references the first release
    // sees 2 and the second sees 1 and destroys. The acquire-release order makes other threads'
    // earlier use of the object complete before it is deleted.
    if (base->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy(base);
}

CFIndex CFGetRetainCount(CFTypeRef object) {
    auto* base = static_cast<const CFObject*>(object);
    if (base == nullptr) return 0;
    if (base->constant) return std::numeric_limits<CFIndex>::max();
    // A snapshot: other threads may change the count before the caller looks at it.
    return base->refCount.load(std::memory_order_relaxed);
}

// ---- strings ---------------------------------------------------------------------------

CFStringRef CFStringMakeConstantString(const char* utf8) {
    if (utf8 == nullptr) utf8 = "";
    // Built on first use and never destroyed: constant strings outlive every
    // static destructor and stay reachable for leak checkers.
    static std::mutex* lock = new std::mutex;
    static auto* table = new std::unordered_map<std::string, __CFString*>;
    // Equal texts share one object, so repeated calls return the same pointer. The lock and the
    // possible allocation make this unfit for the audio thread.
    std::lock_guard<std::mutex> guard(*lock);
    auto found = table->find(utf8);
    if (found != table->end()) return found->second;
    auto* string = new __CFString(utf8);
    // Set before the string enters the table and the lock is released, so no other thread can see
    // it as a counted object.
    string->constant = true;
    table->emplace(string->text, string);
    return string;
}

// The encoding argument is ignored; the bytes are stored as they come and the other string
// functions treat them as UTF-8.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding) {
    if (text == nullptr) return nullptr;
    return new __CFString(text);
}

CFStringRef CFStringCreateWithBytes(const char* bytes, size_t length) {
    if (bytes == nullptr && length > 0) return nullptr;
    // The length is explicit, so zero bytes inside the text are kept. Null with length 0 gives an
    // empty string.
    return new __CFString(std::string(bytes == nullptr ? "" : bytes, length));
}

// Returns true only when the whole text and its terminator fit. Otherwise the buffer gets a
// terminated prefix, or an empty string for a bad handle, and the result is false.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding) {
    if (buffer == nullptr || bufferSize <= 0) return false;
    auto* s = As<__CFString>(string, kStringType);
    if (s == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    size_t n = s->text.size();
    const bool fits = n < static_cast<size_t>(bufferSize);
    // Example: "abé" is 4 bytes, and a buffer of 4 leaves room for 3. The byte at index 3 is the
    // second half of "é", so n steps back to 2 and the buffer receives "ab".
    if (!fits) {
        n = static_cast<size_t>(bufferSize) - 1;
        // Do not cut a UTF-8 sequence in half.
        while (n > 0 && (static_cast<unsigned char>(s->text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer, s->text.data(), n);
    buffer[n] = '\0';
    return fits;
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding) {
    auto* s = As<__CFString>(string, kStringType);
    // Points into the string object, so it is valid only while the caller holds a reference; copy
    // the text before releasing.
    return s == nullptr ? nullptr : s->text.c_str();
}

CFIndex CFStringGetLength(CFStringRef string) {
    auto* s = As<__CFString>(string, kStringType);
    if (s == nullptr) return 0;
    CFIndex count = 0;  // code points
    // UTF-8 continuation bytes have the top bits 10 and are skipped: "aé" is 3 bytes but counts as
    // 2.
    for (unsigned char c : s->text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

Boolean CFStringEqual(CFStringRef a, CFStringRef b) {
    auto* sa = As<__CFString>(a, kStringType);
    auto* sb = As<__CFString>(b, kStringType);
    // Two null handles do not compare equal.
    if (sa == nullptr || sb == nullptr) return false;
    return sa == sb || sa->text == sb->text;
}

// ---- arrays ----------------------------------------------------------------------------

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks* callBacks) {
    if (count < 0 || (count > 0 && values == nullptr)) return nullptr;
    auto* array = new __CFArray;
    array->values.assign(values, values + count);
    // Without callbacks the array stores bare pointers, and the caller must keep the values alive
    // for as long as the array is used.
    if (callBacks != nullptr) {
        array->release = callBacks->release;
        if (callBacks->retain != nullptr)
            for (const void* v : array->values) callBacks->retain(nullptr, v);
    }
    return array;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    auto* a = As<__CFArray>(array, kArrayType);
    return a == nullptr ? 0 : static_cast<CFIndex>(a->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    auto* a = As<__CFArray>(array, kArrayType);
    // Null can mean a bad index or handle as well as a stored null, so compare the index with
    // CFArrayGetCount when the difference matters.
    if (a == nullptr || index < 0 || static_cast<size_t>(index) >= a->values.size()) return nullptr;
    return a->values[static_cast<size_t>(index)];
}

// ---- numbers ---------------------------------------------------------------------------

static bool IsFloatType(CFNumberType type) { return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type; }
static bool IsKnownNumberType(CFNumberType type) {
    return type == kCFNumberSInt32Type || type == kCFNumberSInt64Type || IsFloatType(type);
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    // Unknown types are turned away here, which is why the default case below can only be Float64.
    if (value == nullptr || !IsKnownNumberType(type)) return nullptr;
    auto* number = new __CFNumber;
    number->type = type;
    // memcpy reads the value without assuming that the caller's pointer is aligned.
    switch (type) {
        case kCFNumberSInt32Type: { int32_t v; std::memcpy(&v, value, sizeof v); number->integer = v; break; }
        case kCFNumberSInt64Type: { int64_t v; std::memcpy(&v, value, sizeof v); number->integer = v; break; }
        case kCFNumberFloat32Type: { float v; std::memcpy(&v, value, sizeof v); number->real = v; break; }
        default: { double v; std::memcpy(&v, value, sizeof v); number->real = v; break; }
    }
    return number;
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    auto* n = As<__CFNumber>(number, kNumberType);
    // A bad handle reports the 64-bit integer type, the same as a new number's default.
    return n == nullptr ? kCFNumberSInt64Type : n->type;
}

// Converts to the requested type and returns whether the value survived unchanged. False covers
// two cases: bad arguments, where nothing is written, and a lossy conversion, where value does
// receive a result.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    auto* n = As<__CFNumber>(number, kNumberType);
    if (n == nullptr || value == nullptr || !IsKnownNumberType(type)) return false;
    const bool fromFloat = IsFloatType(n->type);
    bool exact = true;
    switch (type) {
        case kCFNumberSInt32Type:
        case kCFNumberSInt64Type: {
            const bool wide = type == kCFNumberSInt64Type;
            const double lo = wide ? -9223372036854775808.0 : -2147483648.0;
            int64_t v = n->integer;
            if (fromFloat) {
                const double r = n->real;
                // The upper bound is exclusive because -lo is one more than the largest integer:
                // for 32 bits, 2147483647.5 passes and 2147483648.0 does not. Written as a negated
                // test so that NaN, which fails both comparisons, is caught too.
                if (!(r >= lo && r < -lo)) {
                    exact = false;
                    v = std::isnan(r) ? 0 : (r < 0 ? static_cast<int64_t>(lo) : static_cast<int64_t>(-lo - 1024.0));
                } else {
                    // The cast drops the fraction and the comparison detects it: 2.75 gives 2 and
                    // false, -2.0 gives -2 and true.
                    v = static_cast<int64_t>(r);
                    exact = static_cast<double>(v) == r;
                }
            }
            if (wide) {
                std::memcpy(value, &v, sizeof v);
            } else {
                int32_t w;
                // A stored integer outside 32 bits is clamped: 3000000000 becomes 2147483647 and
                // the result is false.
                if (v < INT32_MIN) { w = INT32_MIN; exact = false; }
                else if (v > INT32_MAX) { w = INT32_MAX; exact = false; }
                else w = static_cast<int32_t>(v);
                std::memcpy(value, &w, sizeof w);
            }
            return exact;
        }
        case kCFNumberFloat32Type: {
            float f;
            if (fromFloat) {
                f = static_cast<float>(n->real);
                // NaN is unequal even to itself, so it needs its own test to count as exact. 0.5
                // survives the narrowing; the double 0.1 does not.
                exact = std::isnan(n->real) || static_cast<double>(f) == n->real;
            } else {
                f = static_cast<float>(n->integer);
                exact = static_cast<int64_t>(static_cast<double>(f)) == n->integer && std::fabs(f) < 9.2e18f;
            }
            std::memcpy(value, &f, sizeof f);
            return exact;
        }
        default: {
            double d;
            if (fromFloat) {
                d = n->real;
            } else {
                d = static_cast<double>(n->integer);
                // The magnitude is tested first because the largest int64 rounds up to 2^63 as a
                // double, which cannot be cast back. Below that, 9007199254740993 becomes
                // 9007199254740992 and is reported as inexact.
                exact = std::fabs(d) < 9.2e18 && static_cast<int64_t>(d) == n->integer;
            }
            std::memcpy(value, &d, sizeof d);
            return exact;
        }
    }
}

// ---- data ------------------------------------------------------------------------------

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
    if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
    auto* data = new __CFData;
    // The bytes are copied, so the caller's buffer may be reused at once. Null with length 0 makes
    // an empty object.
    data->bytes.assign(bytes, bytes + length);
    return data;
}

CFIndex CFDataGetLength(CFDataRef data) {
    auto* d = As<__CFData>(data, kDataType);
    return d == nullptr ? 0 : static_cast<CFIndex>(d->bytes.size());
}

const uint8_t* CFDataGetBytePtr(CFDataRef data) {
    auto* d = As<__CFData>(data, kDataType);
    // Points into the object's own storage, so it must not be used after the last release.
    return d == nullptr ? nullptr : d->bytes.data();
}

// ---- dictionaries ----------------------------------------------------------------------

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity, const void*, const void*) {
    auto* dictionary = new __CFDictionary;
    // capacity is just a hint for reserving space, not a limit; zero, negative and very large
    // values reserve nothing.
    if (capacity > 0 && capacity < 4096) dictionary->entries.reserve(static_cast<size_t>(capacity));
    return dictionary;
}

// Binary search for the first entry whose key is not less than key, which is also where a new key
// belongs. With keys "a" and "c", "b" gives 1 and "d" gives 2, the size, so callers check the
// bound before reading. It depends on the entries being sorted.
static size_t LowerBound(const __CFDictionary* d, const std::string& key) {
    size_t lo = 0, hi = d->entries.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (d->entries[mid].first->text < key) lo = mid + 1; else hi = mid;
    }
    return lo;
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    auto* d = const_cast<__CFDictionary*>(As<__CFDictionary>(dictionary, kDictionaryType));
    auto* k = As<__CFString>(key, kStringType);
    // A null value is ignored; it does not remove the key.
    if (d == nullptr || k == nullptr || value == nullptr) return;
    const size_t at = LowerBound(d, k->text);
    // Retained before the old value is released, because both may be the same object with this
    // dictionary holding its last reference.
    CFRetain(value);
    if (at < d->entries.size() && d->entries[at].first->text == k->text) {
        CFRelease(d->entries[at].second);
        // The stored key stays; the equal key passed in is not retained.
        d->entries[at].second = value;
        return;
    }
    CFRetain(k);
    // Inserting at the position found keeps the entries sorted. The key object is shared, not
    // copied, which works because strings do not change after creation.
    d->entries.insert(d->entries.begin() + static_cast<std::ptrdiff_t>(at), {k, value});
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    auto* d = As<__CFDictionary>(dictionary, kDictionaryType);
    auto* k = As<__CFString>(key, kStringType);
    if (d == nullptr || k == nullptr) return nullptr;
    const size_t at = LowerBound(d, k->text);
    // The value is borrowed: no reference is added, so a caller that keeps it beyond the
    // dictionary's life must retain it.
    if (at < d->entries.size() && d->entries[at].first->text == k->text) return d->entries[at].second;
    return nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    auto* d = As<__CFDictionary>(dictionary, kDictionaryType);
    return d == nullptr ? 0 : static_cast<CFIndex>(d->entries.size());
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values) {
    auto* d = As<__CFDictionary>(dictionary, kDictionaryType);
    if (d == nullptr) return;
    // Entries come out in key order, so keys[i] and values[i] belong together. Each array given
    // must have room for CFDictionaryGetCount pointers; either may be null, and the handles are
    // borrowed.
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (keys != nullptr) keys[i] = d->entries[i].first;
        if (values != nullptr) values[i] = d->entries[i].second;
    }
}
