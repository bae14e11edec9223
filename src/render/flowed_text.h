// flowed_text.h - text/plain with format=flowed (RFC 3676), as a streaming
// converter of the same shape as the HTML one: the body goes in as blocks
// cut anywhere, and comes out through a TextSink as paragraphs.
//
//  - A line is ended by LF or CR LF (a CR LF may be cut between two calls),
//    or by a lone CR, as in the plain body.
//  - Its quote depth is the number of '>' at its start; then one space, if
//    there is one, is space-stuffing and is removed.
//  - A line whose text ends in a space is flowed (a soft line break), except
//    the signature separator "-- ": it joins the next line when that line
//    has the same quote depth; with delsp=yes the space before the break is
//    deleted. Any other line end is a paragraph end.
//  - A quoted paragraph starts with its quote marks and one space (">> ");
//    at most kFlowedShownDepth marks are shown, however deep the quote.
//  - The signature separator always starts a paragraph of its own.
//  - A tab is a tab; NUL bytes are dropped.
//
// Emission bound: one convertFlowedText call over n bytes, and the
// finishFlowedText call (n = 0), make at most flowedStepCallBound(n) sink
// calls passing at most flowedStepByteBound(n) bytes; utf8 is never called.
#ifndef EMLREADER_RENDER_FLOWED_TEXT_H
#define EMLREADER_RENDER_FLOWED_TEXT_H

#include <cstddef>
#include <cstdint>

#include "render/text_sink.h"

namespace eml {

constexpr uint32_t kFlowedShownDepth = 64;

// The converter's state; its fields are the converter's own.
struct FlowedTextState {
    uint8_t delsp;
    uint8_t phase;       // where in the line the next byte falls
    uint8_t crSeen;      // a CR ended the last line: a LF now belongs to it
    uint8_t sigLength;   // bytes of "-- " held at the start of the line's text
    uint8_t prevFlowed;  // the last line ended in a soft break
    uint8_t joining;     // this line goes on with the open paragraph
    uint8_t started;     // this line's start is written (its marks, or the join)
    uint8_t open;        // a paragraph is open: its end is still to come
    uint8_t heldSpace;   // a space to write before more text: 1 from the last line, 2 from this one
    uint32_t depth;      // quote depth of this line
    uint32_t prevDepth;  // of the last line
};

constexpr size_t flowedStepCallBound(size_t n) { return n + 8; }
constexpr size_t flowedStepByteBound(size_t n) { return n + kFlowedShownDepth + 8; }

// Starts a conversion; delsp is the Content-Type's delsp=yes.
void startFlowedText(FlowedTextState *state, bool delsp);
// Converts the next count bytes of the body.
void convertFlowedText(FlowedTextState *state, const uint8_t *bytes, size_t count, const TextSink *sink);
// The end of the body: the last line ends (a paragraph end if any text or
// paragraph is open).
void finishFlowedText(FlowedTextState *state, const TextSink *sink);

}  // namespace eml

#endif  // EMLREADER_RENDER_FLOWED_TEXT_H
