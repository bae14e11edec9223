// decoders.cpp - the base64 and quoted-printable body decoders. Each
// decodes all of its input (the body span from the stream, or one encoded
// word's text in the current window) into the reader's decoded buffer and
// then hands the decoded bytes to the emitter in the caller's mode.
#include <array>
#include <cstring>

#include "render/render_internal.h"
#include "items/qp_runs.h"
#include "render/run_scan.h"
#include "structure/base64_lines.h"
#include "structure/structure.h"

namespace eml {

namespace {

constexpr uint8_t kNotInTable = 0x7f;

constexpr std::array<uint8_t, 256> kBase64Value = [] {
    std::array<uint8_t, 256> table{};
    for (auto &value : table) value = kNotInTable;
    for (int i = 0; i < 26; ++i) {
        table[static_cast<size_t>('A' + i)] = static_cast<uint8_t>(i);
        table[static_cast<size_t>('a' + i)] = static_cast<uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) table[static_cast<size_t>('0' + i)] = static_cast<uint8_t>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    return table;
}();

constexpr size_t kFirstCapacity = 4096;

// The input: bytes of the current block straight from the window, and the
// block reader for everything else (refills in stream mode, the end of the
// window otherwise), exactly as readByte hands them out.
struct Input {
    ReaderContext *context;
    int32_t limit;

    int next() {
        ReaderContext *c = context;
        if (c->cursor < c->bufferEnd && (limit < 1 || c->bytesRead > 0)) return *c->cursor++;
        return readByte(c, limit);
    }
};

// The decoded buffer while it is filled. It doubles when full, so decoding
// stays linear in the body's size whatever the host's realloc costs.
struct Output {
    ReaderContext *context;
    uint8_t *data;
    int32_t count;
    int32_t capacity;
    bool failed;

