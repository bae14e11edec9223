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
// charset, and a closing paragraph end; it never writes at or past outEnd,
// and encoded-word text is bounded by outLimit. Metadata mode stores the
// value into metaList's entry entryIndex. On return *position is at the
// line end of the field's last line, or at bufferEnd.
int32_t decodeHeaderValue(ReaderContext *context, uint8_t **position, int32_t metadataMode, int32_t entryIndex);

}  // namespace eml

#endif  // EMLREADER_RENDER_RENDER_H
