// emitter.cpp - the body text emitter: a window of bytes becomes text runs,
// paragraph ends at line ends and tabs at tabs (token mode), or plain text
// with each line end as one space (string mode, metadata values). Also the
// growable text of a metadata value that string mode appends to.
#include <cstring>

#include "render/render_internal.h"
#include "render/run_scan.h"
#include "render/token_writer.h"

namespace eml {

namespace {

// Runs end at CR, LF, TAB and NUL.
const uint8_t *findRunEnd(const uint8_t *p, const uint8_t *end) { return findRunBreak(p, end); }

bool reachedLimit(const ReaderContext *context) {
    return static_cast<uint32_t>(context->outPos - context->outStart) >= context->outLimit;
}

// The output is full (no room, or outLimit reached): the emission stops
// and the next get-text call goes on from where it stopped.
void markFull(ReaderContext *context) {
    context->outputFull = 1;
    context->resumePending = 1;
}

// Through the token writer's checked writes: into the staging area (which
// grows), or into any other output. Returns where the emission stopped.
const uint8_t *emitTokensGrowable(ReaderContext *context, const uint8_t *p, const uint8_t *end) {
    while (p < end) {
        if (reachedLimit(context)) break;
        const uint8_t *runEnd = findRunEnd(p, end);
        // A run longer than the room left goes out as several text tokens;
        // the emission stops inside it for the next call.
        while (p < runEnd) {
            size_t taken = writeTextPiece(context, p, static_cast<size_t>(runEnd - p));
            if (taken == 0) {
                markFull(context);
                return p;
            }
            p += taken;
        }
        if (p == end) break;
        uint8_t byte = *p;
        size_t consumed = 1;
        if (byte == '\r' || byte == '\n') {
            if (!writeParaEnd(context)) {
                markFull(context);
                return p;
            }
            // CR LF is one line end (split between two body blocks, the
            // next block's LF is passed over as it is read).
            if (byte == '\r' && p + 1 < end && p[1] == '\n') consumed = 2;
        } else if (byte == '\t') {
            if (!writeTab(context)) {
                markFull(context);
                return p;
            }
        }
        p += consumed;
    }
    if (reachedLimit(context)) markFull(context);
    return p;
}

// Into the caller's buffer, from the window: the same tokens and stops as
// the growable form, with the output position and the room kept in locals.
template <class Mask>
__attribute__((always_inline)) inline void emitTokensWith(ReaderContext *context) {
    uint8_t *p = context->cursor;
    uint8_t *const start = p;
    uint8_t *const end = context->bufferEnd;
    uint8_t *out = context->outPos;
    const uint8_t *const outStart = context->outStart;
    const uint8_t *const outEnd = context->outEnd;
    const uint32_t limit = context->outLimit;
    RunScanner<Mask> scanner(end);
    bool full = false;
    while (p < end) {
        if (static_cast<uint32_t>(out - outStart) >= limit) break;
        const uint8_t *runEnd = scanner.next(p);
        // A run longer than the room left goes out as several text tokens;
        // the cursor stays inside it for the next call.
        while (p < runEnd) {
            const size_t room = outEnd > out ? static_cast<size_t>(outEnd - out) : 0;
            if (room <= kTextTokenHeader) {
                full = true;
                break;
            }
            size_t taken = static_cast<size_t>(runEnd - p);
            if (taken > room - kTextTokenHeader) taken = room - kTextTokenHeader;
            if (taken > 0x7fffffffu - kTextTokenHeader) taken = 0x7fffffffu - kTextTokenHeader;
            out = direct::putText(out, p, taken);
            p += taken;
        }
        if (full || p == end) break;
        const uint8_t byte = *p;
        size_t consumed = 1;
        if (byte == '\r' || byte == '\n') {
            if (outEnd - out < static_cast<ptrdiff_t>(kParaEndToken)) {
                full = true;
                break;
            }
            out = direct::putParaEnd(out);
            // CR LF is one line end (split between two body blocks, the
            // next block's LF is passed over as it is read).
            if (byte == '\r' && p + 1 < end && p[1] == '\n') consumed = 2;
        } else if (byte == '\t') {
            if (outEnd - out < static_cast<ptrdiff_t>(kTabToken)) {
                full = true;
                break;
            }
            out = direct::putTab(out);
        }
        p += consumed;
    }
    context->outPos = out;
    context->bufferOffset += static_cast<int32_t>(p - start);
    context->cursor = p;
    if (full || reachedLimit(context)) markFull(context);
}

#ifdef EML_HAVE_AVX2_RUN_SCAN
__attribute__((target("avx2"))) void emitTokensAvx2(ReaderContext *context) {
    emitTokensWith<Avx2BreakMask>(context);
}
#endif

const uint8_t *emitString(ReaderContext *context, const uint8_t *p, const uint8_t *end, ValueText *text) {
    static constexpr uint8_t kSpace = ' ';
    while (p < end) {
        const uint8_t *runEnd = findRunEnd(p, end);
        if (runEnd > p) {
            appendValueText(context, text, p, static_cast<size_t>(runEnd - p));
            p = runEnd;
        }
        if (p == end) break;
        size_t consumed = 1;
        if (*p == '\r' || *p == '\n') {
            if (*p == '\r' && p + 1 < end && p[1] == '\n') consumed = 2;
            appendValueText(context, text, &kSpace, 1);
        }
        p += consumed;
    }
    return p;
}

}  // namespace

void emitBodyText(ReaderContext *context, int32_t stringMode, ValueText *text) {
    const uint8_t *stop = context->cursor;
    if (stringMode) {
        if (text) stop = emitString(context, context->cursor, context->bufferEnd, text);
    } else if (staging(context) || !context->outPos || !context->outEnd) {
        stop = emitTokensGrowable(context, context->cursor, context->bufferEnd);
    } else {
#ifdef EML_HAVE_AVX2_RUN_SCAN
        if (haveAvx2RunScan()) {
            emitTokensAvx2(context);
            return;
        }
#endif
        emitTokensWith<PortableBreakMask>(context);
        return;
    }
    context->bufferOffset += static_cast<int32_t>(stop - context->cursor);
    context->cursor = const_cast<uint8_t *>(stop);
}

// Encoded-word text is a few dozen bytes: the token writer's checked writes
// serve it wherever the output goes.
void emitText(ReaderContext *context, const uint8_t *from, const uint8_t *to, int32_t stringMode, ValueText *text) {
    if (!stringMode) {
        emitTokensGrowable(context, from, to);
    } else if (text) {
        emitString(context, from, to, text);
    }
}

void initValueText(ValueText *text) {
    text->data = text->local;
    text->length = 0;
    text->capacity = static_cast<int32_t>(sizeof text->local);
    text->onHeap = false;
    text->failed = false;
}

void appendValueText(ReaderContext *context, ValueText *text, const uint8_t *bytes, size_t count) {
    if (text->failed || count == 0) return;
    size_t length = static_cast<size_t>(text->length);
    if (count > 0x7ffffff0u - length) {
        text->failed = true;
        return;
    }
    if (length + count > static_cast<size_t>(text->capacity)) {
        size_t capacity = static_cast<size_t>(text->capacity);
        while (capacity < length + count) capacity = capacity > 0x3fffffffu ? 0x7ffffff0u : capacity * 2;
        auto *grown = static_cast<uint8_t *>(text->onHeap ? reallocOwn(context, text->data, capacity)
                                                          : allocOwn(context, capacity));
        if (!grown) {
            text->failed = true;
            return;
        }
        if (!text->onHeap) std::memcpy(grown, text->local, length);
        text->data = grown;
        text->onHeap = true;
        text->capacity = static_cast<int32_t>(capacity);
    }
    std::memcpy(text->data + length, bytes, count);
    text->length = static_cast<int32_t>(length + count);
}

void releaseValueText(ReaderContext *context, ValueText *text) {
    if (text->onHeap) freeOwn(context, text->data);
    initValueText(text);
}

}  // namespace eml
