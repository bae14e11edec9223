// convert.cpp - the text conversion driver behind the get-text slots, and
// the search for the body span of a MIME message.
//
// How a rendering is produced:
//  - The token format is owned by token_writer.cpp; every write checks the
//    room before outEnd (the caller's buffer end), so no call ever writes
//    past the caller's buffer, whatever its size (at least 54 bytes, the
//    largest fixed-size token).
//  - The first call of a rendering writes the prologue, the whole header
//    block and the body's charset switch into the reader's staging area,
//    which grows as needed: the header block is rendered whole, encoded
//    words included, whatever the caller's buffer size. The staged tokens
//    are then handed out in whole tokens, over as many calls as they need
//    (a text token that does not fit is split into several), before the
//    body starts. The percentage stays 0 until then.
//  - The body is emitted straight into the caller's buffer. The emitter
//    stops at outLimit (90% of the buffer) or when the room runs out; a
//    run longer than the room is written as several text tokens, and the
//    next call goes on from the cursor.
//  So each call returns a whole number of tokens, and the concatenation of
//  all calls, with adjacent text tokens merged, is the same for every
//  buffer size.
#include <cstring>

#include "frame/slots.h"
#include "render/render.h"
#include "render/render_internal.h"
#include "render/token_writer.h"
#include "structure/header_rules.h"
#include "structure/structure.h"

