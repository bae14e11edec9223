// extract.cpp - attachment extraction: one attachment's stretch of the
// message, decoded from base64 or quoted-printable or copied as it stands,
// written into a host output stream in chunks of at most 4096 bytes. The
// stretch is read through the block reader in raw mode and never beyond
// the part's length; decoding works straight on the current block with
// lookup tables and writes from a fixed chunk, so nothing is allocated.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "codec/uuencode.h"
#include "frame/slots.h"
#include "items/items.h"
#include "items/qp_runs.h"
#include "items/tree_items.h"
#include "render/render.h"
#include "structure/base64_lines.h"
#include "structure/structure.h"

namespace eml {

namespace {

constexpr uint8_t kNoValue = 0x7F;

constexpr std::array<uint8_t, 256> kBase64Values = [] {
    std::array<uint8_t, 256> values{};
    values.fill(kNoValue);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i) values[static_cast<uint8_t>(alphabet[i])] = i;
    return values;
}();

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

// The next byte of the part, -1 at its end. Within the current block this
// is what readByte hands out; only an exhausted block goes through it.
inline int32_t nextByte(ReaderContext *context, int32_t limit) {
    if (context->cursor < context->bufferEnd) return *context->cursor++;
    return readByte(context, limit);
}

// A new pass of the block reader at the part's first byte.
bool positionAt(ReaderContext *context, const PartEntry *part) {
    resetPass(context);
    HostStream *stream = context->stream;
    return stream && stream->seek && stream->seek(stream, part->start, 0) != 0;
}

// Positions at the part and reads its first block.
bool startDecoding(ReaderContext *context, const PartEntry *part) {
    if (!positionAt(context, part)) return false;
    if (readBlock(context, std::min(part->length, kBlockSize)) < 1) return false;
    context->cursor = context->buffer;
    return true;
}

inline void putDecoded(Chunk &chunk, uint32_t byte, bool dropCr) {
    // Text attachments come out with the line ends of the reading system:
    // LF alone, so every CR of the decoded text is dropped.
    if (dropCr && (byte & 0xFF) == 0x0D) return;
    put(chunk, static_cast<uint8_t>(byte));
}

// Whole groups of four alphabet characters, and the line ends between
// them, decoded straight from the current block into the chunk.
void decodeBase64Groups(ReaderContext *context, Chunk &chunk, bool dropCr) {
    const uint8_t *p = context->cursor;
    const uint8_t *end = context->bufferEnd;
    while (p < end) {
        const auto room = static_cast<size_t>(kBlockSize - chunk.count);
        if (room < 3) {
            // The chunk fills inside the next group: decode it on the side.
            uint8_t group[3];
            const Base64Progress step = decodeBase64LinesPortable(p, std::min<size_t>(4, static_cast<size_t>(end - p)),
                                                                  group, sizeof group);
            if (step.consumed == 0) break;
            p += step.consumed;
            for (size_t i = 0; i < step.produced; ++i) putDecoded(chunk, group[i], dropCr);
            continue;
        }
        uint8_t *out = chunk.bytes + chunk.count;
        const Base64Progress done = decodeBase64LinesInRoom(p, static_cast<size_t>(end - p), out, room);
        if (done.consumed == 0) break;
        p += done.consumed;
        chunk.count += static_cast<int32_t>(dropCr ? removeCarriageReturns(out, done.produced) : done.produced);
        if (chunk.count == kBlockSize) flush(chunk);
        if (done.produced == 0 || room - done.produced >= 3) break;  // stopped by the text, not the room
    }
    context->cursor = const_cast<uint8_t *>(p);
}

// The next alphabet character or "=", passing over everything else; -1 at the end.
int32_t nextBase64Character(ReaderContext *context, int32_t limit) {
    for (;;) {
        const int32_t c = nextByte(context, limit);
        if (c < 0 || c == '=' || kBase64Values[static_cast<size_t>(c)] != kNoValue) return c;
    }
}

// Literal runs, escapes and soft line breaks that lie wholly inside the
// current block, decoded straight from it; an escape or line break cut by
// the block's end is left to the byte-by-byte path. The chunk's fill is
// kept in a register here and stored back at every flush and at the end.
void decodeQuotedPrintableBlock(ReaderContext *context, Chunk &chunk) {
    const uint8_t *p = context->cursor;
    const uint8_t *const end = context->bufferEnd;
    uint8_t *out = chunk.bytes + chunk.count;
    uint8_t *const full = chunk.bytes + kBlockSize;
    while (p < end) {
        decodeQpWindows(p, end, out, full);
        const size_t run = copyLiteralRun(p, static_cast<size_t>(end - p), out, static_cast<size_t>(full - out));
        out += run;
        p += run;
        if (out == full) {
            chunk.count = kBlockSize;
            flush(chunk);
            out = chunk.bytes;
            continue;
        }
        if (end - p < 3) break;  // otherwise p is at an "="
        decodeQpEscape(p, out);
        if (out == full) {
            chunk.count = kBlockSize;
            flush(chunk);
            out = chunk.bytes;
        }
    }
    chunk.count = static_cast<int32_t>(out - chunk.bytes);
    context->cursor = const_cast<uint8_t *>(p);
}

// "text/" at the start of a content type, in any letter case.
bool isTextType(const char *contentType) {
    constexpr std::string_view kText = "text/";
    for (size_t i = 0; i < kText.size(); ++i) {
        char c = contentType[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != kText[i]) return false;
    }
    return true;
}

}  // namespace

