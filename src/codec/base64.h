// base64.h - the reader's base64 decoder, for attachments, bodies and
// encoded words alike. The step takes whatever stretch of the text its
// caller holds and carries an unfinished group to the next call.
//
// The rules, whatever the stretch:
//  - bytes outside the alphabet are passed over; "=" counts as a character
//    of the group it stands in;
//  - a "-" where a group would start ends the data (a boundary line);
//  - a group is decoded once its four characters are in: "=" in the first
//    or second place ends the data with nothing from the group, in the
//    third place gives one byte, in the fourth two, and the data ends;
//  - a group the data's end leaves unfinished gives nothing.
//
// Python's reading (asPython; get_payload(decode=True), for attachments in
// the tree view), where it differs:
//  - a "-" is a byte outside the alphabet like any other;
//  - "=" in the first or second place of a group is passed over; in the
//    third or fourth it ends the data once the "=" bytes since the last
//    character make the group whole (two after two characters, one after
//    three), giving the group's bytes so far; a character after a lone
//    "=" goes on with the group;
//  - a group the data's end leaves with two or three characters gives one
//    or two bytes. (With one character Python hands over the text itself,
//    line ends taken out; the reader gives the bytes decoded before it.)
#ifndef EMLREADER_CODEC_BASE64_H
#define EMLREADER_CODEC_BASE64_H

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"

namespace eml {

struct Base64State {
    uint32_t bits;  // the group's characters so far, the first in bits 18 to 23
    uint8_t taken;  // characters of the group taken (0 to 3)
    uint8_t padAt;  // place of the group's first "=", 4 while there is none
    bool ended;     // the data has ended: the rest gives nothing
    bool dropCr;    // decoded CR bytes are left out of the output
    bool asPython;  // Python's reading
    uint8_t pads;   // Python's reading: "=" bytes since the group's last character
};

// Makes state ready for a new stretch of data.
inline void startBase64(Base64State *state, bool dropCr, bool asPython = false) {
    *state = Base64State{0, 0, 4, false, dropCr, asPython, 0};
}

inline bool dataEnded(const Base64State &state) { return state.ended; }

// Decodes [in, in + length) into out. Stops at the end of the input, or
// before the character that completes a group whose bytes do not fit in
// room: consumed < length then means the room ran out, unless the data has
// ended (the whole input is then consumed). Bytes of out past the ones
// produced, up to room, may be overwritten; in and out must not overlap.
DecodeStep decodeBase64Step(Base64State *state, const uint8_t *in, size_t length, uint8_t *out, size_t room);

// The end of the data: an unfinished group gives nothing (in Python's
// reading, the bytes of two or three characters). Returns the bytes written
// at out, at most kDecodeEndBytes; the state has ended.
size_t finishBase64(Base64State *state, uint8_t *out, size_t room);

// A started base64 decoder.
inline Decoder<Base64State> base64Decoder(bool dropCr, bool asPython = false) {
    Decoder<Base64State> decoder{{}, decodeBase64Step, finishBase64};
    startBase64(&decoder.state, dropCr, asPython);
    return decoder;
}

// The vector path behind the step, and its portable reference: whole groups
// of four alphabet characters decoded three bytes each, CR and LF passed
// over where a group would start. They stop at the end of the input, before
// a group the end cuts or that holds any other byte, and before a group
// that would not fit in room; bytes of out past the ones produced may be
// overwritten, up to room.
DecodeStep decodeBase64Lines(const uint8_t *in, size_t length, uint8_t *out, size_t room);
DecodeStep decodeBase64LinesPortable(const uint8_t *in, size_t length, uint8_t *out, size_t room);

}  // namespace eml

#endif  // EMLREADER_CODEC_BASE64_H
