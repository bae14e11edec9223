// scan.cpp - the structure scan run once at open: reads the whole message
// in line-mode blocks, parses the top-level header and the header after
// every boundary delimiter, and builds the attachment table (through the
// part header parser) and the section table. The first qualifying section
// is the body section.
//
// The scan's result does not depend on where a block ends: a header block
// goes on into the next block, and a delimiter line that ends a block is
// followed into the next one before it counts as the closing delimiter.
#include <cstring>

#include "structure/header_rules.h"
#include "structure/structure.h"
#include "structure/text.h"

namespace eml {

namespace {

struct ScanState {
    bool ended;      // the stream has delivered its last block
    bool refused;    // the message is too large for 32-bit offsets
    bool bodyFound;  // the body section has been recorded
};

uint8_t *blockEnd(const ReaderContext *context) { return context->bufferEnd; }

// Moves the scan to the next block. Returns the new block's length, or 0
// at the end of the stream (the current block is then empty); nothing is
// read after that. A message of 2 GiB or more is refused here.
int32_t advanceBlock(ReaderContext *context, ScanState *state) {
    if (state->ended) return 0;
    const int32_t length = readNextLineBlock(context, kNoLimit);
    if (length > 0) return length;
    state->ended = true;
    state->refused = length == kBlockRefused;
    return 0;
}

int32_t supplyNext(ReaderContext *context, void *state) {
    return advanceBlock(context, static_cast<ScanState *>(state));
}

bool delimiterSet(const ReaderContext *context) {
    return context->delimiterLength != 0 && context->delimiter[0] != '\0';
}

bool growSectionTable(ReaderContext *context) {
    if (context->sectionCount < context->sectionCapacity) return true;
    int32_t capacity = grownCapacity(context->sectionCapacity);
    if (capacity == 0 || static_cast<size_t>(capacity) > SIZE_MAX / sizeof(SectionEntry)) return false;
    void *grown = reallocOwn(context, context->sections, static_cast<size_t>(capacity) * sizeof(SectionEntry));
    if (!grown) return false;  // the old table stays for close to free
    context->sections = static_cast<SectionEntry *>(grown);
    context->sectionCapacity = capacity;
    return true;
}

// Records the section opened by the delimiter occurrence at offset start,
// whose line end begins at offset lineEnd. Parts before the first
// attachment (alternatives, further text) merge into the body section; a
// later section ends at the line end before its successor's delimiter.
void recordSection(ReaderContext *context, ScanState *state, int32_t start, int32_t lineEnd) {
    SectionEntry *sections = context->sections;
    if (!state->bodyFound) {
        sections[context->sectionCount] = SectionEntry{start, -1};
        context->bodySection = context->sectionCount;
        context->sectionCount += 1;
        state->bodyFound = true;
    } else if (context->partCount == 0) {
        sections[context->sectionCount - 1].end = -1;
    } else {
        sections[context->sectionCount] = SectionEntry{start, -1};
        sections[context->sectionCount - 1].end = lineEnd;
        context->sectionCount += 1;
    }
}

// Follows the delimiter through the rest of the current block (and the
// blocks a part header or a block-ending delimiter line leads into).
// False when a part header is rejected or a table cannot grow.
bool scanDelimiters(ReaderContext *context, ScanState *state, const BlockSupply *supply, uint8_t *p) {
    const auto *needle = reinterpret_cast<const uint8_t *>(context->delimiter);
    for (;;) {
        if (!delimiterSet(context)) return true;
        const uint8_t *end = blockEnd(context);
        const uint8_t *searchEnd = text::findByte(p, end, 0);
        uint8_t *d = text::findBytes(p, searchEnd, needle, static_cast<size_t>(context->delimiterLength));
        if (!d) return true;
        const int32_t start = offsetOf(context, d);
        // Taken before the steps past the delimiter read on.
        const int32_t lineEnd = start - delimiterLineEnd(context, d);

        p = d + context->delimiterLength;
        const bool atLineStart = stepPastDelimiter(context, &p, supply);

        if (p >= blockEnd(context)) {
            // Nothing follows until the end of the stream: the closing delimiter.
            if (context->sectionCount > 0) {
                context->sections[context->sectionCount - 1].end = lineEnd;
            }
        } else {
            if (!parseHeaderAcrossBlocks(context, &p, 1, supply, atLineStart)) return false;
            if (!growSectionTable(context)) return false;
            // A multipart/mixed part, or a header when no content type was
            // ever seen, records no section.
            if (context->contentType[0] != '\0' &&
                !text::fieldStartsWith(context->contentType, header::kMultipartMixed)) {
                recordSection(context, state, start, lineEnd);
            }
        }
        if (p >= blockEnd(context) || *p == 0) return true;
    }
}

// Keeps what the scan leaves in the header fields for every rendering to
// start from.
void rememberScanState(ReaderContext *context) {
    ScanSnapshot &scan = context->scan;
    std::memcpy(scan.delimiter, context->delimiter, sizeof scan.delimiter);
    scan.delimiterLength = context->delimiterLength;
    std::memcpy(scan.contentType, context->contentType, sizeof scan.contentType);
    scan.encoding = context->encoding;
}

}  // namespace

int32_t scanStructure(ReaderContext *context) {
    ScanState state{};
    BlockSupply supply{supplyNext, &state};
    bool headerPending = true;
    bool accepted = true;

    for (int32_t length = advanceBlock(context, &state); length > 0; length = advanceBlock(context, &state)) {
        uint8_t *p = context->buffer;
        if (headerPending) {
            headerPending = false;
            if (!parseHeaderAcrossBlocks(context, &p, 1, &supply, false)) {
                accepted = false;
                break;
            }
        }
        if (!scanDelimiters(context, &state, &supply, p)) {
            accepted = false;
            break;
        }
    }
    if (state.refused) {
        context->host->lastError = STATUS_BAD_FORMAT;
        return 0;
    }
    if (!accepted) return 0;

    context->fileSize = context->bufferOffset;
    if (context->fileSize == 0) {
        context->host->lastError = STATUS_BAD_FORMAT;
        return 0;
    }
    if (context->sectionCount > 0 && context->sections[context->sectionCount - 1].end == -1) {
        context->sections[context->sectionCount - 1].end = context->fileSize;
    }
    if (context->partCount > 0 && context->sectionCount == 0) {
        context->host->lastError = STATUS_BAD_FORMAT;
        return 0;
    }
    rememberScanState(context);
    return 1;
}

}  // namespace eml
