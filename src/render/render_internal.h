// render_internal.h - what the rendering files share among themselves: the
// growable text of a metadata value, the body emitter and decoders, the
// conversion driver and small byte-classification helpers.
#ifndef EMLREADER_RENDER_RENDER_INTERNAL_H
#define EMLREADER_RENDER_RENDER_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/context.h"
#include "structure/text.h"

namespace eml {

// The text of one metadata value while it is collected. It starts in the
// inline area and moves to reader-owned memory when it outgrows it, so a
// value of any length is kept whole; `failed` records a growth that the
// host's memory refused (the value is then not stored).
struct ValueText {
    uint8_t *data;
    int32_t length;
    int32_t capacity;
    bool onHeap;
    bool failed;
    uint8_t local[2048];
};

void initValueText(ValueText *text);
void appendValueText(ReaderContext *context, ValueText *text, const uint8_t *bytes, size_t count);
void releaseValueText(ReaderContext *context, ValueText *text);

// Renders the window cursor..bufferEnd: as tokens (stringMode 0, stopping
// at outLimit or when the output has no room) or into `text` (string mode,
// line ends as one space).
void emitBodyText(ReaderContext *context, int32_t stringMode, ValueText *text);

// Decode the body span from the stream (bodyLength > 0) or the window
// cursor..bufferEnd (bodyLength 0) into the decoded buffer, then emit it.
int32_t decodeBodyBase64(ReaderContext *context, int32_t stringMode, ValueText *text);
int32_t decodeBodyQuotedPrintable(ReaderContext *context, int32_t stringMode, ValueText *text);

// The next line-mode block of a header pass; bufferOffset moves past the
// block used up. False at the end of the data (the block is then empty).
bool readNextHeaderBlock(ReaderContext *context);

int32_t convertText(ReaderContext *context, uint8_t *buffer, uint32_t *outLength, int32_t *percent,
                    uint32_t bufferSize);
// One step of the body span set up in the context (bodyLength bytes from
// the stream's position, encoding): read or decode, then emit; *percent is
// the span's progress.
int32_t renderBodyStep(ReaderContext *context, int32_t *percent);

// tree_text.cpp: the tree view's body. startTreeBody readies the first of
// the chosen parts (false: there is none); treeBodyStep renders the next
// step of the parts, *percent the progress over all of them.
bool startTreeBody(ReaderContext *context);
int32_t treeBodyStep(ReaderContext *context, int32_t *percent);
void locateBody(ReaderContext *context, int32_t *spanStart, int32_t *spanEnd);

// ---- byte helpers (on top of the structure subsystem's text helpers) ------

using text::isBlank;
using text::lowerAscii;
using text::skipBlanks;
using text::findLineEnd;
constexpr bool isLineEnd(uint8_t byte) { return text::isLineByte(byte); }

// The word.size() bytes at p equal word, ignoring the case of ASCII letters.
// The caller has made sure that many bytes are readable.
inline bool equalsNoCase(const uint8_t *p, std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
        if (lowerAscii(p[i]) != lowerAscii(static_cast<uint8_t>(word[i]))) return false;
    }
    return true;
}

// A keyword at p followed by at least one more byte of the block.
inline bool keywordAt(const uint8_t *p, const uint8_t *end, std::string_view word) {
    return text::startsWithKeyword(p, end, word);
}

// A keyword at p whose bytes lie inside the block (none needs to follow).
inline bool prefixAt(const uint8_t *p, const uint8_t *end, std::string_view word) {
    return end - p >= static_cast<ptrdiff_t>(word.size()) && equalsNoCase(p, word);
}

}  // namespace eml

#endif  // EMLREADER_RENDER_RENDER_INTERNAL_H
