// codec.h - the shape every transfer-encoding decoder of the reader takes.
// A decoder is a step function over (state, input, length, output, room):
// it decodes as much of the input as the room takes, carries a partial
// group or escape across calls in its state, and says how much it took and
// gave. Extraction, the body decoders and the encoded-word decoder feed it
// whatever stretch of the message they hold; where the stretch ends never
// changes the bytes that come out. A finish call says what the end of the
// data means (an unfinished group or escape), and dataEnded(state) whether
// the data ended before the input did (nothing more needs reading).
//
// Each decoder has a header and a source file of its own, named after its
// transfer encoding: base64.*, quoted_printable.*.
#ifndef EMLREADER_CODEC_CODEC_H
#define EMLREADER_CODEC_CODEC_H

#include <cstddef>
#include <cstdint>

namespace eml {

struct DecodeStep {
    size_t consumed;  // input bytes taken
    size_t produced;  // bytes written at out
};

// The most bytes a decoder's finish call writes for the end of the data.
constexpr size_t kDecodeEndBytes = 2;

// A decoder with its step and finish calls, for callers that drive every
// decoder the same way.
template <class State>
struct Decoder {
    State state;
    DecodeStep (*step)(State *state, const uint8_t *in, size_t length, uint8_t *out, size_t room);
    size_t (*finish)(State *state, uint8_t *out, size_t room);
};

}  // namespace eml

#endif  // EMLREADER_CODEC_CODEC_H
