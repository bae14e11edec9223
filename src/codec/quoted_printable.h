// quoted_printable.h - the reader's quoted-printable decoder, for
// attachments, bodies and Q-encoded words alike. The step takes whatever
// stretch of the text its caller holds and carries an unfinished escape or
// soft line break to the next call.
//
// The rules, whatever the stretch:
//  - "=" LF and "=" CR LF are soft line breaks and give nothing; after "="
//    CR followed by any other byte, that byte is read again as data;
//  - "=XY" gives ((hex(X) << 4) | hex(Y)) & 0xFF, where hex() of a byte
//    that is no hex digit is 0x7F, and the end of the data counts as such
//    a byte (a trailing "=" gives 0xFF);
//  - every other byte is data, as it stands.
//
// Python's reading (asPython: binascii.a2b_qp, as get_payload(decode=True)
// uses it, for attachments in the tree view), where it differs:
//  - "=" CR is a soft line break that runs to the next LF, whatever lies
//    between (to the end of the data when none comes);
//  - "==" gives one "=";
//  - "=" before anything but a line end, "=" or two hex digits is data, and
//    so is a hex digit after it that no second one follows;
//  - a trailing "=" gives nothing.
#ifndef EMLREADER_CODEC_QUOTED_PRINTABLE_H
#define EMLREADER_CODEC_QUOTED_PRINTABLE_H

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"

namespace eml {

struct QuotedPrintableOptions {
    bool underscoreIsSpace;  // "_" is a space (Q-encoded words of header values)
    bool dropEscapedCr;      // a CR an escape gives is left out; literal CRs stay (rendered text)
    bool keepEndingCr;       // "=" CR at the very end of the data gives the CR (attachments)
    bool asPython;           // Python's reading; the other options are then off
};

// Where the last stretch ended inside an escape or a soft line break.
enum class QpPending : uint8_t {
    None,
    Equals,      // after "="
    EscapeByte,  // after "=" and one more byte, kept in `first`
    EqualsCr,    // after "=" CR
    SkipToLf,    // Python's reading: after "=" CR, until an LF
};

struct QuotedPrintableState {
    QuotedPrintableOptions options;
    QpPending pending;
    uint8_t first;
};

// Makes state ready for a new stretch of data.
inline void startQuotedPrintable(QuotedPrintableState *state, QuotedPrintableOptions options) {
    *state = QuotedPrintableState{options, QpPending::None, 0};
}

// Quoted-printable data ends only where its input does.
inline bool dataEnded(const QuotedPrintableState &) { return false; }

// Decodes [in, in + length) into out. Stops at the end of the input, or
// before a byte of output that does not fit in room (consumed < length then
// means the room ran out). Bytes of out past the ones produced, up to room,
// may be overwritten; in and out must not overlap.
DecodeStep decodeQuotedPrintableStep(QuotedPrintableState *state, const uint8_t *in, size_t length, uint8_t *out,
                                     size_t room);

// The end of the data: an unfinished escape gives its byte. Returns the
// bytes written at out, at most kDecodeEndBytes; with room 0 it writes
// nothing and the state is left as it was.
size_t finishQuotedPrintable(QuotedPrintableState *state, uint8_t *out, size_t room);

// A started quoted-printable decoder.
inline Decoder<QuotedPrintableState> quotedPrintableDecoder(QuotedPrintableOptions options) {
    Decoder<QuotedPrintableState> decoder{{}, decodeQuotedPrintableStep, finishQuotedPrintable};
    startQuotedPrintable(&decoder.state, options);
    return decoder;
}

}  // namespace eml

#endif  // EMLREADER_CODEC_QUOTED_PRINTABLE_H
