// render.h - the text rendering subsystem: the token writer, the
// conversion driver, the header block, header value decoding with encoded
// words, the body text emitter and the body decoders.
#ifndef EMLREADER_RENDER_RENDER_H
#define EMLREADER_RENDER_RENDER_H

#include <cstdint>

#include "frame/context.h"

namespace eml {

// Decodes the value of one header field that starts at *position (right
// after the label's colon, or after the blanks that follow it), folded
// continuation lines included. Render mode (metadataMode 0) appends tokens
// at outPos: text runs, charset switches around encoded words of another
// charset, and a closing paragraph end; it never writes at or past outEnd
// (what does not fit is left out), and encoded-word text is bounded by
// outLimit. Metadata mode stores the value into metaList's entry
// entryIndex (STATUS_NO_MEMORY when it cannot).
//
// A field whose line ends at the end of the block goes on in the next
// block when that block begins with a space or a tab: the next block is
// then read in line mode and bufferOffset advanced by the block used up.
// On return *position is
//  - at the line end (CR or LF) of the field's last line, or at bufferEnd;
//  - or, when a following block was read, at the start of `buffer`: the
//    first line there belongs to no field yet, and the caller examines it
//    without stepping to the next line (at bufferEnd when the data ran out).
// After STATUS_NO_MEMORY *position is unchanged unless a block was read.
int32_t decodeHeaderValue(ReaderContext *context, uint8_t **position, int32_t metadataMode, int32_t entryIndex);

// One pass over the top-level header block: render mode (metadataMode 0)
// writes the labelled fields at outPos; metadata mode stores the values of
// metaList's entries and ends any rendering in progress. STATUS_FAILED when
// the input cannot be rewound or yields no first block; in metadata mode
// STATUS_NO_MEMORY when a value could not be stored (the pass still stores
// every other value).
int32_t scanHeaders(ReaderContext *context, int32_t metadataMode);

// The label sequence: bold on, the label text, bold off, two tabs.
void writeLabel(ReaderContext *context, const char *label);

}  // namespace eml

#endif  // EMLREADER_RENDER_RENDER_H
