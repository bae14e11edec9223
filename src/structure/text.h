// text.h - small byte-range helpers shared by the header parsers: keyword
// compares, blank skipping and bounded searches. Every helper works on a
// half-open range [p, end) and never reads at or beyond end.
#ifndef EMLREADER_STRUCTURE_TEXT_H
#define EMLREADER_STRUCTURE_TEXT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace eml::text {

constexpr uint8_t lowerAscii(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

constexpr bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }
constexpr bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
constexpr bool isLineByte(uint8_t c) { return c == '\r' || c == '\n'; }

// The word.size() bytes at p equal word, ignoring the case of ASCII
// letters. The caller has made sure that many bytes are readable.
inline bool equalsNoCase(const uint8_t *p, std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
        if (lowerAscii(p[i]) != lowerAscii(static_cast<uint8_t>(word[i]))) return false;
    }
    return true;
}

// The keyword matchers, named after where the word may end. Each compares
// at p, ignoring ASCII case unless it says exact, and never reads at or
// beyond end.
//
// The word and at least one more byte lie before end (a word that would
// touch end is no match): header keywords and value words of the header
// passes.
inline bool keywordFollowedWithin(const uint8_t *p, const uint8_t *end, std::string_view word) {
    return end - p > static_cast<ptrdiff_t>(word.size()) && equalsNoCase(p, word);
}

// The word lies wholly before end.
inline bool keywordWithin(const uint8_t *p, const uint8_t *end, std::string_view word) {
    return end - p >= static_cast<ptrdiff_t>(word.size()) && equalsNoCase(p, word);
}

// The word, case-sensitive, lies wholly before end.
inline bool exactWithin(const uint8_t *p, const uint8_t *end, std::string_view word) {
    return end - p >= static_cast<ptrdiff_t>(word.size()) && std::memcmp(p, word.data(), word.size()) == 0;
}

// ASCII case-insensitive prefix test of a NUL-terminated field.
inline bool fieldStartsWith(const char *field, std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
        if (field[i] == '\0') return false;
        if (lowerAscii(static_cast<uint8_t>(field[i])) != lowerAscii(static_cast<uint8_t>(word[i]))) return false;
    }
    return true;
}

// Hex digit values (either case), 0x7F for any other byte.
inline constexpr std::array<uint8_t, 256> kHexDigitValues = [] {
    std::array<uint8_t, 256> table{};
    for (auto &value : table) value = 0x7F;
    for (uint8_t i = 0; i < 10; ++i) table[static_cast<size_t>('0' + i)] = i;
    for (uint8_t i = 0; i < 6; ++i) {
        table[static_cast<size_t>('A' + i)] = static_cast<uint8_t>(10 + i);
        table[static_cast<size_t>('a' + i)] = static_cast<uint8_t>(10 + i);
    }
    return table;
}();

inline uint8_t *skipBlanks(uint8_t *p, const uint8_t *end) {
    while (p < end && isBlank(*p)) ++p;
    return p;
}

// First byte equal to c in [p, end), or end.
inline uint8_t *findByte(uint8_t *p, const uint8_t *end, uint8_t c) {
    if (p >= end) return const_cast<uint8_t *>(end);
    void *hit = std::memchr(p, c, static_cast<size_t>(end - p));
    return hit ? static_cast<uint8_t *>(hit) : const_cast<uint8_t *>(end);
}

// First CR or LF in [p, end), or end.
inline uint8_t *findLineEnd(uint8_t *p, const uint8_t *end) {
    while (p < end && !isLineByte(*p)) ++p;
    return p;
}

// First occurrence of needle wholly inside [p, end), or null.
inline uint8_t *findBytes(uint8_t *p, const uint8_t *end, const uint8_t *needle, size_t length) {
    if (length == 0) return nullptr;
    while (end - p >= static_cast<ptrdiff_t>(length)) {
        void *hit = std::memchr(p, needle[0], static_cast<size_t>(end - p) - length + 1);
        if (!hit) return nullptr;
        auto *candidate = static_cast<uint8_t *>(hit);
        if (std::memcmp(candidate, needle, length) == 0) return candidate;
        p = candidate + 1;
    }
    return nullptr;
}

// Whether [p, p + length) holds a byte above 0x7F and is well-formed UTF-8
// throughout (no overlong form, no surrogate, nothing past U+10FFFF).
inline bool isEightBitUtf8(const uint8_t *p, size_t length) {
    bool eightBit = false;
    for (size_t i = 0; i < length;) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        eightBit = true;
        size_t extra = 0;
        uint8_t low = 0x80, high = 0xBF;  // the second byte's range
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (length - i <= extra || p[i + 1] < low || p[i + 1] > high) return false;
        for (size_t k = 2; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return eightBit;
}

}  // namespace eml::text

#endif  // EMLREADER_STRUCTURE_TEXT_H
