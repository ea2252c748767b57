// Console output: the programs' texts are ISO-8859-1; the console gets them
// unchanged, or as UTF-8 when the locale's charset is UTF-8.
#include <cstdio>
#include <string>

#include "console.h"

namespace shell {

namespace {

// The one place where ISO-8859-1 becomes UTF-8: every code point below 256
// is the byte itself.
void AppendLatin1(std::string* out, unsigned char c, bool utf8) {
    if (!utf8 || c < 0x80) {
        *out += static_cast<char>(c);
    } else {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Unicode's format characters (general category Cf, as of Unicode 15.1):
// invisible, and among them the bidirectional controls, which turn the rest
// of a terminal line around (U+202E), and the zero widths that hide or join
// what stands beside them. Text from a file must not do either. The soft
// hyphen (U+00AD) is not among them here: it is a printable character of
// ISO-8859-1, in which most cameras write their names, and shows as one.
struct Range {
    unsigned long first, last;
};
constexpr Range kFormatCharacters[] = {
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Terminal controls (C0, DEL, C1) and format characters.
bool IsControl(unsigned long codePoint) {
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) return true;
    if (codePoint < kFormatCharacters[0].first) return false;  // all of ASCII, quickly
    for (const Range& r : kFormatCharacters)
        if (codePoint >= r.first && codePoint <= r.last) return true;
    return false;
}

// Length of the valid UTF-8 sequence at s (1 to 4), or 0; *cp gets its code
// point. Overlong forms and surrogates are not valid.
size_t Utf8Sequence(const unsigned char* s, size_t left, unsigned long* cp) {
    unsigned char c = s[0];
    size_t len;
    unsigned long v, min;
    if (c < 0x80) { *cp = c; return 1; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; v = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; v = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; v = c & 0x07; min = 0x10000; }
    else return 0;
    if (left < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[k] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

// True when every byte of s[0, n) belongs to a valid UTF-8 sequence.
bool IsUtf8(const unsigned char* s, size_t n) {
    unsigned long cp;
    for (size_t i = 0, len; i < n; i += len)
        if (!(len = Utf8Sequence(s + i, n - i, &cp))) return false;
    return true;
}

// A value is decided as a whole: under UTF-8 it passes as UTF-8 only when
// all of it is valid UTF-8; otherwise every byte of it is ISO-8859-1. A mix
// (a Latin-1 make whose bytes happen to form one UTF-8 sequence) must not
// turn into a character the camera never wrote.
void AppendValue(std::string* out, const char* value, bool utf8) {
    if (!value) value = "";
    const auto* s = reinterpret_cast<const unsigned char*>(value);
    size_t n = 0;
    while (s[n]) ++n;
    if (utf8 && IsUtf8(s, n)) {
        for (size_t i = 0, len; i < n; i += len) {
            unsigned long cp;
            len = Utf8Sequence(s + i, n - i, &cp);
            if (IsControl(cp)) *out += '?';
            else out->append(value + i, len);
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) AppendLatin1(out, IsControl(s[i]) ? '?' : s[i], utf8);
}

}  // namespace

std::string Latin1ToUtf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size() + 8);
    for (char c : latin1) AppendLatin1(&out, static_cast<unsigned char>(c), true);
    return out;
}

std::string ToConsole(const std::string& latin1, bool utf8) { return utf8 ? Latin1ToUtf8(latin1) : latin1; }

std::string Format(const char* format, const IPTR* argv, bool utf8) {
    std::string out;
    if (!format) return out;
    const auto* f = reinterpret_cast<const unsigned char*>(format);
    size_t arg = 0;
    for (size_t i = 0; f[i];) {
        if (f[i] != '%') {
            AppendLatin1(&out, f[i++], utf8);
            continue;
        }
        if (f[i + 1] == '%') {
            out += '%';
            i += 2;
        } else if (f[i + 1] == 's') {
            AppendValue(&out, reinterpret_cast<const char*>(argv[arg++]), utf8);
            i += 2;
        } else if (f[i + 1] == 'l' && (f[i + 2] == 'd' || f[i + 2] == 'u')) {
            // A 32-bit value, as the home platform passes it.
            const uint32 bits = static_cast<uint32>(argv[arg++]);
            char num[16];
            if (f[i + 2] == 'd') std::snprintf(num, sizeof num, "%ld", static_cast<long>(static_cast<int32>(bits)));
            else std::snprintf(num, sizeof num, "%lu", static_cast<unsigned long>(bits));
            out += num;
            i += 3;
        } else {
            out += '%';  // no other conversion: the text stands as written
            ++i;
        }
    }
    return out;
}

}  // namespace shell
