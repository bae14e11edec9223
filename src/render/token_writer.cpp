// token_writer.cpp - token layouts (little-endian, unaligned 32-bit fields)
// and the staging area that lets a header block of any size be handed out
// across calls.
#include "render/token_writer.h"

#include <cstring>

#include "structure/tree.h"

namespace eml {

namespace {

// Capacity starts here and doubles, so it is a power of two times 4096. The ceiling of 0x40000000
// still fits the int32_t capacity field, which one more doubling would not.
constexpr size_t kInitialStaging = 4096;
constexpr size_t kMaxStaging = 0x40000000;

void put32(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Each byte is widened to uint32_t before its shift, since shifting a promoted int left by 24
// would run into the sign bit for bytes from 0x80 up.
uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The cast keeps the two's complement bits, so -1440 is stored as 60 FA FF FF. Returning the next
// free position lets a layout be written as a chain of calls.
uint8_t *putSigned(uint8_t *p, int32_t value) {
    put32(p, static_cast<uint32_t>(value));
    return p + 4;
}

// Null or crossed pointers count as no room. A staging area with no block yet has null pointers,
// so its first write ends up in growStaging.
size_t roomLeft(const ReaderContext *context) {
    if (!context->outPos || !context->outEnd || context->outEnd <= context->outPos) return 0;
    return static_cast<size_t>(context->outEnd - context->outPos);
}

// Doubles the capacity until need bytes fit behind those already staged: with 4096 bytes, 4000
// used and 200 needed, it becomes 8192. On failure the stage turns to StagingFailed, and the area
// and output pointers keep their values.
bool growStaging(ReaderContext *context, size_t need) {
    StagingArea &area = context->staging;
    size_t used = context->outPos ? static_cast<size_t>(context->outPos - area.data) : 0;
    size_t capacity = area.capacity > 0 ? static_cast<size_t>(area.capacity) : kInitialStaging;
    while (capacity - used < need) {
        if (capacity > kMaxStaging / 2) {
            context->renderStage = RenderStage::StagingFailed;
            return false;
        }
        capacity *= 2;
    }
    auto *grown = static_cast<uint8_t *>(reallocOwn(context, area.data, capacity));
    if (!grown) {
        context->renderStage = RenderStage::StagingFailed;
        return false;
    }
    area.data = grown;
    area.capacity = static_cast<int32_t>(capacity);
    // The block may have moved, so all three output pointers are rebuilt from the new base. The
    // write position survives as the offset taken before the reallocation.
    context->outStart = grown;
    context->outPos = grown + used;
    context->outEnd = grown + capacity;
    return true;
}

// Room for need bytes at outPos: present, or made by growing the staging area.
bool reserve(ReaderContext *context, size_t need) {
    if (roomLeft(context) >= need) return true;
    // Outside staging the output is the caller's fixed buffer, so a shortage there is simply
    // reported and never grown away.
    return staging(context) && growStaging(context, need);
}

uint8_t *putHeader(uint8_t *p, uint8_t type, uint32_t length) {
    p[0] = type;
    put32(p + 1, length);
    return p + kTokenHeader;
}

bool writeWordToken(ReaderContext *context, uint8_t type, uint32_t value) {
    if (!reserve(context, kWordToken)) return false;
    put32(putHeader(context->outPos, type, kWordToken), value);
    context->outPos += kWordToken;
    return true;
}

}  // namespace

// Space for the whole prologue is claimed once, and outPos moves only at the end, so it appears
// complete or not at all. The five tokens take 13 + 38 + 54 + 18 + 9 = 132 bytes.
bool writePrologue(ReaderContext *context, int32_t charset) {
    if (!reserve(context, EML_PROLOGUE_SIZE)) return false;
    uint8_t *p = context->outPos;

    p = putHeader(p, TOK_DOC_START, EML_TOK_DOC_START_SIZE);
    p = putSigned(p, 0);
    p = putSigned(p, 12);

    p = putHeader(p, TOK_PAGE_LAYOUT, EML_TOK_PAGE_LAYOUT_SIZE);
    *p++ = 2;
    constexpr int32_t kLayout[8] = {12240, 15840, 1440, 1440, 1440, 1440, -1, -1};
    for (int32_t value : kLayout) p = putSigned(p, value);

    // Eight stops 0.8 inch apart and a last one at 10240.
    constexpr int32_t kStops[EML_PROLOGUE_TAB_STOPS] = {1152, 2304, 3456, 4608, 5760, 6912, 8064, 9216, 10240};
    p = putHeader(p, TOK_TAB_STOPS, EML_TOK_TAB_STOPS_SIZE + EML_TOK_TAB_STOP_SIZE * EML_PROLOGUE_TAB_STOPS);
    p = putSigned(p, static_cast<int32_t>(EML_PROLOGUE_TAB_STOPS));
    for (int32_t stop : kStops) {
        *p++ = 0;
        p = putSigned(p, stop);
    }

    p = putHeader(p, TOK_PARA_FORMAT, EML_TOK_PARA_FORMAT_SIZE);
    p = putSigned(p, 1440);
    p = putSigned(p, 0);
    p = putSigned(p, -1440);
    *p++ = 0;

    p = putHeader(p, TOK_CHARSET, EML_TOK_CHARSET_SIZE);
    p = putSigned(p, charset);
    if (context->tree) context->tree->headerCharset = charset;

    context->outPos = p;
    return true;
}

size_t writeTextPiece(ReaderContext *context, const uint8_t *text, size_t count) {
    if (count == 0) return 0;
    // Caps the text so that header plus text stays within a positive int32_t, the type used for
    // staged lengths and read offsets.
    if (count > 0x7fffffffu - kTextTokenHeader) count = 0x7fffffffu - kTextTokenHeader;
    // The result is ignored on purpose of the piecewise contract: if growth fails, the code below
    // still takes what fits in the present room.
    if (staging(context)) reserve(context, kTextTokenHeader + count);
    size_t room = roomLeft(context);
    // Room for the header alone is refused, so no empty text token is written. With 20 bytes of
    // room and 50 of text, a 9-byte header leaves 11 to take.
    if (room <= kTextTokenHeader) return 0;
    size_t taken = count < room - kTextTokenHeader ? count : room - kTextTokenHeader;
    uint8_t *p = putHeader(context->outPos, TOK_TEXT, static_cast<uint32_t>(kTextTokenHeader + taken));
    put32(p, static_cast<uint32_t>(taken));
    std::memcpy(p + 4, text, taken);
    context->outPos += kTextTokenHeader + taken;
    return taken;
}

bool writeText(ReaderContext *context, const uint8_t *text, size_t count) {
    while (count > 0) {
        size_t taken = writeTextPiece(context, text, count);
        if (taken == 0) return false;
        text += taken;
        count -= taken;
    }
    return true;
}

bool writeParaEnd(ReaderContext *context) {
    if (!reserve(context, kParaEndToken)) return false;
    direct::putParaEnd(context->outPos);
    context->outPos += kParaEndToken;
    return true;
}

bool writeTab(ReaderContext *context) {
    if (!reserve(context, kTabToken)) return false;
    direct::putTab(context->outPos);
    context->outPos += kTabToken;
    return true;
}

bool writeCharset(ReaderContext *context, int32_t charset) {
    // The tree view keeps the charset in force for the header block's UTF-8 runs.
    if (context->tree) context->tree->headerCharset = charset;
    return writeWordToken(context, TOK_CHARSET, static_cast<uint32_t>(charset));
}

// The one reservation covers all five tokens, which is why the results of the writes below need no
// check. A 5-byte label takes 18 + 9 + 5 + 12 = 44 bytes.
bool writeLabelTokens(ReaderContext *context, const char *label, size_t length) {
    // Bold on, the label's text, bold off, two tabs.
    if (!reserve(context, 2 * kWordToken + kTextTokenHeader + length + 2 * kTabToken)) return false;
    writeWordToken(context, TOK_CHAR_ATTR, TOK_ATTR_ON);
    writeTextPiece(context, reinterpret_cast<const uint8_t *>(label), length);
    writeWordToken(context, TOK_CHAR_ATTR, TOK_ATTR_OFF);
    writeTab(context);
    writeTab(context);
    return true;
}

// Keeps the block from an earlier use and only resets its offsets, so staging again can reuse that
// capacity.
void beginStaging(ReaderContext *context) {
    StagingArea &area = context->staging;
    context->renderStage = RenderStage::Staging;
    area.length = 0;
    area.read = 0;
    context->outStart = area.data;
    context->outPos = area.data;
    context->outEnd = area.data ? area.data + area.capacity : nullptr;
}

void endStaging(ReaderContext *context, uint8_t *buffer, uint32_t bufferSize) {
    StagingArea &area = context->staging;
    // The staged length has to be taken before outPos is pointed at the caller's buffer. The stage
    // is also replaced below, so StagingFailed can be seen only before this call.
    area.length = context->outPos ? static_cast<int32_t>(context->outPos - area.data) : 0;
    area.read = 0;
    context->renderStage = RenderStage::Body;
    context->outStart = buffer;
    context->outPos = buffer;
    context->outEnd = buffer + bufferSize;
}

// The read offset advances past each token handed out, so a later call resumes there. False means
// tokens remain; an empty range gives true.
bool drainTokens(ReaderContext *context, uint8_t *data, int32_t length, int32_t *read, bool toLimit) {
    while (*read < length) {
        // The limit is tested before a token, not against its end, so the last one may run past
        // outLimit, though not past outEnd.
        if (toLimit && static_cast<uint32_t>(context->outPos - context->outStart) >= context->outLimit) return false;
        uint8_t *token = data + *read;
        uint32_t tokenLength = get32(token + 1);
        size_t room = roomLeft(context);
        if (room >= tokenLength) {
            std::memcpy(context->outPos, token, tokenLength);
            context->outPos += tokenLength;
            *read += static_cast<int32_t>(tokenLength);
            continue;
        }
        // Only text can be split, and only if at least one text byte fits. Other tokens wait whole
        // for the next call.
        if (token[0] != TOK_TEXT || room <= kTextTokenHeader) return false;
        // Hand out the head of the text and rewrite the held token in
        // place as a text token holding the rest: its new header lands on
        // bytes already handed out.
        uint32_t textLength = tokenLength - kTextTokenHeader;
        auto taken = static_cast<uint32_t>(room - kTextTokenHeader);
        uint8_t *p = putHeader(context->outPos, TOK_TEXT, kTextTokenHeader + taken);
        put32(p, taken);
        std::memcpy(p + 4, token + kTextTokenHeader, taken);
        context->outPos += kTextTokenHeader + taken;
        uint8_t *rest = token + taken;
        // With 20 text bytes and room for 19, 10 go out and the new header fills offsets 10 to 18,
        // just before the remaining text at 19. This overwrites the held token, so the area cannot
        // be drained again from its start.
        put32(putHeader(rest, TOK_TEXT, kTextTokenHeader + textLength - taken), textLength - taken);
        *read += static_cast<int32_t>(taken);
        return false;
    }
    return true;
}

bool drainStaged(ReaderContext *context) {
    StagingArea &area = context->staging;
    return drainTokens(context, area.data, area.length, &area.read, false);
}

}  // namespace eml
