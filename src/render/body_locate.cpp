// body_locate.cpp - finds the body span inside the body section of a MIME
// message: the content of the first part whose type is not multipart,
// looking inside a multipart/alternative part with its own boundary. It
// reads on across block ends like the structure scan, so the span never
// depends on where a block ends.
#include <cstring>

#include "render/render_internal.h"
#include "structure/structure.h"

namespace eml {

namespace {

struct Search {
    ReaderContext *context;
    int32_t sectionStart;
    int32_t sectionLength;
    int32_t *spanStart;
    int32_t *spanEnd;
    bool chosen;
    bool endFound;

    int32_t streamOffset(const uint8_t *position) const {
        return sectionStart + context->bufferOffset + static_cast<int32_t>(position - context->buffer);
    }
};

bool isChoosable(const ReaderContext *c) {
    return c->contentType[0] != 0 &&
           !prefixAt(reinterpret_cast<const uint8_t *>(c->contentType),
                     reinterpret_cast<const uint8_t *>(c->contentType) + std::strlen(c->contentType), "multipart");
}

void choose(Search &search, const uint8_t *position) {
    if (search.chosen || !isChoosable(search.context)) return;
    search.chosen = true;
    *search.spanStart = search.streamOffset(position);
}

// First occurrence of the delimiter in p..end, before any NUL byte.
uint8_t *findDelimiter(const ReaderContext *c, uint8_t *p, uint8_t *end) {
    if (c->delimiterLength <= 0 || c->delimiter[0] == 0) return nullptr;
    if (auto *nul = static_cast<uint8_t *>(std::memchr(p, 0, static_cast<size_t>(end - p)))) end = nul;
    const auto length = static_cast<size_t>(c->delimiterLength);
    const auto first = static_cast<uint8_t>(c->delimiter[0]);
    while (static_cast<size_t>(end - p) >= length) {
        auto *hit = static_cast<uint8_t *>(std::memchr(p, first, static_cast<size_t>(end - p) - length + 1));
        if (!hit) return nullptr;
        if (std::memcmp(hit, c->delimiter, length) == 0) return hit;
        p = hit + 1;
    }
    return nullptr;
}

// Reads the next block of the section; false at the section's end or the
// stream's.
bool readOn(Search &search) {
    ReaderContext *c = search.context;
    auto consumed = static_cast<int32_t>(c->bufferEnd - c->buffer);
    if (c->bufferOffset + consumed >= search.sectionLength) return false;
    if (readBlock(c, kBlockSize) < 1) return false;
    c->bufferOffset += consumed;
    return true;
}

// Past "--" and line-end pairs after a delimiter, on into the next block
// when the delimiter line ends this one. Returns false when the section
// has nothing after it.
bool stepPastDelimiter(Search &search, uint8_t **position) {
    ReaderContext *c = search.context;
    uint8_t *p = *position;
    for (;;) {
        uint8_t *end = c->bufferEnd;
        // The byte after the block is its NUL, so a one-byte line end
        // matches its pair only as the block's last byte.
        while (p < end && ((p[0] == '-' && p[1] == '-') || (p[0] == c->eol[0] && p[1] == c->eol[1]))) p += 2;
        if (p < end) break;
        if (!readOn(search)) {
            *position = c->bufferEnd;
            return false;
        }
        p = c->buffer;
    }
    *position = p;
    return true;
}

// Searches the block from *position; false when a part header is rejected.
bool searchBlock(Search &search, uint8_t *p) {
    ReaderContext *c = search.context;
    for (;;) {
        uint8_t *d = findDelimiter(c, p, c->bufferEnd);
        if (!d) return true;
        if (search.chosen) {
            // The line end before the delimiter belongs to neither part.
            *search.spanEnd = search.streamOffset(d) - c->eolLength;
            search.endFound = true;
            return true;
        }
        p = d + c->delimiterLength;
        if (stepPastDelimiter(search, &p)) {
            if (!parsePartHeader(c, &p, 0)) return false;
            choose(search, p);
        }
        if (p >= c->bufferEnd || *p == 0) return true;
    }
}

}  // namespace

void locateBody(ReaderContext *context, int32_t *spanStart, int32_t *spanEnd) {
    ReaderContext *c = context;
    const SectionEntry section = c->sections[c->bodySection];
    c->encoding = ENC_NONE;
    c->carryLength = 0;
    c->bytesRead = 0;
    c->bufferOffset = 0;
    *spanStart = section.start;
    *spanEnd = section.end;
    Search search{c, section.start, section.end - section.start, spanStart, spanEnd, false, false};
    if (!c->stream || !c->stream->seek || !c->stream->seek(c->stream, section.start, 0)) return;

    bool firstBlock = true;
    while (!search.endFound && c->bufferOffset < search.sectionLength) {
        if (readBlock(c, kBlockSize) < 1) break;
        uint8_t *p = c->buffer;
        if (firstBlock) {
            firstBlock = false;
            // The section's first part header, read from the delimiter line:
            // an alternative part switches to its own inner boundary here.
            uint8_t *header = p;
            const int32_t before = c->bufferOffset;
            if (!parsePartHeader(c, &header, 0)) return;
            if (c->bufferOffset != before) {
                // The header ended in a later block: the search goes on from
                // where it ended, as it would have from the block start.
                choose(search, header);
                p = header;
            }
        }
        if (!searchBlock(search, p)) return;
        c->bufferOffset += static_cast<int32_t>(c->bufferEnd - c->buffer);
    }
    if (*spanEnd < *spanStart) *spanEnd = *spanStart;
    if (!search.chosen) {
        c->encoding = ENC_NONE;
        std::memcpy(c->contentType, "text/plain", sizeof "text/plain");
    }
}

}  // namespace eml
