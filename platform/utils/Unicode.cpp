/*
 * Provides length and comparison for UTF-16 text, and the two converters between UTF-8 and UTF-16.
 * Each converter walks its input once, gathers a code point, and passes it to an append helper
 * that writes the other encoding. Malformed input never stops the walk: a replacement character is
 * written and at least one unit is consumed, so the loops always finish.
 */
#include <utils/Unicode.h>

#include "UnicodeConversion.h"

#include <stdint.h>

extern "C" size_t strlen16(const char16_t* s) {
    if (s == nullptr) return 0;
    const char16_t* p = s;
    while (*p != 0) ++p;
    return static_cast<size_t>(p - s);
}

extern "C" int strzcmp16(const char16_t* s1, size_t n1, const char16_t* s2, size_t n2) {
    const size_t n = n1 < n2 ? n1 : n2;
    for (size_t i = 0; i < n; ++i) {
        // Order is by code unit, not code point, so a surrogate pair sorts below U+E000.
        if (s1[i] != s2[i]) return s1[i] < s2[i] ? -1 : 1;
    }
    // With an equal common part the shorter string sorts first; "ab" precedes "abc".
    if (n1 == n2) return 0;
    return n1 < n2 ? -1 : 1;
}

namespace android {
namespace unicode_internal {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isContinuation(uint8_t byte, uint8_t low = 0x80, uint8_t high = 0xBF) {
    return byte >= low && byte <= high;
}

void appendCodePoint(std::u16string& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // U+1F600 leaves 0xF600 here; its top bits 0x3D give 0xD83D and its low ten bits 0x200
        // give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes 0xC3 0xA9: the upper bits go in the lead byte, the low six in the
        // continuation byte.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string utf8ToUtf16(const char* utf8, size_t len) {
    std::u16string out;
    if (utf8 == nullptr) return out;
    // Enough for any input, since no byte yields more than one unit; four bytes for one code point
    // yield two.
    out.reserve(len);
    const uint8_t* const s = reinterpret_cast<const uint8_t*>(utf8);
    size_t i = 0;
    while (i < len) {
        const uint8_t lead = s[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // The number of continuation bytes and the range the first of them
        // must fall in, which rules out overlong forms, surrogates and values
        // above U+10FFFF (the well-formed byte sequences of Unicode 3.9).
        size_t trail;
        uint8_t low = 0x80, high = 0xBF;
        uint32_t cp;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t used = 1;
        bool valid = true;
        for (; used <= trail; ++used) {
            // The length test must come first, as it guards the read of s[i + used].
            if (i + used >= len || !isContinuation(s[i + used], low, high)) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (s[i + used] & 0x3F);
            // Only the first continuation byte has a narrowed range; later ones take the full one.
            low = 0x80;
            high = 0xBF;
        }
        if (valid) {
            appendCodePoint(out, cp);
        } else {
            out.push_back(kReplacement);
        }
        // On failure used excludes the offending byte, which is then examined as a new lead: E2 82
        // 41 gives one U+FFFD, then "A".
        i += used;
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* utf16, size_t len) {
    std::string out;
    if (utf16 == nullptr) return out;
    // Only a starting size: each unit yields at least one byte, and many yield more.
    out.reserve(len);
    size_t i = 0;
    while (i < len) {
        const uint32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < len && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Reverses the split in appendCodePoint: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200,
            // which is U+1F600.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            i += 2;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Consumes just this unit, so whatever follows a lone surrogate is still converted on
            // its own.
            appendUtf8(out, kReplacement);
            ++i;
        } else {
            appendUtf8(out, unit);
            ++i;
        }
    }
    return out;
}

}  // namespace unicode_internal
}  // namespace android
