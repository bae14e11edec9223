// quoted_printable.cpp - the quoted-printable step, in both readings. The
// middle of a stretch goes through the vector paths (64-byte windows,
// literal runs, escapes that lie wholly inside the stretch); an escape or
// soft line break that the stretch's end or the room cuts, and Python's
// rare cases ("=" CR before other bytes, "=" as data), go one byte at a
// time through the pending state. Q-encoded words, where "_" is a space,
// are short and take the byte loop alone.
#include "codec/quoted_printable.h"

#include <cstring>

#include "codec/quoted_printable_runs.h"

namespace eml {

namespace {

// Goes on with the escape or soft line break the last byte left pending,
// from p. False when it stops for want of input or of room.
template <bool kDropCr>
__attribute__((always_inline)) inline bool resumePending(QuotedPrintableState *state, const uint8_t *&p,
                                                         const uint8_t *end, uint8_t *&out, const uint8_t *outEnd) {
    while (state->pending != QpPending::None) {
        if (p == end) return false;
        const uint8_t c = *p;
        switch (state->pending) {
        case QpPending::Equals:
            state->first = c;
            state->pending = c == '\n' ? QpPending::None : c == '\r' ? QpPending::EqualsCr : QpPending::EscapeByte;
            ++p;
            break;
        case QpPending::EscapeByte: {
            const uint8_t byte = escapedByte(state->first, c);
            if (!(kDropCr && byte == '\r')) {
                if (out == outEnd) return false;
                *out++ = byte;
            }
            ++p;
            state->pending = QpPending::None;
            break;
        }
        case QpPending::EqualsCr:
            // A byte other than LF is data: it is read again.
            if (c == '\n') ++p;
            state->pending = QpPending::None;
            break;
        case QpPending::None:
        case QpPending::SkipToLf: break;
        }
    }
    return true;
}

// Python's reading of the escape or soft line break pending at p. False
// when it stops for want of input or of room.
bool resumeAsPython(QuotedPrintableState *state, const uint8_t *&p, const uint8_t *end, uint8_t *&out,
                    const uint8_t *outEnd) {
    while (state->pending != QpPending::None) {
        if (p == end) return false;
        const uint8_t c = *p;
        const bool hex = text::kHexDigitValues[c] < 16;
        switch (state->pending) {
        case QpPending::Equals:
            if (c == '\n') {
                ++p;
                state->pending = QpPending::None;
            } else if (c == '\r') {
                ++p;
                state->pending = QpPending::SkipToLf;
            } else if (hex) {
                state->first = c;
                ++p;
                state->pending = QpPending::EscapeByte;
            } else {
                // "=" and data: "==" is one "=", anything else is read again.
                if (out == outEnd) return false;
                *out++ = '=';
                if (c == '=') ++p;
                state->pending = QpPending::None;
            }
            break;
        case QpPending::EscapeByte:
            if (hex) {
                if (out == outEnd) return false;
                *out++ = escapedByte(state->first, c);
                ++p;
            } else {
                if (outEnd - out < 2) return false;
                *out++ = '=';
                *out++ = state->first;
            }
            state->pending = QpPending::None;
            break;
        case QpPending::SkipToLf: {
            const auto *lf = static_cast<const uint8_t *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!lf) {
                p = end;
                return false;
            }
            p = lf + 1;
            state->pending = QpPending::None;
            break;
        }
        case QpPending::EqualsCr:
        case QpPending::None: break;
        }
    }
    return true;
}

DecodeStep decodeAsPython(QuotedPrintableState *state, const uint8_t *const in, size_t length, uint8_t *const start,
                          size_t room) {
    const uint8_t *p = in;
    const uint8_t *const end = in + length;
    uint8_t *out = start;
    uint8_t *const outEnd = start + room;
    for (;;) {
        if (!resumeAsPython(state, p, end, out, outEnd)) break;
        decodeQpWindows<QpEscapeAsPython>(p, end, out, outEnd);
        const size_t run = copyLiteralRun(p, static_cast<size_t>(end - p), out, static_cast<size_t>(outEnd - out));
        p += run;
        out += run;
        if (p == end || *p != '=') break;  // the end of the input, or of the room
        // The usual escapes and soft line breaks whole in the stretch, as the
        // pending states would read them.
        if (end - p >= 3 && out < outEnd && QpEscapeAsPython::decode(p, out)) continue;
        ++p;
        state->pending = QpPending::Equals;
    }
    return {static_cast<size_t>(p - in), static_cast<size_t>(out - start)};
}

// One function per set of options, each with its own registers for the
// hot loops.
template <bool kDropCr, bool kUnderscoreIsSpace>
__attribute__((noinline)) DecodeStep decodeWith(QuotedPrintableState *state, const uint8_t *const in, size_t length,
                                                uint8_t *const start, size_t room) {
    const uint8_t *p = in;
    const uint8_t *const end = in + length;
    uint8_t *out = start;
    uint8_t *const outEnd = start + room;
    for (;;) {
        if (!resumePending<kDropCr>(state, p, end, out, outEnd)) break;
        if constexpr (kUnderscoreIsSpace) {
            while (p < end && *p != '=' && out < outEnd) {
                *out++ = *p == '_' ? ' ' : *p;
                ++p;
            }
        } else {
            decodeQpWindows<QpEscape<kDropCr>>(p, end, out, outEnd);
            const size_t run = copyLiteralRun(p, static_cast<size_t>(end - p), out, static_cast<size_t>(outEnd - out));
            p += run;
            out += run;
        }
        if (p == end || *p != '=') break;  // the end of the input, or of the room
        if (!kUnderscoreIsSpace && end - p >= 3 && out < outEnd) {
            decodeQpEscape<kDropCr>(p, out);
            continue;
        }
        ++p;
        state->pending = QpPending::Equals;
    }
    return {static_cast<size_t>(p - in), static_cast<size_t>(out - start)};
}

}  // namespace

