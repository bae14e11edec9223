// context.h - the reader context: everything the plug-in knows about one
// opened message, plus the small helpers every subsystem uses to reach the
// host's memory. One ReaderContext is created by open and passed first to
// every internal operation; nothing in the plug-in is global.
#ifndef EMLREADER_FRAME_CONTEXT_H
#define EMLREADER_FRAME_CONTEXT_H

#include <cstddef>
#include <cstdint>

#include "emlreader.h"

namespace eml {

constexpr int32_t kBlockSize = 4096;
constexpr int32_t kContentTypeSize = 64;
constexpr int32_t kCharsetNameSize = 64;
constexpr int32_t kNameSize = 260;
constexpr int32_t kDelimiterSize = 128;
constexpr int32_t kDefaultCharset = EML_CHARSET_DEFAULT;

// Transfer encoding of a header block; the numbers are stored in PartEntry.
enum TransferEncoding : int32_t {
    ENC_NONE = 0,
    ENC_7BIT = 1,
    ENC_8BIT = 2,
    ENC_BASE64 = 4,
    ENC_QUOTED_PRINTABLE = 5,
};

// One attachment, in file order.
struct PartEntry {
    int32_t start;   // stream offset of the first content byte
    int32_t length;  // -1 until worked out from the section table
    int32_t encoding;
    char contentType[kContentTypeSize];
    char name[kNameSize];
    int32_t sectionIndex;  // section whose end bounds the content
};

struct TreeState;  // structure/tree.h

// One delimiter-separated section, in file order.
struct SectionEntry {
    int32_t start;  // offset of the delimiter occurrence that opens it
    int32_t end;    // exclusive end, -1 until set
};

// Where a rendering stands. Whether the next get-text call starts a new
// one is prologuePending's to say; the stage says what the calls of the
// rendering under way do.
enum class RenderStage : int32_t {
    Idle,           // no rendering under way
    Staging,        // the prologue and the header block are written into the staging area
    StagingFailed,  // ... which could not grow: the start fails
    Body,           // the staged tokens, then the body, go out over the calls
    HeaderOnly,     // the staged tokens go out and nothing follows (the body is empty)
    Complete,       // the body has been rendered to its end: nothing more until a restart
};

// The reader-owned area the prologue and the header block are rendered
// into whole, and handed out from in whole tokens over as many get-text
// calls as they need. It grows while the stage is Staging; freed at close.
struct StagingArea {
    uint8_t *data;
    int32_t capacity;
    int32_t length;  // bytes of tokens staged
    int32_t read;    // bytes of them already handed out
};

// The header facts the structure scan left: the message boundary, and the
// content type and encoding of the header block parsed last. Every
// rendering starts from them, so a second rendering equals the first
// whatever later passes (an inner alternative boundary, metadata, the
// previous rendering's body part) left in the live fields.
struct ScanSnapshot {
    char delimiter[kDelimiterSize];
    int32_t delimiterLength;
    char contentType[kContentTypeSize];
    int32_t encoding;
};

}  // namespace eml

// The fields of the context, in their documented order.
struct ReaderContext {
    HostServices *host;
    HostStream *stream;
    uint32_t openFlags;
    ExRequest *exRequest;
    int32_t suppressHeaders;
    MetadataList *metaList;
    int32_t bytesRead;
    int32_t bufferOffset;
    int32_t fileSize;
    int32_t bodyLength;
    int32_t bodySection;
    int32_t prologuePending;
    int32_t rawMode;
    int32_t outputFull;
    int32_t resumePending;
    uint8_t buffer[eml::kBlockSize + 1];
    uint8_t *bufferEnd;
    uint8_t *cursor;
    int32_t carryLength;
    uint8_t carry[eml::kBlockSize + 1];
    uint8_t *decoded;
    int32_t decodedCapacity;
    uint8_t *outPos;
    uint8_t *outStart;
    uint32_t outLimit;
    eml::PartEntry *parts;
    int32_t partCount;
    int32_t partCapacity;
    char delimiter[eml::kDelimiterSize];
    int32_t delimiterLength;
    eml::SectionEntry *sections;
    int32_t sectionCount;
    int32_t sectionCapacity;
    int32_t encoding;
    char contentType[eml::kContentTypeSize];
    int32_t charsetSeen;
    char charsetName[eml::kCharsetNameSize];
    int32_t charsetId;
    uint8_t eol[2];
    int32_t eolLength;

    // ---- State beyond the documented fields (rendering carry-over etc.) ----
    // Subsystems append what they need here, never above.

    // Hard end of the token output area (the caller's buffer end, or the
    // end of the name pass's temporary buffer): no token byte is ever
    // written at or beyond it. Null when no output is in progress.
    uint8_t *outEnd;

    // Where the rendering under way stands, its staged prologue and header
    // block, and the header facts every rendering starts from.
    eml::RenderStage renderStage;
    eml::StagingArea staging;
    eml::ScanSnapshot scan;

    // The tree view (OPEN_MIME_TREE): its records, items and rendering
    // state, from the host's memory at open; null in the flat view.
    eml::TreeState *tree;

    // The last two bytes before the current block in a line-mode pass (0
    // where there are none), kept by readNextLineBlock: the line end before
    // a delimiter at the start of a block is still known.
    uint8_t blockTail[2];
};

namespace eml {

// The reader's own memory: the interface embedded in the services object.
inline void *allocOwn(ReaderContext *context, size_t size) {
    HostMemory *memory = &context->host->memory;
    return memory->alloc ? memory->alloc(memory, size) : nullptr;
}
inline void freeOwn(ReaderContext *context, void *block) {
    HostMemory *memory = &context->host->memory;
    if (block && memory->free) memory->free(memory, block);
}
inline void *reallocOwn(ReaderContext *context, void *block, size_t size) {
    HostMemory *memory = &context->host->memory;
    return memory->realloc ? memory->realloc(memory, block, size) : nullptr;
}

// Memory handed back to the host: from the caller's request.
inline void *allocForHost(HostMemory *memory, size_t size) {
    return memory && memory->alloc ? memory->alloc(memory, size) : nullptr;
}

// Stream offset of a position inside the current block.
inline int32_t offsetOf(const ReaderContext *context, const uint8_t *position) {
    return context->bufferOffset + static_cast<int32_t>(position - context->buffer);
}

// Starts a new pass of the block reader after the caller sought the
// stream: nothing held back or read yet, and an empty block at offset 0.
inline void resetPass(ReaderContext *context) {
    context->carryLength = 0;
    context->bytesRead = 0;
    context->bufferOffset = 0;
    context->buffer[0] = 0;
    context->bufferEnd = context->buffer;
    context->blockTail[0] = 0;
    context->blockTail[1] = 0;
}

}  // namespace eml

#endif  // EMLREADER_FRAME_CONTEXT_H
