// body_locate.cpp - finds the body span inside the body section of a MIME
// message: the content of the first part whose type is not multipart,
// looking inside a multipart/alternative part with its own boundary. It
// reads on across block ends like the structure scan, so the span never
// depends on where a block ends.
#include <cstring>

#include "render/render_internal.h"
#include "structure/header_rules.h"
#include "structure/structure.h"
#include "structure/text.h"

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
    bool readOn;  // the supply has delivered a block

    int32_t streamOffset(const uint8_t *position) const {
        return sectionStart + context->bufferOffset + static_cast<int32_t>(position - context->buffer);
    }
};

bool isChoosable(const ReaderContext *c) {
    return c->contentType[0] != 0 && !text::fieldStartsWith(c->contentType, header::kMultipart);
}

void choose(Search &search, const uint8_t *position) {
    if (search.chosen || !isChoosable(search.context)) return;
    search.chosen = true;
    *search.spanStart = search.streamOffset(position);
}

// Reads the next block of the section; 0 at the section's end (the block
// stays as it is) or the stream's. Also the block supply through which a
// part header or a delimiter line runs on.
int32_t readOn(ReaderContext *c, void *state) {
    auto *search = static_cast<Search *>(state);
    const int32_t length = readNextLineBlock(c, search->sectionLength);
    if (length <= 0) return 0;
    search->readOn = true;
    return length;
}

// Searches on from p; false when a part header is rejected.
bool searchBlock(Search &search, const BlockSupply *supply, uint8_t *p) {
    ReaderContext *c = search.context;
    const auto *needle = reinterpret_cast<const uint8_t *>(c->delimiter);
    for (;;) {
        if (c->delimiterLength <= 0 || c->delimiter[0] == 0) return true;
        const uint8_t *searchEnd = text::findByte(p, c->bufferEnd, 0);
        uint8_t *d = text::findBytes(p, searchEnd, needle, static_cast<size_t>(c->delimiterLength));
        if (!d) return true;
        if (search.chosen) {
            // The line end before the delimiter belongs to neither part.
            *search.spanEnd = search.streamOffset(d) - delimiterLineEnd(c, d);
            search.endFound = true;
            return true;
        }
        p = d + c->delimiterLength;
        // A delimiter line that ends the block is followed into the next one.
        const bool atLineStart = stepPastDelimiter(c, &p, supply);
        if (p < c->bufferEnd) {
            if (!parseHeaderAcrossBlocks(c, &p, 0, supply, atLineStart)) return false;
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
    resetPass(c);
    *spanStart = section.start;
    *spanEnd = section.end;
    Search search{c, section.start, section.end - section.start, spanStart, spanEnd, false, false, false};
    const BlockSupply supply{readOn, &search};
    if (!c->stream || !c->stream->seek || !c->stream->seek(c->stream, section.start, 0)) return;

    bool firstBlock = true;
    for (int32_t length = readOn(c, &search); length > 0; length = readOn(c, &search)) {
        uint8_t *p = c->buffer;
        if (firstBlock) {
            firstBlock = false;
            // The section's first part header, read from the delimiter line:
            // an alternative part switches to its own inner boundary here.
            uint8_t *header = p;
            search.readOn = false;
            if (!parseHeaderAcrossBlocks(c, &header, 0, &supply, false)) return;
            if (search.readOn) {
                // The header ended in a later block: the search goes on from
                // where it ended, as it would have from the block start.
                choose(search, header);
                p = header;
            }
        }
        if (!searchBlock(search, &supply, p)) return;
        if (search.endFound) break;
    }
    if (*spanEnd < *spanStart) *spanEnd = *spanStart;
    if (!search.chosen) {
        c->encoding = ENC_NONE;
        header::setContentType(c, header::kTextPlain);
    }
}

}  // namespace eml
