// decode_value_stub.cpp - TEMPORARY placeholder for the header value
// decoder, kept only until the rendering subsystem's real one is merged;
// delete this file then. It is weak, so the real definition wins if both
// are present. Render mode writes the value's first line as it stands (no
// encoded words, no folding) as one TOK_TEXT and a TOK_PARA_END, never at
// or past outEnd; metadata mode does nothing.
#include <algorithm>
#include <cstring>

#include "render/render.h"

namespace eml {

namespace {

void store32(uint8_t *p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

__attribute__((weak)) int32_t decodeHeaderValue(ReaderContext *context, uint8_t **position, int32_t metadataMode,
                                                int32_t) {
    if (!context || !position || !*position) return STATUS_OK;
    uint8_t *start = *position;
    uint8_t *p = start;
    while (p < context->bufferEnd && *p != '\r' && *p != '\n') ++p;
    *position = p;
    if (metadataMode || !context->outPos || !context->outEnd) return STATUS_OK;
    size_t room = static_cast<size_t>(context->outEnd - context->outPos);
    size_t length = static_cast<size_t>(p - start);
    if (length > 0 && room > 9 + 5) {
        length = std::min(length, room - 9 - 5);
        uint8_t *token = context->outPos;
        token[0] = TOK_TEXT;
        store32(token + 1, static_cast<uint32_t>(9 + length));
        store32(token + 5, static_cast<uint32_t>(length));
        std::memcpy(token + 9, start, length);
        context->outPos += 9 + length;
        room -= 9 + length;
    }
    if (room >= 5) {
        context->outPos[0] = TOK_PARA_END;
        store32(context->outPos + 1, 5);
        context->outPos += 5;
    }
    return STATUS_OK;
}

}  // namespace eml
