// message_name.cpp - the message item's file name and date, derived on
// demand by one pass over the top-level header: the first usable
// characters of the decoded Subject: value followed by ".mail" ("zueml.mail"
// when there are none), and the Date: value handed to the host's
// convertTime. The subject is decoded into a temporary token buffer from
// the reader's own memory and read back from there.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "items/items.h"
#include "render/render.h"
#include "structure/header_rules.h"
#include "structure/structure.h"
#include "structure/text.h"

namespace eml {

namespace {

constexpr std::string_view kNameSuffix = ".mail";
constexpr int32_t kNameCharacters = 8;

// Bytes that never enter a name: control bytes and those a file name
// cannot hold on the host's file systems.
constexpr std::array<bool, 256> kExcluded = [] {
    std::array<bool, 256> excluded{};
    for (int b = 0; b < 0x20; ++b) excluded[static_cast<size_t>(b)] = true;
    for (char b : std::string_view("\"*/:<>?\\|")) excluded[static_cast<uint8_t>(b)] = true;
    return excluded;
}();

uint32_t load32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Offers the text of every TOK_TEXT between tokens and end to the name;
// a malformed token ends the walk.
void takeNameCharacters(const uint8_t *tokens, const uint8_t *end, char *name, int32_t &length) {
    const uint8_t *p = tokens;
    while (p < end) {
        const size_t remaining = static_cast<size_t>(end - p);
        if (*p == TOK_SHORT) {
            p += 1;
            continue;
        }
        if (remaining < EML_TOK_HEADER_SIZE) return;
        if (*p == TOK_TEXT) {
            if (remaining < EML_TOK_TEXT_SIZE) return;
            const uint32_t textLength = load32(p + EML_TOK_HEADER_SIZE);
            if (textLength > remaining - EML_TOK_TEXT_SIZE) return;
            const uint8_t *text = p + EML_TOK_TEXT_SIZE;
            for (const uint8_t *b = text; b < text + textLength; ++b) {
                if (length < kNameCharacters && !kExcluded[*b]) name[length++] = static_cast<char>(*b);
            }
            p = text + textLength;
            continue;
        }
        const uint32_t total = load32(p + 1);
        if (total < 1 || total > remaining) return;
        p += total;
    }
}

// The header walk: the first Subject: line supplies the name, each Date:
// line met before both were seen the date. Returns the status of a failed
// start, else STATUS_OK.
int32_t walkHeader(ReaderContext *context, char *name, int32_t &length, void *date, int32_t start, int32_t end) {
    HostStream *stream = context->stream;
    if (!stream->seek || !stream->seek(stream, start, 0)) return STATUS_FAILED;
    if (readBlock(context, kBlockSize) < 1) return STATUS_FAILED;

    bool subjectSeen = false;
    bool dateSeen = false;
    uint8_t *p = context->buffer;
    for (;;) {
        // An attached message's header may end without an empty line.
        if (end >= 0 && int64_t{start} + offsetOf(context, p) >= end) return STATUS_OK;
        bool atNextLine = false;
        if (!subjectSeen && text::keywordWithin(p, context->bufferEnd, header::kSubject)) {
            subjectSeen = true;
            p += header::kSubject.size();
            p = text::skipBlanks(p, context->bufferEnd);
            uint8_t *tokens = context->outPos;
            const HeaderValue value = decodeHeaderValue(context, &p, 0, -1);
            takeNameCharacters(tokens, context->outPos, name, length);
            // A value that ended where a following block begins leaves the
            // decoder at the start of the next line: it is examined as it
            // stands.
            atNextLine = value.end == ValueEnd::NextLine;
        } else if (text::keywordWithin(p, context->bufferEnd, header::kDate)) {
            dateSeen = true;
            int32_t calendarTime = 0;
            if (parseDateValue(p + header::kDate.size(), context->bufferEnd, &calendarTime) &&
                context->host->convertTime && date) {
                context->host->convertTime(calendarTime, date);
            }
        }
        if (subjectSeen && dateSeen) return STATUS_OK;
        if (!atNextLine) p = advanceLine(context, p);
        if (p >= context->bufferEnd || *p == context->eol[0]) return STATUS_OK;
    }
}

}  // namespace

int32_t deriveMessageName(ReaderContext *context, char *name, void *date, int32_t start, int32_t end) {
    if (!name) return STATUS_BAD_ARGUMENT;
    name[0] = '\0';
    if (!context || !context->host || !context->stream) return STATUS_BAD_ARGUMENT;
    // A rendering in progress owns the token output and the input position.
    if (context->outStart) return STATUS_BAD_ARGUMENT;

    // The pass reads whole lines and decodes encoded words afresh into a
    // token output of its own; what it borrows is given back as it was.
    const ReaderLoan loan = borrowReader(context, 0);
    resetPass(context);

    int32_t status = STATUS_OK;
    int32_t length = 0;
    auto *tokens = static_cast<uint8_t *>(allocOwn(context, kNameTokenBufferSize));
    if (!tokens) {
        status = STATUS_NO_MEMORY;
    } else {
        context->outStart = tokens;
        context->outPos = tokens;
        context->outEnd = tokens + kNameTokenBufferSize;
        // Encoded words may fill the buffer: their decoded text is part of
        // the subject a user sees.
        context->outLimit = static_cast<uint32_t>(kNameTokenBufferSize);
        status = walkHeader(context, name, length, date, start, end);
    }
    freeOwn(context, tokens);
    giveBackReader(context, loan);

    if (length > 0) {
        std::memcpy(name + length, kNameSuffix.data(), kNameSuffix.size());
        name[length + static_cast<int32_t>(kNameSuffix.size())] = '\0';
        return STATUS_OK;
    }
    std::memcpy(name, kFallbackName.data(), kFallbackName.size());
    name[kFallbackName.size()] = '\0';
    return status;
}

}  // namespace eml
