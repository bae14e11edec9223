// structure.h - the message structure subsystem: the block reader, the
// part header parser, the structure scan run once at open, and the charset
// name table.
#ifndef EMLREADER_STRUCTURE_STRUCTURE_H
#define EMLREADER_STRUCTURE_STRUCTURE_H

#include <cstdint>

#include "frame/context.h"

namespace eml {

// block_reader.cpp: the only way any subsystem reads the message.
int32_t readBlock(ReaderContext *context, int32_t wanted);
int32_t readByte(ReaderContext *context, int32_t limit);

// part_header.cpp
int32_t parsePartHeader(ReaderContext *context, uint8_t **position, int32_t record);
bool growPartTable(ReaderContext *context);

// How the structure scan lets a header block run on past the end of the
// current block: next() moves the pass to the following block (adding the
// consumed block's length to bufferOffset) and returns its length, or 0
// when the stream has nothing more (the current block is then empty).
struct BlockSupply {
    int32_t (*next)(ReaderContext *context, void *state);
    void *state;
};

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
