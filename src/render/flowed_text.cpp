// flowed_text.cpp - format=flowed (RFC 3676): soft line breaks joined,
// space-stuffing removed, delsp honoured, quoted paragraphs kept apart by
// depth. A line's start (its quote marks) is written only when its first
// text or its end shows whether it goes on with the paragraph before it;
// the text itself goes out as it is read, less one space held back at its
// end (the soft break's).
#include "render/flowed_text.h"

#include <cstring>

#include "render/run_scan.h"

namespace eml {

namespace {

enum Phase : uint8_t {
    kQuotes,  // counting '>' at the line's start
    kStuff,   // a space here is space-stuffing
    kSig,     // matching "-- " at the start of the line's text
    kText
};

// kFlowedShownDepth quote marks and a space: a line's start is the last
// depth + 1 bytes, or depth without the space.
struct Marks {
    uint8_t bytes[kFlowedShownDepth + 1];
};

constexpr Marks buildMarks() {
    Marks m{};
    for (uint32_t i = 0; i < kFlowedShownDepth; ++i) m.bytes[i] = '>';
    m.bytes[kFlowedShownDepth] = ' ';
    return m;
}

constexpr Marks kMarks = buildMarks();
constexpr uint8_t kSeparator[3] = {'-', '-', ' '};

using Sink = const TextSink *;

void writeBytes(Sink sink, const uint8_t *bytes, size_t count) {
    if (count) sink->text(sink->opaque, bytes, count);
}

void endParagraph(FlowedTextState *s, Sink sink) {
    sink->paragraph(sink->opaque);
    s->open = 0;
    s->heldSpace = 0;
}

void decideJoin(FlowedTextState *s) { s->joining = s->prevFlowed && s->open && s->depth == s->prevDepth; }

// The line's start, before its first text (with the space after its quote
// marks) or at its end (without it).
void startLine(FlowedTextState *s, Sink sink, bool withSpace) {
    if (s->started) return;
    s->started = 1;
    if (s->joining) return;
    if (s->open) endParagraph(s, sink);  // a soft break before another quote depth
    s->open = 1;
    s->heldSpace = 0;
    const uint32_t shown = s->depth < kFlowedShownDepth ? s->depth : kFlowedShownDepth;
    if (shown) writeBytes(sink, kMarks.bytes + (kFlowedShownDepth - shown), shown + (withSpace ? 1u : 0u));
}

void writeHeldSpace(FlowedTextState *s, Sink sink) {
    if (s->heldSpace) writeBytes(sink, kSeparator + 2, 1);
    s->heldSpace = 0;
}

// Text of the line: no line end, tab or NUL in it; a final space is held.
void writeText(FlowedTextState *s, Sink sink, const uint8_t *bytes, size_t count) {
    startLine(s, sink, true);
    writeHeldSpace(s, sink);
    if (bytes[count - 1] == ' ') {
        writeBytes(sink, bytes, count - 1);
        s->heldSpace = 2;
    } else {
        writeBytes(sink, bytes, count);
    }
}

void writeTab(FlowedTextState *s, Sink sink) {
    startLine(s, sink, true);
    writeHeldSpace(s, sink);
    sink->tab(sink->opaque);
}

// "-", "--" or "-- " held at the text's start, which proved to be text.
void releaseSeparator(FlowedTextState *s, Sink sink) {
    if (s->sigLength) writeText(s, sink, kSeparator, s->sigLength);
    s->sigLength = 0;
}

void endLine(FlowedTextState *s, Sink sink) {
    if (s->phase == kQuotes) decideJoin(s);
    if (s->sigLength == 3) {
        // The signature separator is never flowed and never joined.
        s->joining = 0;
        startLine(s, sink, true);
        writeBytes(sink, kSeparator, 3);
        endParagraph(s, sink);
        s->prevFlowed = 0;
    } else {
        releaseSeparator(s, sink);
        startLine(s, sink, false);
        if (s->heldSpace == 2) {
            s->prevFlowed = 1;
            s->heldSpace = s->delsp ? 0 : 1;
        } else {
            endParagraph(s, sink);
            s->prevFlowed = 0;
        }
    }
    s->prevDepth = s->depth;
    s->depth = 0;
    s->phase = kQuotes;
    s->started = 0;
    s->joining = 0;
    s->sigLength = 0;
}

}  // namespace

void startFlowedText(FlowedTextState *state, bool delsp) {
    std::memset(state, 0, sizeof *state);
    state->delsp = delsp ? 1 : 0;
    state->phase = kQuotes;
}

void convertFlowedText(FlowedTextState *s, const uint8_t *bytes, size_t count, const TextSink *sink) {
    const uint8_t *p = bytes;
    const uint8_t *const end = bytes + count;
    while (p < end) {
        const uint8_t c = *p;
        if (c == '\n' || c == '\r') {
            if (c == '\n' && s->crSeen) {
                s->crSeen = 0;
            } else {
                endLine(s, sink);
                s->crSeen = c == '\r';
            }
            ++p;
            continue;
        }
        s->crSeen = 0;
        switch (s->phase) {
        case kQuotes:
            if (c == '>') {
                if (s->depth < UINT32_MAX) ++s->depth;
                ++p;
                continue;
            }
            decideJoin(s);
            s->phase = kStuff;
            continue;
        case kStuff:
            s->phase = kSig;
            if (c == ' ') ++p;
            continue;
        case kSig:
            if (s->sigLength < 3 && c == kSeparator[s->sigLength]) {
                ++s->sigLength;
                ++p;
                continue;
            }
            releaseSeparator(s, sink);
            s->phase = kText;
            continue;
        default: {
            const uint8_t *q = findRunBreak(p, end);
            if (q > p) writeText(s, sink, p, static_cast<size_t>(q - p));
            p = q;
            if (p < end && (*p == '\t' || *p == 0)) {
                if (*p == '\t') writeTab(s, sink);
                ++p;
            }
        }
        }
    }
}

void finishFlowedText(FlowedTextState *s, const TextSink *sink) {
    if (s->phase != kQuotes || s->depth > 0) endLine(s, sink);
    if (s->open) endParagraph(s, sink);
    s->prevFlowed = 0;
    s->crSeen = 0;
}

}  // namespace eml
