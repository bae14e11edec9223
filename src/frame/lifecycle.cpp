// lifecycle.cpp - open and close. Open allocates the context from the
// host, opens and rewinds the input stream and runs the structure scan;
// close releases the tables, the decoded body, the staged rendering and
// the context, and closes the input stream. A failed open is cleaned up by
// the same close steps.
#include <cstring>

#include "frame/slots.h"
#include "render/render.h"
#include "structure/structure.h"
#include "structure/tree.h"

namespace eml {

namespace {

void failOpen(ReaderContext *context, HostServices *host, int32_t status, int32_t *statusOut, bool toLastError) {
    if (toLastError) host->lastError = status;
    *statusOut = status;
    emlClose(context);
}

}  // namespace

ReaderContext *EML_CALL emlOpenEx(HostStream *stream, HostServices *host, uint32_t flags, void *, void *,
                                  int32_t *status) {
    int32_t ignored = 0;
    int32_t *statusOut = status ? status : &ignored;
    if (!host) {
        *statusOut = STATUS_NO_MEMORY;
        return nullptr;
    }
    auto *context = static_cast<ReaderContext *>(
        host->memory.alloc ? host->memory.alloc(&host->memory, sizeof(ReaderContext)) : nullptr);
    if (!context) {
        host->lastError = STATUS_NO_MEMORY;
        *statusOut = STATUS_NO_MEMORY;
        return nullptr;
    }
    std::memset(context, 0, sizeof(ReaderContext));
    context->host = host;
    context->stream = stream;
    context->openFlags = flags;

    if (!stream || !stream->open || !stream->seek || !stream->read || !stream->open(stream) ||
        !stream->seek(stream, 0, 0)) {
        failOpen(context, host, STATUS_STREAM_ERROR, statusOut, true);
        return nullptr;
    }
    context->charsetId = kDefaultCharset;
    const bool tree = (flags & OPEN_MIME_TREE) != 0;
    if (!(tree ? scanTree(context) : scanStructure(context))) {
        failOpen(context, host, STATUS_OPEN_FAILED, statusOut, false);
        return nullptr;
    }
    if (tree) prescanHtmlBodies(context);
    context->prologuePending = 1;
    return context;
}

ReaderContext *EML_CALL emlOpen(HostStream *stream, HostServices *host, uint32_t flags) {
    int32_t status = 0;
    return emlOpenEx(stream, host, flags, nullptr, nullptr, &status);
}

void EML_CALL emlClose(ReaderContext *context) {
    if (!context || !context->host) return;
    releaseTree(context);
    freeOwn(context, context->parts);
    freeOwn(context, context->sections);
    freeOwn(context, context->decoded);
    freeOwn(context, context->staging.data);
    if (context->stream && context->stream->close) context->stream->close(context->stream);
    freeOwn(context, context);
}

}  // namespace eml
