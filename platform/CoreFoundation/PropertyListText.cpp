// A JSON-like text form for property lists, exact in both directions:
//
//   {"key": value, ...}   dictionary (string keys, no duplicates)
//   [value, ...]          array
//   "text"                string (\" \\ \/ \b \f \n \r \t \uXXXX escapes)
//   42  42L               SInt32, SInt64
//   0.5  0.5f             Float64, Float32 (shortest text that reads back to the same bits)
//   f32(0x7fc00000)       a non-finite Float32 by its bits (f64(0x...) for Float64)
//   <00ff>                data
//
// Numbers are written and read with to_chars/from_chars, so the host's
// locale never changes a saved value.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CoreFoundation.h"

namespace {

// Turns property-list objects into text and back. Writing is one recursive walk that appends to a
// single string; reading is a recursive descent parser that moves one cursor forward through the
// text and builds objects from the innermost outwards. Failure travels up as false or null, and
// partial results are discarded on the way. Both directions share this depth limit, counted from 0
// at the outermost value, so a value at depth 64 passes and one at 65 is refused, which bounds the
// recursion and means the reader accepts any nesting the writer produces.
constexpr int kMaxDepth = 64;

// Escapes what the reader would refuse or misread raw: quotes, backslashes and bytes below 0x20.
// 0x7F is escaped as well. Bytes from 0x80 up pass through, so UTF-8 sequences stay intact.
void AppendEscaped(std::string& out, const char* text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

template <class Float>
void AppendFloat(std::string& out, Float value) {
    char buffer[64];
    // to_chars would write infinities and NaNs as words, losing the NaN payload, so these values
    // are stored as raw bits instead.
    if (!std::isfinite(value)) {
        constexpr bool single = sizeof(Float) == 4;
        uint64_t bits = 0;
        if constexpr (single) {
            uint32_t b;
            std::memcpy(&b, &value, 4);
            bits = b;
        } else {
            std::memcpy(&bits, &value, 8);
        }
        // Zero padding matters, because ParseFloatBits expects exactly 8 or 16 digits.
        std::snprintf(buffer, sizeof buffer, single ? "f32(0x%08llx)" : "f64(0x%016llx)",
                      static_cast<unsigned long long>(bits));
        out += buffer;
        return;
    }
    // Without a precision argument, to_chars gives the shortest text that from_chars reads back to
    // the same value. It adds no terminator, so the end comes from result.ptr.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if constexpr (sizeof(Float) == 4) {
        out += text;
        out += 'f';
    } else {
        out += text;
        // A whole number such as 1.0 comes out as "1", which would read back as SInt32. The added
        // ".0" keeps it a Float64; "1e+20" already counts as real because of its exponent. Float32
        // needs no such step, since its f suffix marks the type.
        if (text.find_first_of(".e") == std::string::npos) out += ".0";
    }
}

// Appends the text of one value, calling itself for array elements and dictionary values. On
// false, out may already hold part of the text, so the caller must discard it. A null value,
// excessive depth or an unsupported type anywhere inside fails the whole list.
bool Write(std::string& out, CFTypeRef value, int depth) {
    if (value == nullptr || depth > kMaxDepth) return false;
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        AppendEscaped(out, CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8));
    } else if (type == CFNumberGetTypeID()) {
        auto number = static_cast<CFNumberRef>(value);
        // The stored type selects the text form, so that reading gives back the same number type
        // and not merely an equal value.
        switch (CFNumberGetType(number)) {
            case kCFNumberSInt32Type: {
                int32_t v = 0;
                CFNumberGetValue(number, kCFNumberSInt32Type, &v);
                out += std::to_string(v);
                break;
            }
            case kCFNumberSInt64Type: {
                int64_t v = 0;
                CFNumberGetValue(number, kCFNumberSInt64Type, &v);
                out += std::to_string(v);
                out += 'L';
                break;
            }
            case kCFNumberFloat32Type: {
                float v = 0;
                CFNumberGetValue(number, kCFNumberFloat32Type, &v);
                AppendFloat(out, v);
                break;
            }
            default: {
                double v = 0;
                CFNumberGetValue(number, kCFNumberFloat64Type, &v);
                AppendFloat(out, v);
                break;
            }
        }
    } else if (type == CFDataGetTypeID()) {
        static const char* hex = "0123456789abcdef";
        auto data = static_cast<CFDataRef>(value);
        const uint8_t* bytes = CFDataGetBytePtr(data);
        out += '<';
        for (CFIndex i = 0; i < CFDataGetLength(data); ++i) {
            out += hex[bytes[i] >> 4];
            out += hex[bytes[i] & 15];
        }
        out += '>';
    } else if (type == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        out += '[';
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            if (i > 0) out += ", ";
            if (!Write(out, CFArrayGetValueAtIndex(array, i), depth + 1)) return false;
        }
        out += ']';
    } else if (type == CFDictionaryGetTypeID()) {
        auto dictionary = static_cast<CFDictionaryRef>(value);
        const CFIndex count = CFDictionaryGetCount(dictionary);
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        // Fills both vectors in matching order, so keys[i] belongs to values[i]. Both must already
        // have count entries.
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        out += '{';
        for (CFIndex i = 0; i < count; ++i) {
            if (i > 0) out += ", ";
            AppendEscaped(out, CFStringGetCStringPtr(static_cast<CFStringRef>(keys[i]), kCFStringEncodingUTF8));
            out += ": ";
            if (!Write(out, values[i], depth + 1)) return false;
        }
        out += '}';
    } else {
        return false;
    }
    return true;
}

