// uuencode.h - the x-uuencode transfer decoding (also named uuencode, uue
// and x-uue), giving the bytes Python's email package gives for such a part
// with get_payload(decode=True):
//   - lines end at LF, CR LF or CR; lines before the first one that is
//     "begin " followed by an octal mode (as Python's int(mode, 8) reads it:
//     blanks, a sign, "0o", underscores between digits) and a space or the
//     line's end are passed over;
//   - each later line gives (first byte - 32) & 63 bytes, from the
//     characters after it, 6 bits each (" " to "`", "`" being 0), read as
//     zeros where the line is short; characters past those needed are
//     ignored (Python's workaround for encoders that pad with garbage);
//   - a line that is "end" between spaces, tabs and form feeds ends the
//     data; so does the end of the input;
//   - Python returns the payload undecoded when there is no begin line,
//     when a line after it is empty, or when a character it needs is not
//     one of " " to "`". The decoder then stops writing and reports why.
//
// Bytes already written cannot be taken back, so a reader that wants
// Python's bytes in every case decodes a part twice: once with a null
// output (nothing is written, every decoded byte is counted) to learn the
// outcome, then, when it is Decoded, for real; otherwise it copies the
// part as it stands. A reader that decodes in one pass writes the lines
// decoded before the failure and nothing after it.
//
// The state is fixed in size and holds no raw line: a line is looked at one
// byte at a time as it comes, whatever its length and wherever the input
// is cut, and only the bytes one line decodes to (at most 63) are kept
// until the line is known not to be the "end" line.
#ifndef EMLREADER_CODEC_UUENCODE_H
#define EMLREADER_CODEC_UUENCODE_H

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"

namespace eml {

enum class UuencodeOutcome : uint8_t {
    Decoded,       // the data decodes as Python decodes it
    NoBeginLine,   // known at finish only
    EmptyLine,     // an empty line after the begin line, before "end"
    BadCharacter,  // a character a line needs is outside " " to "`"
};

struct UuencodeState {
    uint8_t phase;       // seeking the begin line, in the data, past "end", failed
    uint8_t outcome;     // UuencodeOutcome
    uint8_t finished;    // finishUuencode has taken the last line
    uint8_t afterCr;     // the last byte was a CR: an LF now ends no line
    uint8_t lineBegun;   // the current line has a byte
    uint8_t beginMatch;  // begin line: bytes of "begin " matched, then where the mode stands
    uint8_t modeState;   // begin line: the mode read so far
    uint8_t endMatch;    // data line: how far it reads as the "end" line
    uint8_t bad;         // data line: a character it needs is illegal
    uint8_t wanted;      // data line: the bytes it gives
    uint8_t count;       // data line: the bytes decoded so far
    uint8_t bits;        // data line: bits held in acc
    uint32_t acc;
    uint8_t pending;  // bytes of line waiting to be written
    uint8_t flushed;  // of which this many are written
    uint8_t line[63];
};

// Makes state ready for a new part.
void startUuencode(UuencodeState *state);

// Decodes [in, in + length) into out, at most room bytes. Returns the input
// taken and the bytes written; input is left only when the room is full.
// With a null out, room is ignored and decoded bytes are counted, not
// written. After a failure the rest of the input is taken and nothing is
// written.
DecodeStep decodeUuencodeStep(UuencodeState *state, const uint8_t *in, size_t length, uint8_t *out, size_t room);

struct UuencodeEnd {
    size_t produced;  // bytes written at out
    bool complete;    // false: the room was full, call again
};

// The end of the input: takes a last line that has no line end, and writes
// what is left.
UuencodeEnd finishUuencode(UuencodeState *state, uint8_t *out, size_t room);

// Why decoding stopped, or Decoded. A failure shows as soon as it is met;
// NoBeginLine only after finishUuencode.
UuencodeOutcome uuencodeOutcome(const UuencodeState *state);

}  // namespace eml

#endif  // EMLREADER_CODEC_UUENCODE_H
