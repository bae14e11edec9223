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
    {"To:", "To:"},           {"From:", "From:"}, {"Cc:", "Cc:"},   {"Bcc:", "Bcc:"},
    {"Subject:", "Subject:"}, {"Date:", "Date:"},
};
constexpr FieldRow kPriorityRows[] = {
    {"X-MSMail-Priority:", "Priority:"},
    {"Priority:", "Priority:"},
};

struct EncodingKeyword {
    std::string_view word;
    int32_t encoding;
};
constexpr EncodingKeyword kEncodings[] = {
    {"7bit", ENC_7BIT},
    {"8bit", ENC_8BIT},
    {"quoted-printable", ENC_QUOTED_PRINTABLE},
    {"base64", ENC_BASE64},
};

constexpr std::string_view kContentType = "Content-Type:";
constexpr std::string_view kTransferEncoding = "Content-Transfer-Encoding:";

void copyField(char *field, size_t size, const uint8_t *from, size_t count) {
    if (count > size - 1) count = size - 1;
    std::memcpy(field, from, count);
    field[count] = 0;
}

// First lowercase "c" followed by a lowercase "h" in p..end.
uint8_t *findMarker(uint8_t *p, uint8_t *end) {
    for (; p + 1 < end; ++p) {
        if (p[0] == 'c' && p[1] == 'h') return p;
    }
    return nullptr;
}

uint8_t *pastLineEnd(uint8_t *p, const uint8_t *end) {
    if (p < end && *p == '\r' && p + 1 < end && p[1] == '\n') return p + 2;
    return p < end ? p + 1 : p;
}

void takeCharset(ReaderContext *c, uint8_t *marker) {
    uint8_t *end = c->bufferEnd;
    if (end - marker <= 8 || !equalsNoCase(marker, "charset=") || c->charsetSeen) return;
    c->charsetSeen = 1;
    uint8_t *v = marker + 8;
    while (v < end && *v == '"') ++v;
    uint8_t *start = v;
    while (v < end && v - start < eml::kCharsetNameSize - 1 && *v != '"' && *v != ' ' && *v != '\t' &&
           *v != ';' && !isLineEnd(*v)) {
        ++v;
    }
    copyField(c->charsetName, sizeof c->charsetName, start, static_cast<size_t>(v - start));
    c->charsetId = charsetFromName(c->charsetName, static_cast<int32_t>(v - start));
}

void takeContentType(ReaderContext *c, uint8_t **position) {
    uint8_t *end = c->bufferEnd;
    uint8_t *p = skipBlanks(*position + kContentType.size(), end);
    if (keywordAt(p, end, "multipart/mixed") || keywordAt(p, end, "multipart/alternative")) {
        *position = p;
        return;
    }
    uint8_t *word = p;
    while (p < end && *p != ';' && *p != ' ' && *p != '\t' && !isLineEnd(*p)) ++p;
    copyField(c->contentType, sizeof c->contentType, word, static_cast<size_t>(p - word));
    // Step over the byte that ended the word, but never over a line end.
    if (p < end && !isLineEnd(*p)) ++p;

    uint8_t *lineEnd = findLineEnd(p, end);
    uint8_t *marker = findMarker(p, lineEnd);
    uint8_t *last = lineEnd;
    if (!marker) {
        // The parameters may stand on a folded continuation line, and only there.
        uint8_t *next = pastLineEnd(lineEnd, end);
        if (next < end && isBlank(*next)) {
            last = findLineEnd(next, end);
            marker = findMarker(next, last);
        }
    }
    if (marker) takeCharset(c, marker);
    *position = last;
}

void takeEncoding(ReaderContext *c, uint8_t **position) {
    uint8_t *end = c->bufferEnd;
    uint8_t *p = skipBlanks(*position + kTransferEncoding.size(), end);
    c->encoding = ENC_NONE;
    for (const EncodingKeyword &keyword : kEncodings) {
        if (keywordAt(p, end, keyword.word)) {
            c->encoding = keyword.encoding;
            break;
        }
    }
    *position = p;
}

// Decodes the value after a label; true when the value ran into a new block
// and *position is the start of a line not yet examined. *status gets the
// decoder's result.
bool decodeAfterLabel(ReaderContext *c, uint8_t **position, size_t labelLength, int32_t metadataMode,
                      int32_t entryIndex, int32_t *status) {
    *position += labelLength;
    *status = decodeHeaderValue(c, position, metadataMode, entryIndex);
    return c->valueLineAhead != 0;
}

bool renderField(ReaderContext *c, uint8_t **position, bool *priorityRendered) {
    if (c->suppressHeaders) return false;
    uint8_t *p = *position;
    uint8_t *end = c->bufferEnd;
    for (const FieldRow &row : kFields) {
        if (keywordAt(p, end, row.match)) {
            writeLabel(c, row.label.data());
            int32_t status = STATUS_OK;
            return decodeAfterLabel(c, position, row.match.size(), 0, -1, &status);
        }
    }
    if (*priorityRendered) return false;
    for (const FieldRow &row : kPriorityRows) {
        if (keywordAt(p, end, row.match)) {
            writeLabel(c, row.label.data());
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
               equalsNoCase(reinterpret_cast<const uint8_t *>(name), word.substr(0, nameLength)) &&
               (!addColon || word.back() == ':');
    }
    bool startsLine(const uint8_t *p, const uint8_t *end) const {
        return static_cast<size_t>(end - p) >= length() &&
               equalsNoCase(p, std::string_view(name, nameLength)) && (!addColon || p[nameLength] == ':');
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
        if (key.equals("Sent:")) {
            // "Sent" is the Date: line.
            if (prefixAt(p, end, "Date:")) matched = 5;
        } else if (key.startsLine(p, end)) {
            matched = key.length();
        } else if (key.equals("Priority:") && prefixAt(p, end, "X-MSMail-Priority:")) {
            matched = 18;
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

void writeLabel(ReaderContext *context, const char *label) { writeLabelTokens(context, label, std::strlen(label)); }

int32_t scanHeaders(ReaderContext *context, int32_t metadataMode) {
    ReaderContext *c = context;
    resetPass(c);
    if (metadataMode) {
        // A metadata request ends any rendering in progress.
        c->outputFull = 0;
        c->resumePending = 0;
        c->rawMode = 0;
        c->prologuePending = 1;
        c->outStart = nullptr;
        c->outPos = nullptr;
        c->outEnd = nullptr;
        c->outLimit = 0;
        c->stagedLength = 0;
        c->stagedRead = 0;
        c->bodyEmpty = 0;
    }
    if (!c->stream || !c->stream->seek || !c->stream->seek(c->stream, 0, 0)) return STATUS_FAILED;
    if (readBlock(c, kBlockSize) < 1) return STATUS_FAILED;

    uint8_t *p = c->buffer;
    bool priorityRendered = false;
    bool valueLost = false;
    for (;;) {
        bool freshLine = false;
        uint8_t *end = c->bufferEnd;
        if (keywordAt(p, end, kContentType)) {
            takeContentType(c, &p);
        } else if (keywordAt(p, end, kTransferEncoding)) {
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