// Owns a CF object until released to the caller.
struct Holder {
    CFTypeRef object = nullptr;
    ~Holder() { CFRelease(object); }
    // Hands the reference to the caller and clears the field, so the destructor then releases
    // null, which does nothing.
    CFTypeRef Take() {
        CFTypeRef o = object;
        object = nullptr;
        return o;
    }
};

// Each Parse method below ParseDocument starts with the cursor on the first character of its
// construct. On success it leaves the cursor just past the construct and returns an object the
// caller must release. After a failure the cursor is not restored, so the parse has to be
// abandoned.
class Parser {
public:
    Parser(const char* text, size_t length) : mPos(text), mEnd(text + length) {}

    CFTypeRef ParseDocument() {
        Holder value;
        value.object = ParseValue(0);
        if (value.object == nullptr) return nullptr;
        SkipSpace();
        // Anything but white space after the value makes the document malformed, so "1 2" gives
        // null and the Holder releases the parsed 1.
        return mPos == mEnd ? value.Take() : nullptr;
    }

private:
    const char* mPos;
    const char* mEnd;

    void SkipSpace() {
        while (mPos < mEnd && (*mPos == ' ' || *mPos == '\t' || *mPos == '\n' || *mPos == '\r')) ++mPos;
    }
    // Skips white space before testing, and that space stays consumed even when the character does
    // not match.
    bool Eat(char c) {
        SkipSpace();
        if (mPos < mEnd && *mPos == c) {
            ++mPos;
            return true;
        }
        return false;
    }

    CFTypeRef ParseValue(int depth) {
        if (depth > kMaxDepth) return nullptr;
        SkipSpace();
        if (mPos >= mEnd) return nullptr;
        // The first character alone decides the kind of value. No number begins with f, so that
        // letter can only introduce the raw-bits form.
        switch (*mPos) {
            case '{': return ParseDictionary(depth);
            case '[': return ParseArray(depth);
            case '"': {
                std::string text;
                if (!ParseString(text)) return nullptr;
                return CFStringCreateWithBytes(text.data(), text.size());
            }
            case '<': return ParseData();
            case 'f': return ParseFloatBits();
            default: return ParseNumber();
        }
    }

