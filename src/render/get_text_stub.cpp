// get_text_stub.cpp - placeholder get-text slot until rendering lands:
// bad arguments answer as the slot's rules say, everything else fails.
#include "frame/slots.h"
#include "frame/context.h"

namespace eml {

int32_t EML_CALL emlGetText(ReaderContext *context, uint8_t *buffer, uint32_t *outLength, int32_t *percent,
                            uint32_t bufferSize) {
    if (!context) return STATUS_FAILED;
    if (bufferSize < EML_MIN_TEXT_BUFFER) return STATUS_BAD_ARGUMENT;
    if (!buffer || !outLength || !percent) return STATUS_FAILED;
    return STATUS_FAILED;
}

}  // namespace eml
