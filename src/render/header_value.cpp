// header_value.cpp - the value of one header field: its plain text, its
// RFC 2047 encoded words (their text decoded as it lies in the block) and
// its folded continuation lines, including a continuation that begins the
// next block. Unfolding drops the line break and keeps the blanks after it
// (RFC 5322), except between two encoded words (RFC 2047). Render mode
// writes tokens; metadata mode collects the text and stores it into the
// request's metadata entry.
#include <cstring>

#include "render/render.h"
#include "render/render_internal.h"
#include "render/token_writer.h"
#include "structure/structure.h"
#include "structure/tree.h"

namespace eml {

namespace {

constexpr int32_t kCharsetNameLimit = 64;
constexpr char kJoin[] = EML_METADATA_JOIN;
constexpr size_t kJoinLength = sizeof kJoin - 1;

struct Walk {
    ReaderContext *context;
    bool metadata;
    ValueText *text;
    bool afterWord;  // the value's last bytes so far are an encoded word's
};

void putRun(Walk &walk, const uint8_t *from, const uint8_t *to) {
    if (to <= from) return;
    walk.afterWord = false;
    auto count = static_cast<size_t>(to - from);
    if (walk.metadata) {
        appendValueText(walk.context, walk.text, from, count);
    } else if (walk.context->tree && text::isEightBitUtf8(from, count)) {
        // The tree view writes raw UTF-8 header text as UTF-8 (RFC 6532).
        const int32_t inForce = walk.context->tree->headerCharset;
        writeCharset(walk.context, EML_CHARSET_UTF_8);
        writeText(walk.context, from, count);
        writeCharset(walk.context, inForce);
    } else {
        writeText(walk.context, from, count);
    }
}

bool isEncodedWordStart(const uint8_t *p, const uint8_t *end) { return p[0] == '=' && p + 1 < end && p[1] == '?'; }

// p is at "=?". Returns where the next run starts.
uint8_t *decodeWord(Walk &walk, uint8_t *p) {
    ReaderContext *c = walk.context;
    uint8_t *end = c->bufferEnd;
    p += 2;
    uint8_t *name = p;
    while (p < end && *p != '?' && !isLineByte(*p)) ++p;
    auto nameLength = static_cast<int32_t>(p - name);
    if (nameLength > kCharsetNameLimit) nameLength = kCharsetNameLimit;
    int32_t charset = charsetFromName(reinterpret_cast<const char *>(name), nameLength);
    if (charset == EML_CHARSET_UNKNOWN) charset = kDefaultCharset;
    const bool switches = !walk.metadata && charset != kDefaultCharset;
    if (switches) writeCharset(c, charset);

    if (p < end && !isLineByte(*p)) ++p;
    int letter = p < end ? *p : -1;
    if (p < end && !isLineByte(*p)) ++p;
    if (p < end && *p == '?') ++p;

    uint8_t *text = p;
    while (p < end && !isLineByte(*p) && !(*p == '?' && p + 1 < end && p[1] == '=')) ++p;
    if (p > text) {
        const auto length = static_cast<size_t>(p - text);
        const int32_t mode = walk.metadata ? 1 : 0;
        if (letter == 'Q' || letter == 'q') {
            renderWordText(c, text, length, false, mode, walk.text);
        } else if (letter == 'B' || letter == 'b') {
            renderWordText(c, text, length, true, mode, walk.text);
        } else {
            putRun(walk, text, p);
        }
    }
    // The switch back is always to the default, whatever the body's charset.
    if (switches) writeCharset(c, kDefaultCharset);

    for (int i = 0; i < 2 && p < end && (*p == '?' || *p == '='); ++i) ++p;
    walk.afterWord = true;
    // Spaces between two adjacent encoded words are dropped.
    uint8_t *s = p;
    while (s < end && *s == ' ') ++s;
    if (s > p && s < end && isEncodedWordStart(s, end)) p = s;
    return p;
}

int32_t storeValue(ReaderContext *c, int32_t entryIndex, const ValueText &text) {
    MetadataList *list = c->metaList;
    HostMemory *memory = c->exRequest ? c->exRequest->memory : nullptr;
    if (!list || !list->entries || entryIndex < 0 || entryIndex >= list->count) return STATUS_FAILED;
    MetadataEntry *entry = list->entries[entryIndex];
    if (!entry || !memory) return STATUS_FAILED;

    // The value ends at its first NUL byte.
    size_t length = static_cast<size_t>(text.length);
    if (const void *nul = std::memchr(text.data, 0, length)) {
        length = static_cast<size_t>(static_cast<const uint8_t *>(nul) - text.data);
    }
    if (!entry->value) {
        auto *value = static_cast<char *>(allocForHost(memory, length + 1));
        if (!value) return STATUS_NO_MEMORY;
        std::memcpy(value, text.data, length);
        value[length] = 0;
        entry->value = value;
        entry->valueLength = static_cast<int32_t>(length);
        entry->valueType = 1;
        return STATUS_OK;
    }
    // A further occurrence of the field: joined to the earlier values.
    size_t old = entry->valueLength > 0 ? static_cast<size_t>(entry->valueLength) : 0;
    size_t total = old + kJoinLength + length;
    if (total >= 0x7fffffffu || !memory->realloc) return STATUS_NO_MEMORY;
    auto *value = static_cast<char *>(memory->realloc(memory, entry->value, total + 1));
    if (!value) return STATUS_NO_MEMORY;
    std::memcpy(value + old, kJoin, kJoinLength);
    std::memcpy(value + old + kJoinLength, text.data, length);
    value[total] = 0;
    entry->value = value;
    entry->valueLength = static_cast<int32_t>(total);
    return STATUS_OK;
}

}  // namespace

// The next line-mode block; false at the end of the data (the block is
// then empty and bufferOffset is the data's end).
bool readOn(ReaderContext *context) { return readNextLineBlock(context, kNoLimit) > 0; }

HeaderValue decodeHeaderValue(ReaderContext *context, uint8_t **position, int32_t metadataMode, int32_t entryIndex) {
    ValueText text;
    initValueText(&text);
    Walk walk{context, metadataMode != 0, &text, false};

    uint8_t *p = *position;
    bool movedBlock = false;
    bool lineAhead = false;
    for (;;) {
        uint8_t *runStart = p;
        for (;;) {
            uint8_t *end = context->bufferEnd;
            while (p < end && !isLineByte(*p) && !isEncodedWordStart(p, end)) ++p;
            if (p >= end || isLineByte(*p)) break;
            putRun(walk, runStart, p);
            p = decodeWord(walk, p);
            runStart = p;
        }
        putRun(walk, runStart, p);

        // The block ended inside the line (a line longer than a block): the
        // same line goes on at the start of the next block.
        if (p >= context->bufferEnd) {
            movedBlock = true;
            if (!readOn(context)) {
                p = context->bufferEnd;
                lineAhead = true;
                break;
            }
            p = context->buffer;
            continue;
        }

        // q: the start of the following line, in the next block when this
        // line's end closes the block.
        bool newBlock = false;
        uint8_t *q = stepOverLineEnd(context, p, &newBlock);
        movedBlock = movedBlock || newBlock;
        if (q >= context->bufferEnd || !isBlank(*q)) {
            // The value is complete; a line read from the next block (or the
            // end of the data) is the caller's to examine.
            if (newBlock) {
                p = q;
                lineAhead = true;
            }
            break;
        }
        // A continuation line: the line break goes and the blanks that open
        // the line stay in the value, except between an encoded word that
        // ended the line and one that follows them (white space between
        // adjacent encoded words is dropped). Blanks that run to the
        // block's end are kept, as the text after them is not in view.
        uint8_t *afterBlanks = skipBlanks(q, context->bufferEnd);
        const bool wordsJoin = walk.afterWord && afterBlanks < context->bufferEnd &&
                               isEncodedWordStart(afterBlanks, context->bufferEnd);
        p = wordsJoin ? afterBlanks : q;
    }
    int32_t status = STATUS_OK;
    if (!walk.metadata) {
        writeParaEnd(context);
    } else if (text.failed) {
        status = STATUS_NO_MEMORY;
    } else {
        status = storeValue(context, entryIndex, text);
    }
    releaseValueText(context, &text);
    if (status != STATUS_OK && !movedBlock) return {status, ValueEnd::LineEnd};
    *position = p;
    return {status, lineAhead ? ValueEnd::NextLine : ValueEnd::LineEnd};
}

}  // namespace eml