    CFTypeRef ParseDictionary(int depth) {
        ++mPos;  // '{'
        // The Holder releases the partly filled dictionary on each early return.
        Holder dictionary;
        dictionary.object = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                      &kCFTypeDictionaryValueCallBacks);
        auto mutableDictionary = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(dictionary.object));
        if (Eat('}')) return dictionary.Take();
        do {
            SkipSpace();
            std::string keyText;
            // A key is required after every comma, so a trailing comma as in {"a": 1,} is
            // rejected.
            if (mPos >= mEnd || *mPos != '"' || !ParseString(keyText)) return nullptr;
            // The dictionary retains what it stores, so these Holders drop the parser's own
            // references at the end of each pass.
            Holder key, value;
            key.object = CFStringCreateWithBytes(keyText.data(), keyText.size());
            if (!Eat(':')) return nullptr;
            value.object = ParseValue(depth + 1);
            if (value.object == nullptr) return nullptr;
            if (CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary.object), key.object) != nullptr)
                return nullptr;  // duplicate key
            CFDictionarySetValue(mutableDictionary, key.object, value.object);
        } while (Eat(','));
        return Eat('}') ? dictionary.Take() : nullptr;
    }

    CFTypeRef ParseArray(int depth) {
        ++mPos;  // '['
        std::vector<const void*> items;
        struct ReleaseAll {
            std::vector<const void*>& items;
            // Runs on success too, after CFArrayCreate has retained the elements through its
            // callbacks. Passing null callbacks there would leave the array with released
            // elements.
            ~ReleaseAll() {
                for (const void* v : items) CFRelease(v);
            }
        } releaseAll{items};
        if (!Eat(']')) {
            do {
                CFTypeRef value = ParseValue(depth + 1);
                if (value == nullptr) return nullptr;
                items.push_back(value);
            } while (Eat(','));
            if (!Eat(']')) return nullptr;
        }
        return CFArrayCreate(nullptr, items.data(), static_cast<CFIndex>(items.size()), &kCFTypeArrayCallBacks);
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Appends the decoded text to out and stops after the closing quote. Reaching the end of input
    // first is a failure, as are raw control characters and unknown escapes.
    bool ParseString(std::string& out) {
        ++mPos;  // '"'
        while (mPos < mEnd) {
            const unsigned char c = static_cast<unsigned char>(*mPos++);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (mPos >= mEnd) return false;
            switch (*mPos++) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    // Checked once here so that the loop can read four digits without testing the
                    // end each time.
                    if (mEnd - mPos < 4) return false;
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int d = HexDigit(*mPos++);
                        if (d < 0) return false;
                        code = code * 16 + static_cast<unsigned>(d);
                    }
                    // No NUL (strings are C strings) and no lone surrogate halves.
                    if (code == 0 || (code >= 0xD800 && code < 0xE000)) return false;
                    // Encodes the code as one, two or three UTF-8 bytes. For example, 00e9 becomes
                    // C3 A9 and 20ac becomes E2 82 AC. Characters above FFFF have no escape form
                    // here and must appear as raw UTF-8.
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    // Digits must come in pairs with no white space between them. In "<0>" the second digit would
    // be '>', which HexDigit refuses. "<>" gives data of length 0.
    CFTypeRef ParseData() {
        ++mPos;  // '<'
        std::vector<uint8_t> bytes;
        while (mPos < mEnd && *mPos != '>') {
            if (mEnd - mPos < 2) return nullptr;
            const int hi = HexDigit(mPos[0]), lo = HexDigit(mPos[1]);
            if (hi < 0 || lo < 0) return nullptr;
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            mPos += 2;
        }
        if (mPos >= mEnd) return nullptr;
        ++mPos;  // '>'
        return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    }

    CFTypeRef ParseFloatBits() {
        const bool single = mEnd - mPos >= 6 && std::memcmp(mPos, "f32(0x", 6) == 0;
        const bool dbl = mEnd - mPos >= 6 && std::memcmp(mPos, "f64(0x", 6) == 0;
        if (!single && !dbl) return nullptr;
        mPos += 6;
        const int digits = single ? 8 : 16;
        // The extra one covers the closing parenthesis, read after the digits without another end
        // check.
        if (mEnd - mPos < digits + 1) return nullptr;
        uint64_t bits = 0;
        for (int i = 0; i < digits; ++i) {
            const int d = HexDigit(*mPos++);
            if (d < 0) return nullptr;
            bits = bits * 16 + static_cast<uint64_t>(d);
        }
        if (*mPos++ != ')') return nullptr;
        if (single) {
            const uint32_t b = static_cast<uint32_t>(bits);
            float f;
            // Copies the bit pattern rather than converting the number, so f32(0x3f800000) gives
            // 1.0. Finite patterns are accepted as well, although the writer uses this form for
            // non-finite values.
            std::memcpy(&f, &b, 4);
            return CFNumberCreate(nullptr, kCFNumberFloat32Type, &f);
        }
        double d;
        std::memcpy(&d, &bits, 8);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
    }

    CFTypeRef ParseNumber() {
        const char* start = mPos;
        bool isReal = false;
        // The scan only collects characters that may occur in a number; from_chars judges their
        // order later. The test for '\0' is needed because strchr also finds the terminator of its
        // search string.
        while (mPos < mEnd && (std::strchr("0123456789+-.eE", *mPos) != nullptr && *mPos != '\0')) {
            if (*mPos == '.' || *mPos == 'e' || *mPos == 'E') isReal = true;
            ++mPos;
        }
        const char* stop = mPos;
        if (stop == start) return nullptr;
        char suffix = '\0';
        if (mPos < mEnd && (*mPos == 'f' || *mPos == 'L')) suffix = *mPos++;

        // The suffix decides first, then the presence of a point or exponent: "1f" is Float32,
        // "1e5" is Float64, "42" is SInt32 and "42L" is SInt64.
        if (suffix == 'f' || (suffix == '\0' && isReal)) {
            if (suffix == 'f') {
                float f = 0;
                auto r = std::from_chars(start, stop, f);
                // Comparing r.ptr with stop rejects text that is only partly a number, such as
                // "1-2f", where from_chars stops after the 1.
                if (r.ec != std::errc() || r.ptr != stop || !std::isfinite(f)) return nullptr;
                return CFNumberCreate(nullptr, kCFNumberFloat32Type, &f);
            }
            double d = 0;
            auto r = std::from_chars(start, stop, d);
            if (r.ec != std::errc() || r.ptr != stop || !std::isfinite(d)) return nullptr;
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
        }
        if (isReal) return nullptr;  // "1.5L"
        int64_t v = 0;
        auto r = std::from_chars(start, stop, v);
        if (r.ec != std::errc() || r.ptr != stop) return nullptr;
        if (suffix == 'L') return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
        // Without the L suffix a value must fit 32 bits, so 3000000000 is refused rather than
        // widened or truncated.
        if (v < INT32_MIN || v > INT32_MAX) return nullptr;
        const int32_t w = static_cast<int32_t>(v);
        return CFNumberCreate(nullptr, kCFNumberSInt32Type, &w);
    }
};

}  // namespace

CFPropertyListRef CFPropertyListCreateFromText(const char* text, size_t length) {
    if (text == nullptr) return nullptr;
    // If an exception unwinds the parser, the Holder and ReleaseAll destructors release the
    // objects they hold before null is returned.
    try {
        return Parser(text, length).ParseDocument();
    } catch (...) {  // out of memory on a huge document
        return nullptr;
    }
}

CFStringRef CFPropertyListCreateText(CFPropertyListRef list) {
    std::string out;
    try {
        // Clears partial text so a failure gives an empty string. No successful result is empty,
        // since even an empty string value is written as two quotes.
        if (!Write(out, list, 0)) out.clear();
    } catch (...) {
        out.clear();
    }
    return CFStringCreateWithBytes(out.data(), out.size());
}
