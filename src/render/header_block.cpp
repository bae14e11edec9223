// header_block.cpp - one pass over the message's top-level header block.
// Render mode writes each recognised field as a bold label, two tabs and
// its decoded value; metadata mode stores the values of the requested
// fields. Both take the message's content type, charset and transfer
// encoding on the way, and leave bufferOffset at the empty line that ends
// the header block.
#include <cstring>
#include <string_view>

#include "render/render.h"
#include "render/render_internal.h"
#include "render/token_writer.h"
#include "structure/header_rules.h"
#include "structure/structure.h"

namespace eml {

namespace {

struct FieldRow {
    std::string_view match;
    std::string_view label;
};

// Rendered fields in the order they are tried. The priority row is last
// and is rendered at most once per pass.
constexpr FieldRow kFields[] = {
    {header::kTo, header::kTo},   {header::kFrom, header::kFrom},       {header::kCc, header::kCc},
    {header::kBcc, header::kBcc}, {header::kSubject, header::kSubject}, {header::kDate, header::kDate},
};
constexpr FieldRow kPriorityRows[] = {
    {header::kMsMailPriority, header::kPriority},
    {header::kPriority, header::kPriority},
};

void takeContentType(ReaderContext *c, uint8_t **position) {
    uint8_t *end = c->bufferEnd;
    uint8_t *p = skipBlanks(*position + header::kContentType.size(), end);
    if (text::keywordFollowedWithin(p, end, header::kMultipartMixed) ||
        text::keywordFollowedWithin(p, end, header::kMultipartAlternative)) {
        *position = p;
        return;
    }
    p = header::takeTypeWord(c, p, end);
    // Step over the byte that ended the word, but never over a line end.
    if (p < end && !text::isLineByte(*p)) ++p;
    const header::CharsetMarker found = header::findCharsetMarker(p, end);
    if (found.marker) header::takeCharset(c, found.marker, end);
    *position = found.lineEnd;
}

void takeEncoding(ReaderContext *c, uint8_t **position) {
    uint8_t *end = c->bufferEnd;
    uint8_t *p = skipBlanks(*position + header::kTransferEncoding.size(), end);
    c->encoding = header::transferEncodingAt(p, end);
    *position = p;
}

// Decodes the value after a label; true when the value ran into a new block
// and *position is the start of a line not yet examined. *status gets the
// decoder's result.
bool decodeAfterLabel(ReaderContext *c, uint8_t **position, size_t labelLength, int32_t metadataMode,
                      int32_t entryIndex, int32_t *status) {
    *position += labelLength;
    const HeaderValue value = decodeHeaderValue(c, position, metadataMode, entryIndex);
    *status = value.status;
    return value.end == ValueEnd::NextLine;
}

bool renderField(ReaderContext *c, uint8_t **position, bool *priorityRendered) {
    if (c->suppressHeaders) return false;
    uint8_t *p = *position;
    uint8_t *end = c->bufferEnd;
    for (const FieldRow &row : kFields) {
        if (text::keywordFollowedWithin(p, end, row.match)) {
            writeLabelTokens(c, row.label.data(), row.label.size());
            int32_t status = STATUS_OK;
            return decodeAfterLabel(c, position, row.match.size(), 0, -1, &status);
        }
    }
    if (*priorityRendered) return false;
    for (const FieldRow &row : kPriorityRows) {
        if (text::keywordFollowedWithin(p, end, row.match)) {
            writeLabelTokens(c, row.label.data(), row.label.size());
            *priorityRendered = true;
            int32_t status = STATUS_OK;
            return decodeAfterLabel(c, position, row.match.size(), 0, -1, &status);
        }
    }
    return false;
}

// The lookup key of a requested name is the name with a colon added unless
// it already ends in one; it is compared in place, so a name of any length
// is looked up whole.
struct Key {
    const char *name;
    size_t nameLength;
    bool addColon;
    size_t length() const { return nameLength + (addColon ? 1 : 0); }
    bool equals(std::string_view word) const {
        return length() == word.size() &&
               text::equalsNoCase(reinterpret_cast<const uint8_t *>(name), word.substr(0, nameLength)) &&
               (!addColon || word.back() == ':');
    }
    bool startsLine(const uint8_t *p, const uint8_t *end) const {
        return static_cast<size_t>(end - p) >= length() && text::equalsNoCase(p, std::string_view(name, nameLength)) &&
               (!addColon || p[nameLength] == ':');
    }
};

// *valueLost is set when a matching value could not be stored.
bool lookupField(ReaderContext *c, uint8_t **position, bool *valueLost) {
    MetadataList *list = c->metaList;
    if (!list || !list->entries) return false;
    uint8_t *p = *position;
    uint8_t *end = c->bufferEnd;
    for (int32_t i = 0; i < list->count; ++i) {
        MetadataEntry *entry = list->entries[i];
        if (!entry || !entry->name) continue;
        size_t length = std::strlen(entry->name);
        Key key{entry->name, length, length == 0 || entry->name[length - 1] != ':'};
        size_t matched = 0;
        if (key.equals(header::kSent)) {
            // "Sent" is the Date: line.
            if (text::keywordWithin(p, end, header::kDate)) matched = header::kDate.size();
        } else if (key.startsLine(p, end)) {
            matched = key.length();
        } else if (key.equals(header::kPriority) && text::keywordWithin(p, end, header::kMsMailPriority)) {
            matched = header::kMsMailPriority.size();
        }
        if (matched) {
            int32_t status = STATUS_OK;
            bool fresh = decodeAfterLabel(c, position, matched, 1, i, &status);
            if (status != STATUS_OK) *valueLost = true;
            return fresh;
        }
    }
    return false;
}

}  // namespace

int32_t scanHeaders(ReaderContext *context, int32_t metadataMode) {
    ReaderContext *c = context;
    resetPass(c);
    if (metadataMode) {
        // A metadata request ends any rendering in progress, and reads the
        // header in line mode.
        endRendering(c);
        c->rawMode = 0;
    }
    if (!c->stream || !c->stream->seek || !c->stream->seek(c->stream, 0, 0)) return STATUS_FAILED;
    if (readBlock(c, kBlockSize) < 1) return STATUS_FAILED;

    uint8_t *p = c->buffer;
    bool priorityRendered = false;
    bool valueLost = false;
    for (;;) {
        bool freshLine = false;
        uint8_t *end = c->bufferEnd;
        // The tree view takes its header facts from the tree scan: its
        // metadata finds Content-Type and Content-Transfer-Encoding as any
        // other field.
        if (metadataMode && c->tree) {
            freshLine = lookupField(c, &p, &valueLost);
        } else if (text::keywordFollowedWithin(p, end, header::kContentType)) {
            takeContentType(c, &p);
        } else if (text::keywordFollowedWithin(p, end, header::kTransferEncoding)) {
            takeEncoding(c, &p);
        } else if (!metadataMode) {
            freshLine = renderField(c, &p, &priorityRendered);
        } else {
            freshLine = lookupField(c, &p, &valueLost);
        }
        if (!freshLine) p = advanceLine(c, p);
        if (!(p < c->bufferEnd && *p != c->eol[0])) break;
    }
    c->bufferOffset += static_cast<int32_t>(p - c->buffer);
    // A value that could not be stored does not stop the pass, but the
    // request learns that its metadata is incomplete.
    return valueLost ? STATUS_NO_MEMORY : STATUS_OK;
}

}  // namespace eml
