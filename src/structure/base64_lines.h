// base64_lines.h - fast decoding of the plain stretches of base64 text as
// mail carries it: whole four-character groups of the alphabet in lines
// ended by CR LF. Extraction and the body decoder hand such stretches to it
// and keep their own byte-by-byte rules for everything else (padding, stray
// bytes, groups split by a line end, the end of a block).
#ifndef EMLREADER_STRUCTURE_BASE64_LINES_H
#define EMLREADER_STRUCTURE_BASE64_LINES_H

#include <cstddef>
#include <cstdint>

namespace eml {

struct Base64Progress {
    size_t consumed;  // input bytes taken
    size_t produced;  // bytes written at out
};

// Decodes [in, in + length): passes over CR and LF bytes where a group
// would start, and decodes whole groups of four alphabet characters into
// out, three bytes each. Stops at the end of the input, before a group
// that is cut by the end or holds any other byte ("=" and "-" included),
// and before a group that would not fit in the room left of room bytes.
// Never reads at or past in + length and writes only the bytes it
// produces, each after the input bytes it comes from were read, so the
// input may lie in the same buffer at or after out. Uses AVX2 where the
// processor has it.
Base64Progress decodeBase64Lines(const uint8_t *in, size_t length, uint8_t *out, size_t room);

// The same, but the bytes of out past the ones produced, up to room, may
// be overwritten: for an output buffer of its own (not decoding in place).
Base64Progress decodeBase64LinesInRoom(const uint8_t *in, size_t length, uint8_t *out, size_t room);

// The same with the portable table decoder alone: the reference for the
// vector path.
Base64Progress decodeBase64LinesPortable(const uint8_t *in, size_t length, uint8_t *out, size_t room);

// Removes every CR byte from [bytes, bytes + count) in place; returns the
// new count.
size_t removeCarriageReturns(uint8_t *bytes, size_t count);

}  // namespace eml

#endif  // EMLREADER_STRUCTURE_BASE64_LINES_H
