// utf8.cpp - UTF-8 validation, repair and cutting.
#include "utf8.h"

namespace emlhost {

namespace {

// Continuation bytes have the bit pattern 10xxxxxx, 0x80 to 0xBF.
bool isContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// The number of leading bytes of an ill-formed sequence that form its
// maximal subpart: what one U+FFFD stands for.
size_t illFormedLength(std::string_view bytes) {
    // bytes must not be empty. The result is at least 1, so a caller that skips this many bytes
    // always moves on.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    size_t need = 0;
    // These bounds apply to the second byte only. The narrower ones below exclude overlong forms
    // (after E0 and F0), surrogates (after ED) and code points above U+10FFFF (after F4).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    // The lead counts as taken, so a complete, well-formed sequence gives its full length;
    // utf8SequenceLength relies on this. E2 82 41 stops at 41 and gives 2, while F0 80 gives 1.
    size_t taken = 1;
    for (size_t i = 1; i <= need && i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (byte < lo || byte > hi) break;
        ++taken;
    }
    return taken;
}

}  // namespace

// 0 marks a byte that cannot start a sequence: a continuation byte, C0, C1, or F5 and above.
size_t utf8ExpectedLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// True when more bytes could still complete the sequence. E2 82 qualifies; ED A0 does not, since
// no valid sequence starts that way, and neither does a complete character.
bool isUtf8Prefix(std::string_view bytes) {
    if (bytes.empty()) return false;
    const size_t need = utf8ExpectedLength(static_cast<unsigned char>(bytes[0]));
    return need > bytes.size() && illFormedLength(bytes) == bytes.size();
}

size_t utf8UnfinishedTail(std::string_view bytes) {
    // The longest unfinished sequence is three bytes of a four-byte one.
    const size_t limit = bytes.size() < 3 ? bytes.size() : 3;
    for (size_t back = 1; back <= limit; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (isContinuation(byte)) continue;  // look further back for the lead byte
        // The first byte from the end that is not a continuation decides. For 61 E2 82 that is E2
        // at back 2, so the result is 2; after a complete character it is 0.
        return isUtf8Prefix(bytes.substr(bytes.size() - back)) ? back : 0;
    }
    return 0;
}

// Returns 0 for empty, cut-off and ill-formed input alike; bytes after the first sequence are
// ignored.
size_t utf8SequenceLength(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const size_t need = utf8ExpectedLength(static_cast<unsigned char>(bytes[0]));
    if (need <= 1) return need;
    if (bytes.size() < need) return 0;
    if (illFormedLength(bytes) < need) return 0;
    return need;
}

bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = utf8SequenceLength(bytes.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Well-formed stretches are copied as whole runs, with one replacement per maximal subpart: 61 E2
// 82 62 becomes a, U+FFFD, b. bytes must not point into out, which may reallocate while it grows.
void appendSanitizedUtf8(std::string_view bytes, std::string &out) {
    size_t runStart = 0, i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::string_view rest = bytes.substr(i);
        const size_t length = utf8SequenceLength(rest);
        if (length != 0) {
            i += length;
            continue;
        }
        out.append(bytes.substr(runStart, i - runStart));
        out.append(kReplacement);
        i += illFormedLength(rest);
        runStart = i;
    }
    // Copies the last run. When the input ended in a bad sequence, runStart equals the size and
    // substr gives an empty view.
    out.append(bytes.substr(runStart));
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Setting bit 0x20 maps upper to lower case, but also pairs up other bytes, such as [ with
        // {. The range check accepts the match for letters only, so bytes from 0x80 up must be
        // identical.
        if (x != y && ((x | 0x20u) != (y | 0x20u) || (x | 0x20u) < 'a' || (x | 0x20u) > 'z')) return false;
    }
    return true;
}

size_t utf8CutPoint(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    // text[cut] is the first byte left out; if it is a continuation byte, the cut would split a
    // character. For 61 C3 A9 and a limit of 2, it moves from A9 back to C3 and gives 1.
    size_t cut = maxBytes;
    while (cut > 0 && isContinuation(static_cast<unsigned char>(text[cut]))) --cut;
    return cut;
}

// Needs a whole, well-formed sequence, as nothing is checked here.
uint32_t utf8CodePoint(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const size_t length = utf8ExpectedLength(lead);
    if (length <= 1) return lead;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2
    // 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    uint32_t code = lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) code = code << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3Fu);
    return code;
}

// The reverse of utf8CodePoint: the lead takes the top bits and each further byte six more, so
// U+20AC gives E2 82 AC. c is encoded as given, without a check that it is a valid code point.
void appendUtf8(uint32_t c, std::string &out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace emlhost
