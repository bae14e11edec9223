// codec.h - the shape every transfer-encoding decoder of the reader takes.
// A decoder is a step function over (state, input, length, output, room):
// it decodes as much of the input as the room takes, carries a partial
// group or escape across calls in its state, and says how much it took and
// gave. Extraction, the body decoders and the encoded-word decoder feed it
// whatever stretch of the message they hold; where the stretch ends never
// changes the bytes that come out.
#ifndef EMLREADER_CODEC_CODEC_H
#define EMLREADER_CODEC_CODEC_H

#include <cstddef>

namespace eml {

struct DecodeStep {
    size_t consumed;  // input bytes taken
    size_t produced;  // bytes written at out
};

}  // namespace eml

#endif  // EMLREADER_CODEC_CODEC_H
