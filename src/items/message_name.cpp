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
#include "structure/structure.h"

namespace eml {

namespace {

constexpr std::string_view kSubjectLabel = "subject:";
constexpr std::string_view kDateLabel = "date:";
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

constexpr uint8_t lower(uint8_t b) { return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + 32) : b; }

// A header label at p, ignoring case, entirely inside the block.
bool labelAt(const uint8_t *p, const uint8_t *end, std::string_view label) {
    if (end - p < static_cast<std::ptrdiff_t>(label.size())) return false;
    for (size_t i = 0; i < label.size(); ++i) {
        if (lower(p[i]) != static_cast<uint8_t>(label[i])) return false;
    }
    return true;
}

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
        if (remaining < 5) return;
        if (*p == TOK_TEXT) {
            if (remaining < 9) return;
            const uint32_t textLength = load32(p + 5);
            if (textLength > remaining - 9) return;
            for (const uint8_t *b = p + 9; b < p + 9 + textLength; ++b) {
                if (length < kNameCharacters && !kExcluded[*b]) name[length++] = static_cast<char>(*b);
            }
            p += 9 + textLength;
            continue;
        }
        const uint32_t total = load32(p + 1);
        if (total < 1 || total > remaining) return;
        p += total;
    }
}

// Moves from inside a line to the start of the next one, reading the next
// block when the line ends the current one. Returns bufferEnd when there
// is no further line.
uint8_t *nextLine(ReaderContext *context, uint8_t *p) {
    uint8_t *end = context->bufferEnd;
    void *found = p < end ? std::memchr(p, context->eol[0], static_cast<size_t>(end - p)) : nullptr;
    p = found ? static_cast<uint8_t *>(found) : end;
    bool splitLineEnd = false;
    if (p < end) {
        splitLineEnd = end - p < context->eolLength;
        p += std::min<std::ptrdiff_t>(context->eolLength, end - p);
    }
    if (p < end) return p;
    const int32_t consumed = static_cast<int32_t>(end - context->buffer);
    if (readBlock(context, kBlockSize) < 1) return context->bufferEnd;
    context->bufferOffset += consumed;
    p = context->buffer;
    // A CR LF split by the block's end: its LF begins the new block.
    if (splitLineEnd && p < context->bufferEnd && *p == context->eol[1]) {
        ++p;
        if (p >= context->bufferEnd) return nextLine(context, p);
    }
    return p;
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
        if (!subjectSeen && labelAt(p, context->bufferEnd, kSubjectLabel)) {
            subjectSeen = true;
            p += kSubjectLabel.size();
            while (p < context->bufferEnd && (*p == ' ' || *p == '\t')) ++p;
            uint8_t *tokens = context->outPos;
            decodeHeaderValue(context, &p, 0, -1);
            takeNameCharacters(tokens, context->outPos, name, length);
            // A value that ended where a following block begins leaves the
            // decoder at the start of the next line: it is examined as it
            // stands.
            atNextLine = context->valueLineAhead != 0;
        } else if (labelAt(p, context->bufferEnd, kDateLabel)) {
            dateSeen = true;
            int32_t calendarTime = 0;
            if (parseDateValue(p + kDateLabel.size(), context->bufferEnd, &calendarTime) &&
                context->host->convertTime && date) {
                context->host->convertTime(calendarTime, date);
            }
        }
        if (subjectSeen && dateSeen) return STATUS_OK;
        if (!atNextLine) p = nextLine(context, p);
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
    abandonRendering(context);

    // The pass reads whole lines and decodes encoded words afresh; the
    // rendering flags it borrows are given back as they were.
    const int32_t savedRawMode = context->rawMode;
    const int32_t savedResumePending = context->resumePending;
    const int32_t savedOutputFull = context->outputFull;
    context->rawMode = 0;
    context->resumePending = 0;
    context->outputFull = 0;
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
    context->outStart = nullptr;
    context->outPos = nullptr;
    context->outEnd = nullptr;
    context->outLimit = 0;
    context->rawMode = savedRawMode;
    context->resumePending = savedResumePending;
    context->outputFull = savedOutputFull;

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