int32_t extractBase64(ReaderContext *context, HostStream *output, const PartEntry *part, bool dropCr) {
    if (!output || !output->write || !startDecoding(context, part)) return STATUS_FAILED;
    const int32_t limit = part->length;
    Chunk chunk(output);
    bool padded = false;
    for (;;) {
        if (!padded) decodeBase64Groups(context, chunk, dropCr);
        const int32_t c = nextByte(context, limit);
        // A hyphen where a group would start is a boundary line inside the
        // stretch: decoding ends there.
        if (c < 0 || c == '-') break;
        if (padded || (c != '=' && kBase64Values[static_cast<size_t>(c)] == kNoValue)) continue;
        const int32_t c2 = nextBase64Character(context, limit);
        const int32_t c3 = c2 < 0 ? -1 : nextBase64Character(context, limit);
        const int32_t c4 = c3 < 0 ? -1 : nextBase64Character(context, limit);
        if (c4 < 0) break;  // an incomplete last group yields nothing
        if (c == '=' || c2 == '=') {
            padded = true;
            continue;
        }
        const uint32_t v1 = kBase64Values[static_cast<size_t>(c)], v2 = kBase64Values[static_cast<size_t>(c2)];
        putDecoded(chunk, v1 << 2 | v2 >> 4, dropCr);
        // Padding in the third place ends the data after one byte, whatever
        // stands in the fourth.
        if (c3 == '=') {
            padded = true;
            continue;
        }
        const uint32_t v3 = kBase64Values[static_cast<size_t>(c3)];
        putDecoded(chunk, (v2 & 0x0F) << 4 | v3 >> 2, dropCr);
        if (c4 == '=') {
            padded = true;
            continue;
        }
        putDecoded(chunk, (v3 & 0x03) << 6 | kBase64Values[static_cast<size_t>(c4)], dropCr);
    }
    finish(chunk);
    return STATUS_OK;
}

int32_t extractQuotedPrintable(ReaderContext *context, HostStream *output, const PartEntry *part) {
    if (!output || !output->write || !startDecoding(context, part)) return STATUS_FAILED;
    const int32_t limit = part->length;
    Chunk chunk(output);
    for (;;) {
        decodeQuotedPrintableBlock(context, chunk);
        const int32_t c = nextByte(context, limit);
        if (c < 0) break;
        if (c != '=') {
            put(chunk, static_cast<uint8_t>(c));
            continue;
        }
        const int32_t c2 = nextByte(context, limit);
        if (c2 == '\n') continue;  // soft line break
        if (c2 == '\r') {
            // Soft line break with CR LF; after a CR alone the byte that
            // follows is read again as data. The step back stays inside the
            // current block: with the part used up it makes the CR itself
            // the next byte.
            const int32_t c3 = nextByte(context, limit);
            if (c3 != '\n' && context->cursor > context->buffer) --context->cursor;
            continue;
        }
        const int32_t c3 = nextByte(context, limit);
        // The end of the data counts as byte 255, whose digit value is 0x7F,
        // like any other byte that is no hex digit.
        const uint32_t high = kHexDigitValues[static_cast<size_t>(c2 < 0 ? 255 : c2)];
        const uint32_t low = kHexDigitValues[static_cast<size_t>(c3 < 0 ? 255 : c3)];
        put(chunk, static_cast<uint8_t>((high << 4 | low) & 0xFF));
    }
    finish(chunk);
    return STATUS_OK;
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
        int32_t remainder = part->length;
        bool finished = false;
        while (!finished) {
            const int32_t count = remainder >= 1 ? readBlock(context, std::min(remainder, kBlockSize)) : 0;
            remainder -= count > 0 ? count : 0;
            const uint8_t *p = context->buffer;
            size_t left = count > 0 ? static_cast<size_t>(count) : 0;
            do {
                uint8_t *out = writing ? chunk.bytes + chunk.count : nullptr;
                const auto room = static_cast<size_t>(kBlockSize - chunk.count);
                size_t produced = 0;
                if (left > 0) {
                    const DecodeStep step = decodeUuencodeStep(&state, p, left, out, room);
                    p += step.consumed;
                    left -= step.consumed;
                    produced = step.produced;
                } else {
                    const UuencodeEnd end = finishUuencode(&state, out, room);
                    produced = end.produced;
                    finished = end.complete;
                }
                if (writing) {
                    chunk.count += static_cast<int32_t>(produced);
                    if (chunk.count == kBlockSize) flush(chunk);
                }
            } while (left > 0 || (count < 1 && !finished));
            if (count < 1) finished = true;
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
        dropCr = isTextType(entry->contentType);
    }
    if (part->length < 1) return STATUS_OK;  // empty: the output stays untouched

    if (!output->open(output)) return STATUS_FAILED;
    if (!output->seek || !output->seek(output, 0, 0)) return STATUS_FAILED;
    if (!output->write || !output->close) return STATUS_FAILED;

    abandonRendering(context);
    context->rawMode = 1;
    int32_t status;
    switch (decoding) {
    case Decoding::Base64: status = extractBase64(context, output, part, dropCr); break;
    case Decoding::QuotedPrintable: status = extractQuotedPrintable(context, output, part); break;
    case Decoding::Uuencode: status = extractUuencode(context, output, part); break;
    default: status = extractRaw(context, output, part); break;
    }
    context->rawMode = 0;
    const int32_t closed = output->close(output);
    if (status == STATUS_FAILED) return STATUS_FAILED;
    return closed ? STATUS_OK : STATUS_FAILED;
}

}  // namespace eml
