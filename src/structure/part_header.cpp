// part_header.cpp - the MIME part header parser and the growth of the
// attachment table. The parser recognises three fields by keyword at the
// start of a line (Content-Type, Content-Transfer-Encoding,
// Content-Disposition) and reads their parameters in a fixed,
// position-dependent way: one field per line, parameters on the same line
// or on one folded continuation line. Every other line is passed over up
// to the empty line that ends the header block.
#include <cstring>

#include "structure/header_rules.h"
#include "structure/structure.h"
#include "structure/text.h"

namespace eml {

namespace {

using text::exactWithin;
using text::isBlank;
using text::isLineByte;
using text::keywordFollowedWithin;

constexpr uint8_t kQuote = '"';

// Working state of one header block.
struct HeaderParse {
    ReaderContext *context;
    int32_t record;
    char name[kNameSize];
    bool typeSeen;
    bool encodingSeen;
    bool dispositionSeen;
    bool nameFound;
};

uint8_t *blockEnd(const ReaderContext *context) { return context->bufferEnd; }

// Steps over one line terminator of the message's kind, never past the block.
uint8_t *stepEol(const ReaderContext *context, uint8_t *p) {
    const uint8_t *end = blockEnd(context);
    int32_t step = context->eolLength;
    if (end - p < step) step = static_cast<int32_t>(end - p);
    return p + step;
}

// From p over spaces, tabs and semicolons; a line end there is crossed
// once, with the blanks after it, to reach a parameter on the folded
// continuation line.
uint8_t *skipToParameter(const ReaderContext *context, uint8_t *p) {
    const uint8_t *end = blockEnd(context);
    while (p < end && (isBlank(*p) || *p == ';')) ++p;
    if (p < end && *p == context->eol[0]) p = text::skipBlanks(stepEol(context, p), end);
    return p;
}

// Copies bytes from p into field (capacity bytes with its NUL) until
// stop(byte) holds or the block ends; the rest of a long value is passed
// over. Returns the position where the copy stopped.
template <typename Stop>
uint8_t *copyValue(const ReaderContext *context, uint8_t *p, char *field, int32_t capacity, Stop stop) {
    const uint8_t *end = blockEnd(context);
    int32_t count = 0;
    while (p < end && !stop(*p)) {
        if (count < capacity - 1) field[count++] = static_cast<char>(*p);
        ++p;
    }
    field[count] = '\0';
    return p;
}

// "name=" value of Content-Type: one opening quote is dropped; the value
// runs to a quote or the line end, so a bare value keeps its semicolons.
uint8_t *copyNameValue(HeaderParse *parse, uint8_t *p) {
    if (p < blockEnd(parse->context) && *p == kQuote) ++p;
    p = copyValue(parse->context, p, parse->name, kNameSize, [](uint8_t c) { return c == kQuote || isLineByte(c); });
    parse->nameFound = true;
    return p;
}

// Boundary parameter of multipart/mixed and multipart/alternative. It must
// be the first parameter, on the field's line or its continuation line.
// Returns the resume point, or null when the header block is rejected.
uint8_t *readBoundary(HeaderParse *parse, uint8_t *p, bool alternative) {
    ReaderContext *context = parse->context;
    const uint8_t *end = blockEnd(context);
    constexpr std::string_view kBoundary = header::kBoundary;
    constexpr auto kBoundarySize = static_cast<ptrdiff_t>(kBoundary.size());
    if (p < end && *p == ';') ++p;
    if (end - p > kBoundarySize && !keywordFollowedWithin(p, end, kBoundary)) {
        while (p < end && !isBlank(*p)) ++p;
        while (p < end && (isBlank(*p) || isLineByte(*p))) ++p;
    }

    uint8_t *value = const_cast<uint8_t *>(end);  // empty value: nothing left to test
    uint8_t *valueEnd = value;
    if (end - p > kBoundarySize) {
        if (!keywordFollowedWithin(p, end, kBoundary)) return nullptr;
        value = p + kBoundary.size();
        if (*value == kQuote) {
            ++value;
            valueEnd = text::findByte(value, end, kQuote);
        } else {
            // A bare value ends only at a space or a line end; the NUL ends
            // it too, since the delimiter is kept as NUL-terminated text.
            valueEnd = value;
            while (valueEnd < end && *valueEnd != ' ' && !isLineByte(*valueEnd) && *valueEnd != 0) ++valueEnd;
        }
    }

    bool replace = context->delimiter[0] == '\0' || context->delimiterLength == 0 ||
                   (alternative && parse->record == 0);
    if (replace) {
        context->delimiter[0] = '-';
        context->delimiter[1] = '-';
        int32_t length = 0;
        for (const uint8_t *q = value; q < valueEnd && length < kDelimiterSize - 3; ++q) {
            if (*q == 0) break;
            context->delimiter[2 + length++] = static_cast<char>(*q);
        }
        context->delimiter[2 + length] = '\0';
        context->delimiterLength = length + 2;
    }
    return value;
}

// message/rfc822: the part's name is its "name=" parameter, or else the
// subject of the embedded message (one exact "Fw:" or "Re:" removed).
uint8_t *readMessageType(HeaderParse *parse, uint8_t *s) {
    ReaderContext *context = parse->context;
    const uint8_t *end = blockEnd(context);
    header::setContentType(context, header::kMessageRfc822);
    uint8_t *q = skipToParameter(context, s);
    if (keywordFollowedWithin(q, end, header::kName) && parse->name[0] == '\0') {
        return copyNameValue(parse, q + header::kName.size());
    }
    // The embedded message's "Subject:", found anywhere, exactly as written.
    constexpr std::string_view kSubject = header::kSubject;
    uint8_t *subject = text::findBytes(q, end, reinterpret_cast<const uint8_t *>(kSubject.data()), kSubject.size());
    if (!subject) return s;
    uint8_t *t = text::skipBlanks(subject + kSubject.size(), end);
    static_assert(header::kForwardPrefix.size() == header::kReplyPrefix.size());
    if (exactWithin(t, end, header::kForwardPrefix) || exactWithin(t, end, header::kReplyPrefix)) {
        t = text::skipBlanks(t + header::kReplyPrefix.size(), end);
    }
    copyValue(context, t, parse->name, kNameSize, [](uint8_t c) { return isLineByte(c); });
    parse->nameFound = true;
    return s;
}

// Charset parameter of any other type: the first lowercase "ch" on the
// rest of the line, or on a folded continuation line, must begin
// "charset=". Only the first charset taken in the context's life counts.
uint8_t *readCharset(HeaderParse *parse, uint8_t *s) {
    ReaderContext *context = parse->context;
    const uint8_t *end = blockEnd(context);
    uint8_t *r = s;
    while (r < end && (isBlank(*r) || *r == ';')) ++r;
    const header::CharsetMarker found = header::findCharsetMarker(r, end);
    if (!found.marker) return r;
    header::takeCharset(context, found.marker, end);
    return found.lineEnd;
}

uint8_t *readOtherType(HeaderParse *parse, uint8_t *v) {
    ReaderContext *context = parse->context;
    uint8_t *s = header::takeTypeWord(context, v, blockEnd(context));
    if (!text::fieldStartsWith(context->contentType, header::kApplication)) return readCharset(parse, s);
    uint8_t *q = skipToParameter(context, s);
    if (keywordFollowedWithin(q, blockEnd(context), header::kName) && parse->name[0] == '\0') {
        copyNameValue(parse, q + header::kName.size());
    }
    return s;
}

// Returns the resume point, or null when the header block is rejected.
uint8_t *readContentType(HeaderParse *parse, uint8_t *line) {
    ReaderContext *context = parse->context;
    const uint8_t *end = blockEnd(context);
    parse->typeSeen = true;
    uint8_t *v = text::skipBlanks(line + header::kContentType.size(), end);
    if (keywordFollowedWithin(v, end, header::kMultipartMixed)) {
        header::setContentType(context, header::kMultipartMixed);
        return readBoundary(parse, v + header::kMultipartMixed.size(), false);
    }
    if (keywordFollowedWithin(v, end, header::kMultipartAlternative)) {
        header::setContentType(context, header::kMultipartAlternative);
        return readBoundary(parse, v + header::kMultipartAlternative.size(), true);
    }
    if (keywordFollowedWithin(v, end, header::kMessageRfc822)) {
        return readMessageType(parse, v + header::kMessageRfc822.size());
    }
    return readOtherType(parse, v);
}

uint8_t *readTransferEncoding(HeaderParse *parse, uint8_t *line) {
    ReaderContext *context = parse->context;
    const uint8_t *end = blockEnd(context);
    parse->encodingSeen = true;
    uint8_t *v = text::skipBlanks(line + header::kTransferEncoding.size(), end);
    context->encoding = header::transferEncodingAt(v, end);
    return v;
}

uint8_t *readDisposition(HeaderParse *parse, uint8_t *line) {
    ReaderContext *context = parse->context;
    const uint8_t *end = blockEnd(context);
    parse->dispositionSeen = true;
    uint8_t *s = line + header::kDisposition.size();
    uint8_t *v = text::skipBlanks(s, end);
    if (!keywordFollowedWithin(v, end, header::kAttachment)) return v;
    uint8_t *q = skipToParameter(context, v + header::kAttachment.size());
    if (!keywordFollowedWithin(q, end, header::kFileName)) return s;
    q += header::kFileName.size();
    while (q < end && *q == kQuote) ++q;
    // A file name replaces any name taken earlier in the block.
    q = copyValue(context, q, parse->name, kNameSize, [](uint8_t c) { return c == kQuote || isLineByte(c); });
    parse->nameFound = true;
    return q;
}

// From the resume point to the start of the next line.
uint8_t *skipLine(const ReaderContext *context, uint8_t *p) {
    uint8_t *lineEnd = text::findByte(p, blockEnd(context), context->eol[0]);
    return lineEnd < blockEnd(context) ? stepEol(context, lineEnd) : lineEnd;
}

bool endsWithEol(const ReaderContext *context) {
    const uint8_t *end = blockEnd(context);
    int32_t length = context->eolLength;
    return length > 0 && end - context->buffer >= length &&
           std::memcmp(end - length, context->eol, static_cast<size_t>(length)) == 0;
}

bool appendPart(HeaderParse *parse, const uint8_t *contentStart) {
    ReaderContext *context = parse->context;
    if (!growPartTable(context)) return false;
    PartEntry *entry = &context->parts[context->partCount];
    entry->start = offsetOf(context, contentStart);
    entry->length = -1;
    entry->encoding = context->encoding;
    std::memcpy(entry->contentType, context->contentType, sizeof entry->contentType);
    std::memcpy(entry->name, parse->name, sizeof entry->name);
    entry->sectionIndex = context->sectionCount;
    context->partCount += 1;
    return true;
}

}  // namespace

int32_t parseHeaderAcrossBlocks(ReaderContext *context, uint8_t **position, int32_t record,
                                const BlockSupply *supply, bool atLineStart) {
    HeaderParse parse{};
    parse.context = context;
    parse.record = record;
    context->encoding = ENC_NONE;
    uint8_t *p = *position;
    bool examine = !atLineStart;

    for (;;) {
        if (examine) {
            uint8_t *resume = p;
            const uint8_t *end = blockEnd(context);
            if (!parse.typeSeen && keywordFollowedWithin(p, end, header::kContentType)) {
                resume = readContentType(&parse, p);
                if (!resume) return 0;
            } else if (!parse.encodingSeen && keywordFollowedWithin(p, end, header::kTransferEncoding)) {
                resume = readTransferEncoding(&parse, p);
            } else if (!parse.dispositionSeen && keywordFollowedWithin(p, end, header::kDisposition)) {
                resume = readDisposition(&parse, p);
            }
            p = skipLine(context, resume);
        }
        examine = true;

        // The header ends at its empty line only: lines after the three
        // keywords (X-Attachment-Id, Content-ID, the folded rest of the
        // last of them) are header lines too.
        if (p >= blockEnd(context)) {
            // During the scan a header block longer than the current block
            // goes on in the next one; a field folded across the block end
            // is not followed. If the old block ended with a line end, the
            // new one starts a line and gets the end tests first (an empty
            // line there ends the header); otherwise its first line is the
            // rest of a line longer than a block and is passed over. A CR LF
            // split by the block end ends its line in the new block.
            bool lineEnded = endsWithEol(context);
            bool splitEol = context->eolLength == 2 && blockEnd(context) > context->buffer &&
                            blockEnd(context)[-1] == context->eol[0];
            if (supply && supply->next(context, supply->state) > 0) {
                p = context->buffer;
                if (splitEol && !lineEnded && *p == context->eol[1]) {
                    ++p;
                    lineEnded = true;
                }
                examine = !lineEnded;
                continue;
            }
            p = blockEnd(context);
            break;
        }
        if (*p == context->eol[0]) break;
    }

    if (p < blockEnd(context)) p = stepEol(context, p);
    if (record == 1 && parse.nameFound && !appendPart(&parse, p)) return 0;
    *position = p > blockEnd(context) ? blockEnd(context) : p;
    return 1;
}

int32_t parsePartHeader(ReaderContext *context, uint8_t **position, int32_t record) {
    return parseHeaderAcrossBlocks(context, position, record, nullptr, false);
}

// Grows geometrically so that a message of many parts costs linear time
// whatever the host's realloc does. A failed realloc leaves the table as
// it was (close frees it).
bool growPartTable(ReaderContext *context) {
    if (context->partCount >= context->partCapacity) {
        int32_t capacity = grownCapacity(context->partCapacity);
        if (capacity == 0 || static_cast<size_t>(capacity) > SIZE_MAX / sizeof(PartEntry)) return false;
        void *grown = reallocOwn(context, context->parts, static_cast<size_t>(capacity) * sizeof(PartEntry));
        if (!grown) return false;
        context->parts = static_cast<PartEntry *>(grown);
        context->partCapacity = capacity;
    }
    return context->parts != nullptr;
}

}  // namespace eml