namespace eml {

namespace {

constexpr int32_t kComplete = 100;
constexpr uint32_t kUnbounded = 0xffffffffu;

void clearOutput(ReaderContext *c) {
    c->outPos = nullptr;
    c->outStart = nullptr;
    c->outEnd = nullptr;
    c->outLimit = 0;
}

int32_t percentOf(int32_t done, int32_t total) {
    if (total <= 0) return kComplete;
    int64_t value = static_cast<int64_t>(done) * 100 / total;
    if (value < 0) return 0;
    return value > kComplete ? kComplete : static_cast<int32_t>(value);
}

bool seekTo(ReaderContext *c, int32_t offset) {
    return c->stream && c->stream->seek && c->stream->seek(c->stream, offset, 0) != 0;
}

// The body span, with the first-attachment rule: the body is rendered only
// when it lies wholly before the first attachment's content.
void findBodySpan(ReaderContext *c, int32_t *start, int32_t *end) {
    if (c->sectionCount == 0) {
        // From the empty line that ends the header block.
        *start = c->bufferOffset;
        *end = c->fileSize;
        return;
    }
    locateBody(c, start, end);
    if (c->partCount > 0 && c->parts) {
        int32_t first = c->parts[0].start;
        if (*start >= first || *end > first) *end = *start;
    }
}

// The header fields as the structure scan left them: the message boundary
// (body location may have switched to an inner alternative boundary), and
// the content type and encoding later passes may have changed.
void restoreScanState(ReaderContext *c) {
    std::memcpy(c->delimiter, c->scan.delimiter, sizeof c->delimiter);
    c->delimiterLength = c->scan.delimiterLength;
    std::memcpy(c->contentType, c->scan.contentType, sizeof c->contentType);
    c->encoding = c->scan.encoding;
}

// Starts a rendering: stages the prologue, the header block and the body's
// charset, and sets the body up (stage Body, or HeaderOnly for an empty
// body). On failure the rendering ends again (endRendering).
int32_t startRendering(ReaderContext *c, uint8_t *buffer, uint32_t bufferSize) {
    const uint32_t callLimit = c->outLimit;
    restoreScanState(c);
    c->rawMode = 0;
    c->resumePending = 0;
    beginStaging(c);
    writePrologue(c, c->charsetId != EML_CHARSET_UNKNOWN ? c->charsetId : kDefaultCharset);

    c->outLimit = kUnbounded;
    int32_t status = scanHeaders(c, 0);
    int32_t spanStart = 0;
    int32_t spanEnd = 0;
    if (status == STATUS_OK) {
        // The tree view's body is its list of parts, each read at its turn.
        if (!c->tree) findBodySpan(c, &spanStart, &spanEnd);
        c->rawMode = 1;
        if (c->charsetId == EML_CHARSET_UNKNOWN) c->charsetId = kDefaultCharset;
        writeCharset(c, c->charsetId);
        if (c->renderStage == RenderStage::StagingFailed) status = STATUS_NO_MEMORY;
    }
    endStaging(c, buffer, bufferSize);
    c->outLimit = callLimit;
    if (status != STATUS_OK) {
        endRendering(c);
        return status;
    }

    resetPass(c);
    c->resumePending = 0;
    if (c->tree) {
        if (!startTreeBody(c)) c->renderStage = RenderStage::HeaderOnly;
        c->prologuePending = 0;
        return STATUS_OK;
    }
    c->bodyLength = spanEnd - spanStart;
    if (c->bodyLength <= 0) {
        c->renderStage = RenderStage::HeaderOnly;
        c->prologuePending = 0;
        return STATUS_OK;
    }
    if (!seekTo(c, spanStart)) {
        endRendering(c);
        return STATUS_FAILED;
    }
    c->cursor = c->buffer;
    if (c->contentType[0] == 0) header::setContentType(c, header::kTextPlain);
    c->prologuePending = 0;
    return STATUS_OK;
}

}  // namespace

// One step of the body: decode or read, then emit. Returns the status and
// updates *percent.
int32_t renderBodyStep(ReaderContext *c, int32_t *percent) {
    if (c->encoding == ENC_BASE64 || c->encoding == ENC_QUOTED_PRINTABLE) {
        int32_t status = renderDecodedBody(c, c->encoding == ENC_BASE64);
        *percent = percentOf(c->bufferOffset, c->bodyLength);
        return status;
    }
    if (c->resumePending) {
        c->resumePending = 0;
        emitBodyText(c, 0, nullptr);
        *percent = percentOf(c->bufferOffset, c->bodyLength);
        return STATUS_OK;
    }
    int32_t wanted = c->bodyLength - c->bytesRead;
    if (wanted > kBlockSize) wanted = kBlockSize;
    uint8_t *text = readTextBlock(c, wanted);
    if (!text) {
        *percent = kComplete;
        return STATUS_OK;
    }
    // The LF of a CR LF split between two blocks counts as rendered.
    c->bufferOffset += static_cast<int32_t>(text - c->buffer);
    c->cursor = text;
    emitBodyText(c, 0, nullptr);
    *percent = percentOf(c->bufferOffset, c->bodyLength);
    return STATUS_OK;
}

int32_t convertText(ReaderContext *context, uint8_t *buffer, uint32_t *outLength, int32_t *percent,
                    uint32_t bufferSize) {
    ReaderContext *c = context;
    c->outLimit = static_cast<uint32_t>(static_cast<uint64_t>(bufferSize) * 9 / 10);
    c->outStart = buffer;
    c->outPos = buffer;
    c->outEnd = buffer + bufferSize;
    c->outputFull = 0;
    int32_t progress = *percent;

    if (c->prologuePending) {
        int32_t status = startRendering(c, buffer, bufferSize);
        if (status != STATUS_OK) {
            clearOutput(c);
            return status;
        }
        progress = 0;
    }
    if (c->staging.read < c->staging.length) {
        progress = 0;
        if (!drainStaged(c)) {
            // The header block goes on in the next call.
            c->outputFull = 1;
            *outLength = static_cast<uint32_t>(c->outPos - c->outStart);
            *percent = 0;
            c->outEnd = nullptr;
            return STATUS_OK;
        }
    }
    if (c->renderStage == RenderStage::HeaderOnly) {
        // Nothing to render after the header block; a further call renders
        // the message again.
        *outLength = static_cast<uint32_t>(c->outPos - c->outStart);
        *percent = kComplete;
        endRendering(c);
        return STATUS_OK;
    }

    if (c->renderStage == RenderStage::Complete) {
        // The body was rendered to its end: nothing more comes until a
        // restart. The reading state may since belong to another pass.
        *outLength = 0;
        *percent = kComplete;
        clearOutput(c);
        return STATUS_OK;
    }

    int32_t status = STATUS_OK;
    while (!c->outputFull && progress < kComplete) {
        status = c->tree ? treeBodyStep(c, &progress) : renderBodyStep(c, &progress);
        if (status != STATUS_OK) break;
    }
    *outLength = static_cast<uint32_t>(c->outPos - c->outStart);
    *percent = progress;
    if (progress >= kComplete) c->renderStage = RenderStage::Complete;
    if (progress >= kComplete || status != STATUS_OK) {
        clearOutput(c);
    } else {
        c->outEnd = nullptr;
    }
    return status;
}

void endRendering(ReaderContext *context) {
    context->prologuePending = 1;
    context->resumePending = 0;
    context->outputFull = 0;
    context->renderStage = RenderStage::Idle;
    context->staging.length = 0;
    context->staging.read = 0;
    clearOutput(context);
}

void abandonRendering(ReaderContext *context) {
    if (context->prologuePending || context->renderStage == RenderStage::Complete) return;
    endRendering(context);
}

ReaderLoan borrowReader(ReaderContext *context, int32_t rawMode) {
    abandonRendering(context);
    const ReaderLoan loan{context->rawMode, context->resumePending, context->outputFull, context->outStart,
                          context->outPos,  context->outEnd,        context->outLimit};
    context->rawMode = rawMode;
    context->resumePending = 0;
    context->outputFull = 0;
    return loan;
}

void giveBackReader(ReaderContext *context, const ReaderLoan &loan) {
    context->rawMode = loan.rawMode;
    context->resumePending = loan.resumePending;
    context->outputFull = loan.outputFull;
    context->outStart = loan.outStart;
    context->outPos = loan.outPos;
    context->outEnd = loan.outEnd;
    context->outLimit = loan.outLimit;
}

int32_t EML_CALL emlGetText(ReaderContext *context, uint8_t *buffer, uint32_t *outLength, int32_t *percent,
                            uint32_t bufferSize) {
    if (!context) return STATUS_FAILED;
    if (bufferSize < EML_MIN_TEXT_BUFFER) return STATUS_BAD_ARGUMENT;
    if (!buffer || !outLength || !percent) return STATUS_FAILED;
    return convertText(context, buffer, outLength, percent, bufferSize);
}

}  // namespace eml