DecodeStep decodeQuotedPrintableStep(QuotedPrintableState *state, const uint8_t *in, size_t length, uint8_t *out,
                                     size_t room) {
    const QuotedPrintableOptions &options = state->options;
    if (options.asPython) return decodeAsPython(state, in, length, out, room);
    if (options.underscoreIsSpace) {
        return options.dropEscapedCr ? decodeWith<true, true>(state, in, length, out, room)
                                     : decodeWith<false, true>(state, in, length, out, room);
    }
    return options.dropEscapedCr ? decodeWith<true, false>(state, in, length, out, room)
                                 : decodeWith<false, false>(state, in, length, out, room);
}

size_t finishQuotedPrintable(QuotedPrintableState *state, uint8_t *out, size_t room) {
    if (room == 0) return 0;
    if (state->options.asPython) {
        // A trailing "=" gives nothing, and "=" with one hex digit is data.
        size_t count = 0;
        if (state->pending == QpPending::EscapeByte && room >= 2) {
            out[count++] = '=';
            out[count++] = state->first;
        }
        state->pending = QpPending::None;
        return count;
    }
    // The end of the data stands in for the byte the escape still lacks.
    constexpr uint8_t kNoDigit = 0xFF;
    int byte = -1;
    switch (state->pending) {
    case QpPending::Equals: byte = escapedByte(kNoDigit, kNoDigit); break;
    case QpPending::EscapeByte: byte = escapedByte(state->first, kNoDigit); break;
    case QpPending::EqualsCr: byte = state->options.keepEndingCr ? '\r' : -1; break;
    case QpPending::None:
    case QpPending::SkipToLf: break;
    }
    state->pending = QpPending::None;
    if (byte < 0) return 0;
    out[0] = static_cast<uint8_t>(byte);
    return 1;
}

}  // namespace eml
