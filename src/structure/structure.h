// structure.h - the message structure subsystem: the block reader, the
// part header parser, the structure scan run once at open, and the charset
// name table.
#ifndef EMLREADER_STRUCTURE_STRUCTURE_H
#define EMLREADER_STRUCTURE_STRUCTURE_H

#include <cstdint>
#include <cstring>

#include "frame/context.h"

namespace eml {

// block_reader.cpp: the only way any subsystem reads the message.
int32_t readBlock(ReaderContext *context, int32_t wanted);
int32_t readByte(ReaderContext *context, int32_t limit);

// The next block of a pass that renders text as it lies, read as readBlock
// reads it (raw mode delivers it as read). Returns where its text starts,
// or null when nothing was read: past an LF that begins the block when the
// block before it in the pass ended with CR, for that CR LF is one line
// end, which the CR already gave.
uint8_t *readTextBlock(ReaderContext *context, int32_t wanted);

// ---- Crossing block ends, for the passes that read on in line mode -------

// readNextLineBlock's limit when the pass is not bounded.
constexpr int32_t kNoLimit = -1;
// What readNextLineBlock returns for a block that would take the offsets
// of the message to 2 GiB or beyond (the block is then empty).
constexpr int32_t kBlockRefused = -1;

// Sets the message's line terminator from its first line end: the byte
// found there (CR or LF) and the byte after it (0 where there is none). CR
// followed by LF gives CR LF; a CR followed by anything else, CR alone.
void takeTerminator(ReaderContext *context, uint8_t found, uint8_t next);

// Moves the pass on to the next block, read in line mode whatever rawMode
// says: the length of the current block (none before the first) is added
// to bufferOffset. Returns the new block's length. At the end of the data
// it returns 0 and leaves an empty block, bufferOffset then being where the
// data ended. With a limit, a pass whose bufferOffset would reach it (the
// end of a bounded section) reads nothing: 0 is returned and the block and
// bufferOffset stay as they were.
int32_t readNextLineBlock(ReaderContext *context, int32_t limit);

// The length of the line end that belongs to the delimiter occurrence at
// position: the one just before it (2 for CR LF, 1 for LF or CR alone),
// wherever the block began; a delimiter that no line end precedes (one
// found inside a line) takes the message's, eolLength. A part and the body
// span end there.
int32_t delimiterLineEnd(const ReaderContext *context, const uint8_t *position);

// The line after a line end that closes the block, and the next line from
// a line that the block's end cuts: the out-of-line halves of the two
// helpers below.
uint8_t *startLineInNextBlock(ReaderContext *context, bool splitLineEnd);
uint8_t *advanceLineAcrossBlocks(ReaderContext *context, uint8_t *p);

// The start of the line after the line end at lineEnd: eolLength bytes on,
// in the next block when they close the current one (a CR LF split between
// two blocks is one line end, even when its LF is the whole next block).
// bufferEnd, in an empty block, when no block follows. *newBlock says
// whether a further block was read (or tried).
inline uint8_t *stepOverLineEnd(ReaderContext *context, uint8_t *lineEnd, bool *newBlock) {
    uint8_t *p = lineEnd + context->eolLength;
    *newBlock = p >= context->bufferEnd;
    return *newBlock ? startLineInNextBlock(context, p > context->bufferEnd) : p;
}

// The start of the next line from p inside a line. A line that the block's
// end cuts (a line longer than a block) is one line: its rest in the next
// block is passed over. bufferEnd when there is no further line.
inline uint8_t *advanceLine(ReaderContext *context, uint8_t *p) {
    if (p < context->bufferEnd) {
        const void *found = std::memchr(p, context->eol[0], static_cast<size_t>(context->bufferEnd - p));
        uint8_t *next = found ? static_cast<uint8_t *>(const_cast<void *>(found)) + context->eolLength : nullptr;
        if (next && next < context->bufferEnd) return next;
    }
    return advanceLineAcrossBlocks(context, p);
}

// part_header.cpp
int32_t parsePartHeader(ReaderContext *context, uint8_t **position, int32_t record);
bool growPartTable(ReaderContext *context);

// How a pass lets a header block or a delimiter line run on past the end
// of the current block: next() moves the pass to the following block
// (readNextLineBlock and the pass's own bookkeeping) and returns its
// length, or 0 when there is nothing more to read.
struct BlockSupply {
    int32_t (*next)(ReaderContext *context, void *state);
    void *state;
};

// Steps over "--" and line-end pairs after a delimiter occurrence at
// *position, in any order and number, on into the blocks supply gives
// while the pairs run to a block's end. True when *position is then known
// to be the start of a line: a one-byte line end that closed a block was
// stepped over.
bool stepPastDelimiter(ReaderContext *context, uint8_t **position, const BlockSupply *supply);

// parsePartHeader that continues a header block into the following blocks
// through supply (null: stop at bufferEnd, as parsePartHeader does). With
// atLineStart set, *position is known to be the start of a line (the line
// end before it was consumed in an earlier block), so an empty line there
// ends the header block at once.
int32_t parseHeaderAcrossBlocks(ReaderContext *context, uint8_t **position, int32_t record,
                                const BlockSupply *supply, bool atLineStart);

// Capacity after growing a full table: doubled, five records at first;
// 0 when it would no longer fit an int32_t record count.
constexpr int32_t grownCapacity(int32_t capacity) {
    if (capacity < 5) return 5;
    return capacity > INT32_MAX / 2 ? 0 : capacity * 2;
}

// scan.cpp
int32_t scanStructure(ReaderContext *context);

// charset.cpp: the host's charset number for a MIME charset name, 0 if unknown.
int32_t charsetFromName(const char *name, int32_t length);

}  // namespace eml

#endif  // EMLREADER_STRUCTURE_STRUCTURE_H
