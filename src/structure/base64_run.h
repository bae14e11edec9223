// base64_run.h - fast decoding of the plain stretches of base64 text: runs
// of whole four-character groups of the alphabet, as base64 lines hold
// them. Extraction and the body decoder hand such runs to it and keep
// their own byte-by-byte rules for everything else (line ends, padding,
// stray bytes, groups split by a line end).
#ifndef EMLREADER_STRUCTURE_BASE64_RUN_H
#define EMLREADER_STRUCTURE_BASE64_RUN_H

#include <cstddef>
#include <cstdint>

namespace eml {

// Decodes the whole groups of four alphabet characters at the start of
// [in, in + length), stopping before the first group that is cut by the
// end or holds any other byte ("=" and line ends included). Returns the
// input bytes consumed, a multiple of 4, and writes exactly consumed / 4 * 3
// bytes at out. Uses AVX2 where the processor has it.
size_t decodeBase64Run(const uint8_t *in, size_t length, uint8_t *out);

// The same with the portable table decoder alone: the reference for the
// vector path.
size_t decodeBase64RunPortable(const uint8_t *in, size_t length, uint8_t *out);

// Removes every CR byte from [bytes, bytes + count) in place; returns the
// new count.
size_t removeCarriageReturns(uint8_t *bytes, size_t count);

}  // namespace eml

#endif  // EMLREADER_STRUCTURE_BASE64_RUN_H
