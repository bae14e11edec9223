// extract.cpp - attachment extraction: one attachment's stretch of the
// message, decoded from base64 or quoted-printable or copied as it stands,
// written into a host output stream in chunks of at most 4096 bytes. The
// stretch is read through the block reader in raw mode and never beyond
// the part's length; the codec's steps decode straight from the current
// block into a fixed chunk, so nothing is allocated.
#include <algorithm>
#include <cstring>

#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "codec/uuencode.h"
#include "frame/slots.h"
#include "items/items.h"
#include "items/tree_items.h"
#include "render/render.h"
#include "structure/header_rules.h"
#include "structure/structure.h"
#include "structure/text.h"

namespace eml {

namespace {

// Quoted-printable attachments keep every byte they decode to, and "=" CR
// at the very end of the part gives the CR. (Text attachments in base64
// drop their CRs instead: see emlExtractSubfile.) The tree view reads them
// as Python does.
constexpr QuotedPrintableOptions kAttachmentQuotedPrintable{false, false, true, false};
constexpr QuotedPrintableOptions kPythonQuotedPrintable{false, false, false, true};

// Decoded bytes on their way to the output stream.
struct Chunk {
    explicit Chunk(HostStream *stream) : output(stream) {}
    HostStream *output;
    int32_t total = 0;
    int32_t count = 0;
    uint8_t bytes[kBlockSize];
};

void flush(Chunk &chunk) {
    if (chunk.count == 0) return;
    chunk.output->write(chunk.output, chunk.bytes, chunk.count);
    chunk.total += chunk.count;
    chunk.count = 0;
}

inline void put(Chunk &chunk, uint8_t byte) {
    chunk.bytes[chunk.count++] = byte;
    if (chunk.count == kBlockSize) flush(chunk);
}

void finish(Chunk &chunk) {
    flush(chunk);
    chunk.output->byteCount = chunk.total;
}

// A new pass of the block reader at the part's first byte.
bool positionAt(ReaderContext *context, const PartEntry *part) {
    resetPass(context);
    HostStream *stream = context->stream;
    return stream && stream->seek && stream->seek(stream, part->start, 0) != 0;
}

// The part's next block, never reaching past its length; false at its end.
bool readPartBlock(ReaderContext *context, const PartEntry *part) {
    const int64_t wanted = int64_t{part->length} - context->bytesRead;
    if (wanted < 1) return false;
    return readBlock(context, static_cast<int32_t>(std::min<int64_t>(wanted, kBlockSize))) >= 1;
}

// Decodes [p, end) into the chunk; a chunk that fills is written at once.
template <class State>
void decodeBlock(Chunk &chunk, Decoder<State> &decoder, const uint8_t *p, const uint8_t *end) {
    constexpr size_t kAside = 3;  // the most bytes one base64 group gives
    while (p < end) {
        DecodeStep done = decoder.step(&decoder.state, p, static_cast<size_t>(end - p), chunk.bytes + chunk.count,
                                       static_cast<size_t>(kBlockSize - chunk.count));
        p += done.consumed;
        chunk.count += static_cast<int32_t>(done.produced);
        if (chunk.count == kBlockSize) {
            flush(chunk);
            continue;
        }
        if (p == end) return;
        // The step stopped for room: the group that fills the chunk is
        // decoded on the side and put byte by byte.
        uint8_t aside[kAside];
        done = decoder.step(&decoder.state, p, static_cast<size_t>(end - p), aside, kAside);
        p += done.consumed;
        for (size_t i = 0; i < done.produced; ++i) put(chunk, aside[i]);
    }
}

// Positions at the part, reads its first block, and decodes the part.
template <class State>
int32_t extractDecoded(ReaderContext *context, HostStream *output, const PartEntry *part, Decoder<State> decoder) {
    if (!output || !output->write || !positionAt(context, part) || !readPartBlock(context, part)) {
        return STATUS_FAILED;
    }
    Chunk chunk(output);
    do {
        decodeBlock(chunk, decoder, context->buffer, context->bufferEnd);
    } while (!dataEnded(decoder.state) && readPartBlock(context, part));
    uint8_t last[kDecodeEndBytes];
    const size_t count = decoder.finish(&decoder.state, last, sizeof last);
    for (size_t i = 0; i < count; ++i) put(chunk, last[i]);
    finish(chunk);
    return STATUS_OK;
}

}  // namespace

int32_t extractBase64(ReaderContext *context, HostStream *output, const PartEntry *part, bool dropCr, bool asPython) {
    return extractDecoded(context, output, part, base64Decoder(dropCr, asPython));
}

int32_t extractQuotedPrintable(ReaderContext *context, HostStream *output, const PartEntry *part, bool asPython) {
    return extractDecoded(context, output, part,
                          quotedPrintableDecoder(asPython ? kPythonQuotedPrintable : kAttachmentQuotedPrintable));
}

int32_t extractRaw(ReaderContext *context, HostStream *output, const PartEntry *part) {
    if (!output || !output->write || !positionAt(context, part)) return STATUS_FAILED;
    int32_t total = 0;
    int32_t remainder = part->length;
    while (remainder >= 1) {
        const int32_t count = readBlock(context, std::min(remainder, kBlockSize));
        if (count < 1) break;
        output->write(output, context->buffer, count);
        total += count;
        remainder -= count;
    }
    output->byteCount = total;
    return STATUS_OK;
}

int32_t extractUuencode(ReaderContext *context, HostStream *output, const PartEntry *part) {
    // Python writes the part as it stands when its uuencoding is broken:
    // a first pass counts what decodes and learns whether it all does.
    for (const bool writing : {false, true}) {
        if (!output->write || !positionAt(context, part)) return STATUS_FAILED;
        UuencodeState state;
        startUuencode(&state);
        Chunk chunk(output);
        while (readPartBlock(context, part)) {
            const uint8_t *p = context->buffer;
            while (p < context->bufferEnd) {
                const DecodeStep step = decodeUuencodeStep(&state, p, static_cast<size_t>(context->bufferEnd - p),
                                                           writing ? chunk.bytes + chunk.count : nullptr,
                                                           static_cast<size_t>(kBlockSize - chunk.count));
                p += step.consumed;
                chunk.count += writing ? static_cast<int32_t>(step.produced) : 0;
                if (chunk.count == kBlockSize) flush(chunk);
            }
        }
        for (;;) {
            const UuencodeEnd end = finishUuencode(&state, writing ? chunk.bytes + chunk.count : nullptr,
                                                   static_cast<size_t>(kBlockSize - chunk.count));
            chunk.count += writing ? static_cast<int32_t>(end.produced) : 0;
            if (chunk.count == kBlockSize) flush(chunk);
            if (end.complete) break;
        }
        if (writing) {
            finish(chunk);
            return STATUS_OK;
        }
        if (uuencodeOutcome(&state) != UuencodeOutcome::Decoded) return extractRaw(context, output, part);
    }
    return STATUS_OK;
}

int32_t EML_CALL emlExtractSubfile(ReaderContext *context, int32_t index, HostStream *output) {
    if (!context || !output || !output->open) return STATUS_FAILED;
    PartEntry stretch;
    const PartEntry *part = &stretch;
    Decoding decoding = Decoding::Raw;
    bool dropCr = false;
    if (context->tree) {
        if (!treeExtraction(context, index, &stretch, &decoding)) return STATUS_FAILED;
    } else {
        if (!context->parts || index < 0 || index >= context->partCount) return STATUS_FAILED;
        PartEntry *entry = &context->parts[index];
        if (entry->length == -1) computePartLength(context, entry);
        part = entry;
        decoding = entry->encoding == ENC_BASE64             ? Decoding::Base64
                   : entry->encoding == ENC_QUOTED_PRINTABLE ? Decoding::QuotedPrintable
                                                             : Decoding::Raw;
        // Text attachments in base64 come out with the line ends of the
        // reading system: LF alone, so every CR of the decoded text is dropped.
        dropCr = text::fieldStartsWith(entry->contentType, header::kText);
    }
    if (part->length < 1) return STATUS_OK;  // empty: the output stays untouched

    if (!output->open(output)) return STATUS_FAILED;
    if (!output->seek || !output->seek(output, 0, 0)) return STATUS_FAILED;
    if (!output->write || !output->close) return STATUS_FAILED;

    const ReaderLoan loan = borrowReader(context, 1);
    int32_t status;
    const bool asPython = context->tree != nullptr;
    switch (decoding) {
    case Decoding::Base64: status = extractBase64(context, output, part, dropCr, asPython); break;
    case Decoding::QuotedPrintable: status = extractQuotedPrintable(context, output, part, asPython); break;
    case Decoding::Uuencode: status = extractUuencode(context, output, part); break;
    default: status = extractRaw(context, output, part); break;
    }
    giveBackReader(context, loan);
    const int32_t closed = output->close(output);
    if (status == STATUS_FAILED) return STATUS_FAILED;
    return closed ? STATUS_OK : STATUS_FAILED;
}

}  // namespace eml
