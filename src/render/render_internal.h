// render_internal.h - what the rendering files share among themselves: the
// growable text of a metadata value, the body emitter and decoders, the
// conversion driver and small byte-classification helpers.
#ifndef EMLREADER_RENDER_RENDER_INTERNAL_H
#define EMLREADER_RENDER_RENDER_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "frame/context.h"
#include "structure/text.h"

namespace eml {

// The text of one metadata value while it is collected. It starts in the
// inline area and moves to reader-owned memory when it outgrows it, so a
// value of any length is kept whole; `failed` records a growth that the
// host's memory refused (the value is then not stored).
struct ValueText {
    uint8_t *data;
    int32_t length;
    int32_t capacity;
    bool onHeap;
    bool failed;
    uint8_t local[2048];
};

void initValueText(ValueText *text);
void appendValueText(ReaderContext *context, ValueText *text, const uint8_t *bytes, size_t count);
void releaseValueText(ReaderContext *context, ValueText *text);

// Renders the window cursor..bufferEnd: as tokens (stringMode 0, stopping
// at outLimit or when the output has no room, which sets outputFull and
// resumePending) or into `text` (string mode, line ends as one space).
// cursor moves past what was rendered, and bufferOffset with it.
void emitBodyText(ReaderContext *context, int32_t stringMode, ValueText *text);

// The same for the bytes [from, to) outside the window (an encoded word's
// decoded text); what does not fit is left out.
void emitText(ReaderContext *context, const uint8_t *from, const uint8_t *to, int32_t stringMode, ValueText *text);

// Decodes the body span (bodyLength bytes from the stream's position, in
// raw-mode blocks) into the decoded buffer, which then becomes the window,
// and emits it in token mode. A body decoded by an earlier call only
// continues its emission. STATUS_FAILED when the decoded buffer cannot be
// had, or cannot grow for quoted-printable text; STATUS_NO_MEMORY when it
// cannot grow for base64 text.
int32_t renderDecodedBody(ReaderContext *context, bool base64);

// A body part's content decoded one block at a time, for the text
// converters: memory stays one block whatever the part's size.
// startPartDecoding readies it for the span set up in the context
// (bodyLength bytes from the stream's position); decodePartBlock reads the
// next raw block of the span and returns its decoded bytes (*count of
// them): the block itself when the part is not encoded, else out, which
// has kPartDecodedRoom bytes. At the end of the span it gives what an
// unfinished group or escape gives, then *count 0.
constexpr size_t kPartDecodedRoom = kBlockSize + 2 * kDecodeEndBytes;
struct PartDecoding {
    int32_t encoding;
    bool ended;
    Base64State base64;
    QuotedPrintableState quotedPrintable;
};
void startPartDecoding(PartDecoding *decoding, int32_t encoding);
const uint8_t *decodePartBlock(ReaderContext *context, PartDecoding *decoding, uint8_t *out, size_t *count);

// Decodes the text of one encoded word (B: base64, else Q) into the
// decoded buffer and emits it in the caller's mode; a word whose decoding
// fails gives nothing.
void renderWordText(ReaderContext *context, const uint8_t *text, size_t length, bool base64, int32_t stringMode,
                    ValueText *value);

int32_t convertText(ReaderContext *context, uint8_t *buffer, uint32_t *outLength, int32_t *percent,
                    uint32_t bufferSize);
// One step of the body span set up in the context (bodyLength bytes from
// the stream's position, encoding): read or decode, then emit; *percent is
// the span's progress.
int32_t renderBodyStep(ReaderContext *context, int32_t *percent);

// tree_text.cpp: the tree view's body. startTreeBody readies the first of
// the chosen parts (false: there is none); treeBodyStep renders the next
// step of the parts, *percent the progress over all of them.
bool startTreeBody(ReaderContext *context);
int32_t treeBodyStep(ReaderContext *context, int32_t *percent);
void locateBody(ReaderContext *context, int32_t *spanStart, int32_t *spanEnd);

// ---- byte helpers: the structure subsystem's text helpers ---------------

using text::findLineEnd;
using text::isBlank;
using text::isLineByte;
using text::skipBlanks;

}  // namespace eml

#endif  // EMLREADER_RENDER_RENDER_INTERNAL_H
