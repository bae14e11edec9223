// slots.cpp - the thin slots of the frame: the attachment count, the
// charset query, and the item-number mapping and options of the Ex
// extraction and get-text slots, which then hand over to the legacy slots.
#include "frame/slots.h"
#include "frame/context.h"
#include "render/render.h"
#include "structure/tree.h"

namespace eml {

int32_t EML_CALL emlGetSubfileCount(ReaderContext *context) {
    if (!context) return -1;
    return context->tree ? context->tree->itemCount : context->partCount;
}

// A charset name the table does not know (0) is reported, and from then
// on kept, as the default.
int32_t EML_CALL emlGetCharset(ReaderContext *context, int32_t *out) {
    if (out) *out = 0;
    if (!context) return kDefaultCharset;
    if (context->charsetId == EML_CHARSET_UNKNOWN) context->charsetId = kDefaultCharset;
    return context->charsetId;
}

int32_t EML_CALL emlExtractItem(ReaderContext *context, int32_t item, HostStream *output, void *, void *,
                                uint32_t) {
    if (!context) return STATUS_BAD_ARGUMENT;
    if (context->openFlags & OPEN_ROOT_ITEM) {
        if (item == 0) return STATUS_OK;
        if (item < 0) return STATUS_BAD_ARGUMENT;  // before the shift can overflow
        item -= 1;
    }
    if (item < 1) return STATUS_BAD_ARGUMENT;
    if (!output) return STATUS_BAD_ARGUMENT;
    return emlExtractSubfile(context, item - 1, output);
}

int32_t EML_CALL emlGetTextEx(ReaderContext *context, int32_t item, uint8_t *buffer, uint32_t *outLength,
                              int32_t *percent, uint32_t bufferSize, uint32_t options) {
    if (!context) return STATUS_BAD_ARGUMENT;
    if (bufferSize < EML_MIN_TEXT_BUFFER) return STATUS_BAD_ARGUMENT;
    if (context->openFlags & OPEN_ROOT_ITEM) {
        if (item == 0) return STATUS_OK;
        if (item < 0) return STATUS_BAD_ARGUMENT;  // before the shift can overflow
        item -= 1;
    }
    if (item != 0) return STATUS_BAD_ARGUMENT;
    if (!buffer || !outLength || !percent) return STATUS_BAD_ARGUMENT;
    if (options & OPT_RESTART) {
        endRendering(context);
        *percent = 0;
    }
    context->suppressHeaders = (options & OPT_NO_HEADERS) ? 1 : 0;
    return emlGetText(context, buffer, outLength, percent, bufferSize);
}

}  // namespace eml
