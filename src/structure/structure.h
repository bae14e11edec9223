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

// scan.cpp
int32_t scanStructure(ReaderContext *context);

// charset.cpp: the host's charset number for a MIME charset name, 0 if unknown.
int32_t charsetFromName(const char *name, int32_t length);

}  // namespace eml

#endif  // EMLREADER_STRUCTURE_STRUCTURE_H