    bool grow() {
        if (capacity >= 0x7fffffff) return false;
        int32_t wanted = capacity > 0x3fffffff ? 0x7fffffff : capacity * 2;
        auto *grown = static_cast<uint8_t *>(reallocOwn(context, data, static_cast<size_t>(wanted)));
        if (!grown) return false;
        data = grown;
        capacity = wanted;
        context->decoded = grown;
        context->decodedCapacity = wanted;
        return true;
    }
    void put(uint8_t byte) {
        if (failed) return;
        if (count >= capacity && !grow()) {
            failed = true;
            return;
        }
        data[count++] = byte;
    }
    // Decoded CR bytes are dropped: line ends reach the emitter as LF.
    void putDecoded(uint8_t byte) {
        if (byte != '\r') put(byte);
    }
};

// The bytes of the current window that next() would hand out one by one,
// for the runs decoded or copied in one piece; false when next() would
// read a fresh block first.
bool windowReady(const Input &in) {
    const ReaderContext *c = in.context;
    return c->cursor < c->bufferEnd && (in.limit < 1 || c->bytesRead > 0);
}

// Whole groups of four alphabet characters, and the line ends between them,
// decoded straight from the window into the buffer's free room. Growing the
// buffer is left to put(), byte by byte, so it grows exactly when a byte
// does not fit.
void decodeGroupRuns(Input &in, Output &out) {
    if (!windowReady(in)) return;
    ReaderContext *c = in.context;
    uint8_t *to = out.data + out.count;
    const Base64Progress done = decodeBase64Lines(c->cursor, static_cast<size_t>(c->bufferEnd - c->cursor), to,
                                                  static_cast<size_t>(out.capacity - out.count));
    out.count += static_cast<int32_t>(dropCarriageReturns(to, done.produced));
    c->cursor += done.consumed;
}

// Reads past bytes that are neither in the alphabet nor "=" (a "-" included).
int nextSignificant(Input &in) {
    for (;;) {
        int c = in.next();
        if (c < 0 || c == '=' || kBase64Value[static_cast<size_t>(c)] != kNotInTable) return c;
    }
}

void decodeBase64(Input &in, Output &out) {
    bool padded = false;
    for (;;) {
        if (!padded) decodeGroupRuns(in, out);
        int c0 = in.next();
        // A hyphen where a group would start ends the text: a boundary line
        // after the body is never decoded.
        if (c0 < 0 || c0 == '-') return;
        if (padded || (c0 != '=' && kBase64Value[static_cast<size_t>(c0)] == kNotInTable)) continue;
        int c1 = nextSignificant(in);
        if (c1 < 0) return;
        int c2 = nextSignificant(in);
        if (c2 < 0) return;
        int c3 = nextSignificant(in);
        if (c3 < 0) return;
        if (c0 == '=' || c1 == '=') {
            padded = true;
            continue;
        }
        unsigned v0 = kBase64Value[static_cast<size_t>(c0)];
        unsigned v1 = kBase64Value[static_cast<size_t>(c1)];
        out.putDecoded(static_cast<uint8_t>((v0 << 2) | ((v1 >> 4) & 0x3)));
        if (c2 == '=') {
            padded = true;
            continue;
        }
        unsigned v2 = kBase64Value[static_cast<size_t>(c2)];
        out.putDecoded(static_cast<uint8_t>(((v1 << 4) | ((v2 >> 2) & 0xf)) & 0xff));
        if (c3 == '=') {
            padded = true;
            continue;
        }
        unsigned v3 = kBase64Value[static_cast<size_t>(c3)];
        out.putDecoded(static_cast<uint8_t>(((v2 << 6) | v3) & 0xff));
        if (out.failed) return;
    }
}

unsigned hexOf(int c) { return c < 0 ? kNotInTable : kHexDigitValues[static_cast<size_t>(c)]; }

// The two spans share no byte.
bool apart(const uint8_t *a, size_t aLength, const uint8_t *b, size_t bLength) {
    const auto first = reinterpret_cast<uintptr_t>(a), second = reinterpret_cast<uintptr_t>(b);
    return first + aLength <= second || second + bLength <= first;
}

// Body text in a window apart from the output: literal runs, and the
// escapes and soft line breaks whose bytes all lie in the window, decoded
// exactly as the byte loop below would. Stops at the end of the window or
// of the room, and before an "=" the window cuts or one followed by a CR
// and no LF, which the byte loop takes over.
void decodeWindowSequences(uint8_t *&p, const uint8_t *end, uint8_t *&to, const uint8_t *toEnd) {
    while (p < end) {
        const size_t run = eml::copyLiteralRun(p, static_cast<size_t>(end - p), to, static_cast<size_t>(toEnd - to));
        p += run;
        to += run;
        if (end - p < 3 || to == toEnd) return;
        // p[0] is "=".
        const uint8_t first = p[1];
        if (first == '\n') {
            p += 2;
            continue;
        }
        if (first == '\r') {
            if (p[2] != '\n') return;
            p += 3;
            continue;
        }
        // A malformed escape still yields the byte of the formula; a
        // decoded CR is dropped.
        const auto byte = static_cast<uint8_t>(((hexOf(first) << 4) | hexOf(p[2])) & 0xff);
        p += 3;
        *to = byte;
        to += byte != '\r';
    }
}

// Copies the bytes of the window up to the next "=" (or "_" when it stands
// for a space) into the buffer's free room: they are stored as they stand.
// Growing is left to put(), as for base64 runs.
void copyLiteralRun(Input &in, Output &out, bool underscoreIsSpace) {
    if (out.failed || !windowReady(in)) return;
    ReaderContext *c = in.context;
    auto available = static_cast<size_t>(c->bufferEnd - c->cursor);
    const auto room = static_cast<size_t>(out.capacity - out.count);
    uint8_t *to = out.data + out.count;
    if (!underscoreIsSpace && apart(c->cursor, available, out.data, static_cast<size_t>(out.capacity))) {
        decodeWindowSequences(c->cursor, c->bufferEnd, to, to + room);
        out.count = static_cast<int32_t>(to - out.data);
        return;
    }
    if (available > room) available = room;
    const auto *stop = static_cast<const uint8_t *>(std::memchr(c->cursor, '=', available));
    size_t run = stop ? static_cast<size_t>(stop - c->cursor) : available;
    if (underscoreIsSpace) {
        const void *underscore = std::memchr(c->cursor, '_', run);
        if (underscore) run = static_cast<size_t>(static_cast<const uint8_t *>(underscore) - c->cursor);
    }
    // The window may lie in the decoded buffer itself, at or after the
    // output position.
    std::memmove(to, c->cursor, run);
    out.count += static_cast<int32_t>(run);
    c->cursor += run;
}

int nextAfterLiterals(Input &in, Output &out, bool underscoreIsSpace) {
    copyLiteralRun(in, out, underscoreIsSpace);
    return in.next();
}

void decodeQuotedPrintable(Input &in, Output &out, bool underscoreIsSpace) {
    int c = nextAfterLiterals(in, out, underscoreIsSpace);
    while (c >= 0 && !out.failed) {
        if (c == '=') {
            int c1 = in.next();
            if (c1 == '\n') {
                c = nextAfterLiterals(in, out, underscoreIsSpace);
                continue;
            }
            if (c1 == '\r') {
                c = in.next();
                if (c == '\n') c = nextAfterLiterals(in, out, underscoreIsSpace);
                continue;
            }
            // A malformed escape still yields the byte of the formula.
            int c2 = in.next();
            out.putDecoded(static_cast<uint8_t>(((hexOf(c1) << 4) | hexOf(c2)) & 0xff));
        } else if (c == '_' && underscoreIsSpace) {
            out.put(' ');
        } else {
            out.put(static_cast<uint8_t>(c));
        }
        c = nextAfterLiterals(in, out, underscoreIsSpace);
    }
}

int32_t runDecoder(ReaderContext *context, int32_t stringMode, ValueText *text, bool base64) {
    const bool windowMode = context->bodyLength <= 0;
    // A body already decoded by an earlier call only continues its emission.
    if (!windowMode && context->resumePending && context->decoded) {
        emitBodyText(context, stringMode, text);
        return STATUS_OK;
    }
    if (!context->decoded) {
        size_t size = static_cast<size_t>(context->decodedCapacity) + kFirstCapacity;
        auto *block = static_cast<uint8_t *>(allocOwn(context, size));
        if (!block) return STATUS_FAILED;
        context->decoded = block;
        context->decodedCapacity = static_cast<int32_t>(size);
    }
    Output out{context, context->decoded, 0, context->decodedCapacity, false};
    Input in{context, context->bodyLength};
    if (base64) {
        decodeBase64(in, out);
    } else {
        // "_" stands for a space only inside encoded words of header values.
        decodeQuotedPrintable(in, out, context->rawMode == 0);
    }
    if (out.failed) return base64 ? STATUS_NO_MEMORY : STATUS_FAILED;

    context->bufferOffset = 0;
    context->cursor = out.data;
    context->bufferEnd = out.data + out.count;
    context->bodyLength = out.count;
    emitBodyText(context, stringMode, text);
    return STATUS_OK;
}

}  // namespace

int32_t decodeBodyBase64(ReaderContext *context, int32_t stringMode, ValueText *text) {
    return runDecoder(context, stringMode, text, true);
}

int32_t decodeBodyQuotedPrintable(ReaderContext *context, int32_t stringMode, ValueText *text) {
    return runDecoder(context, stringMode, text, false);
}

}  // namespace eml
