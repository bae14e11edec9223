// carriage_returns.h - the one CR remover of the reader: decoded text
// reaches the emitter, and text attachments their file, with LF alone as
// the line end.
#ifndef EMLREADER_CODEC_CARRIAGE_RETURNS_H
#define EMLREADER_CODEC_CARRIAGE_RETURNS_H

#include <cstddef>
#include <cstdint>

namespace eml {

// Removes every CR byte from [bytes, bytes + count) in place and returns
// the new count; the bytes after it, inside count, are left undefined.
// SSE2 where the target has it; the byte loop is the reference.
size_t dropCarriageReturns(uint8_t *bytes, size_t count);
size_t dropCarriageReturnsPortable(uint8_t *bytes, size_t count);

}  // namespace eml

#endif  // EMLREADER_CODEC_CARRIAGE_RETURNS_H
