// header_rules.cpp - the transfer-encoding keyword table and the charset
// parameter search of Content-Type fields.
#include "structure/header_rules.h"

#include <cstring>

#include "structure/structure.h"
#include "structure/text.h"

namespace eml::header {

namespace {

struct EncodingKeyword {
    std::string_view word;
    int32_t encoding;
};

// Tried in this order.
constexpr EncodingKeyword kEncodings[] = {
    {"7bit", ENC_7BIT},
    {"8bit", ENC_8BIT},
    {"quoted-printable", ENC_QUOTED_PRINTABLE},
    {"base64", ENC_BASE64},
};

// First lowercase "ch" in [p, lineEnd), or null.
uint8_t *findCh(uint8_t *p, const uint8_t *lineEnd) {
    // Two bytes must remain so that p[1] stays inside the line. A "c" as the last byte before the
    // line end is therefore no match, and an empty range gives null.
    for (; lineEnd - p >= 2; ++p) {
        if (p[0] == 'c' && p[1] == 'h') return p;
    }
    return nullptr;
}

constexpr bool endsCharset(uint8_t c) { return c == '"' || text::isBlank(c) || text::isLineByte(c) || c == ';'; }

}  // namespace

// A value that starts with ";", a blank or a line end stores an empty type and returns p unmoved.
uint8_t *takeTypeWord(ReaderContext *context, uint8_t *p, const uint8_t *end) {
    uint8_t *word = p;
    while (p < end && *p != ';' && !text::isBlank(*p) && !text::isLineByte(*p)) ++p;
    setContentType(context, std::string_view(reinterpret_cast<const char *>(word), static_cast<size_t>(p - word)));
    return p;
}

int32_t transferEncodingAt(const uint8_t *p, const uint8_t *end) {
    for (const EncodingKeyword &keyword : kEncodings) {
        if (text::keywordFollowedWithin(p, end, keyword.word)) return keyword.encoding;
    }
    return ENC_NONE;
}

CharsetMarker findCharsetMarker(uint8_t *from, const uint8_t *end) {
    uint8_t *lineEnd = text::findLineEnd(from, end);
    uint8_t *marker = findCh(from, lineEnd);
    if (!marker && lineEnd < end) {
        uint8_t *next = lineEnd + 1;
        // CR LF counts as one line end. Without this step the LF would be tested as the next
        // line's first byte, and a folded line after CR LF would be missed.
        if (*lineEnd == '\r' && next < end && *next == '\n') ++next;
        if (next < end && text::isBlank(*next)) {
            // The returned lineEnd moves to the continuation line even when no marker is found
            // there. Only this one continuation line is searched.
            lineEnd = text::findLineEnd(next, end);
            marker = findCh(next, lineEnd);
        }
    }
    return {marker, lineEnd};
}

void takeCharset(ReaderContext *context, const uint8_t *marker, const uint8_t *end) {
    if (!text::keywordFollowedWithin(marker, end, kCharset) || context->charsetSeen != 0) return;
    // Set before the value is read, so even an empty or unlisted charset blocks later ones.
    context->charsetSeen = 1;
    const uint8_t *value = marker + kCharset.size();
    while (value < end && *value == '"') ++value;
    // For charset="utf-8"; value rests on the "u" and valueEnd on the closing quote, giving length
    // 5.
    const uint8_t *valueEnd = value;
    while (valueEnd < end && !endsCharset(*valueEnd)) ++valueEnd;
    size_t length = static_cast<size_t>(valueEnd - value);
    // Leaves room for the NUL; the lookup below sees the cut name.
    if (length > static_cast<size_t>(kCharsetNameSize - 1)) length = static_cast<size_t>(kCharsetNameSize - 1);
    std::memcpy(context->charsetName, value, length);
    context->charsetName[length] = '\0';
    context->charsetId = charsetFromName(context->charsetName, static_cast<int32_t>(length));
}

}  // namespace eml::header
