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
// The value is followed across block ends: a line that the block's end
// cuts goes on in the next block, and a field whose line ends the block
// goes on in the next block when that block begins with a space or a tab.
// Following blocks are read in line mode, with bufferOffset advanced by
// each block used up. The result says where *position stands; after
// STATUS_NO_MEMORY *position is unchanged unless a block was read.
enum class ValueEnd : int32_t {
    LineEnd,   // at the line end (CR or LF) of the field's last line: the
               // caller steps to the next line as usual
    NextLine,  // the field ended where a following block begins, and
               // *position is the start of the next line, not yet examined
               // (bufferEnd when the data ran out)
};
struct HeaderValue {
    int32_t status;
    ValueEnd end;
};
HeaderValue decodeHeaderValue(ReaderContext *context, uint8_t **position, int32_t metadataMode, int32_t entryIndex);

// One pass over the top-level header block: render mode (metadataMode 0)
// writes the labelled fields at outPos; metadata mode stores the values of
// metaList's entries and ends any rendering in progress. STATUS_FAILED when
// the input cannot be rewound or yields no first block; in metadata mode
// STATUS_NO_MEMORY when a value could not be stored (the pass still stores
// every other value).
int32_t scanHeaders(ReaderContext *context, int32_t metadataMode);

// The rendering under way, if any, ends: the next get-text call starts a
// new one from the prologue (stage Idle, nothing staged, no output). For
// the restart option, a metadata request, the end of a header-only
// rendering and a start that fails; startRendering (convert.cpp) is its
// other half.
void endRendering(ReaderContext *context);

// Another pass is about to take the input stream and the block reader: an
// unfinished rendering cannot continue from where it stood, so it ends
// (endRendering); a complete one stays complete.
void abandonRendering(ReaderContext *context);

// What a pass that takes the block reader and the token output for itself
// (extraction, the name pass) hands back when it is done.
struct ReaderLoan {
    int32_t rawMode;
    int32_t resumePending;
    int32_t outputFull;
    uint8_t *outStart;
    uint8_t *outPos;
    uint8_t *outEnd;
    uint32_t outLimit;
};

// Abandons an unfinished rendering, keeps what the pass is about to change,
// and sets the block reader's mode for it (resumePending and outputFull
// 0). giveBackReader puts everything kept back as it was.
ReaderLoan borrowReader(ReaderContext *context, int32_t rawMode);
void giveBackReader(ReaderContext *context, const ReaderLoan &loan);

// The tree view, at open: a text/html body part whose Content-Type names no
// charset takes the one its first bytes name (<meta charset>, http-equiv),
// for its TOK_CHARSET, and for emlGetCharset when it is the first.
void prescanHtmlBodies(ReaderContext *context);

}  // namespace eml

#endif  // EMLREADER_RENDER_RENDER_H
