// decoders.cpp - the body decoders and the encoded-word decoder. The
// codec's steps fill the reader's decoded buffer: from the body span, read
// from the stream in raw-mode blocks, or from one encoded word's text as it
// lies in the header block; the decoded bytes then go to the emitter.
#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "render/render_internal.h"
#include "structure/structure.h"

namespace eml {

namespace {

constexpr size_t kFirstCapacity = 4096;

// Rendered text has LF line ends: every CR base64 gives is dropped, and
// every CR a quoted-printable escape gives (literal CRs stay).
constexpr bool kRenderedBase64DropsCr = true;
constexpr QuotedPrintableOptions kBodyQuotedPrintable{false, true, false, false};
// "_" stands for a space only inside Q-encoded words of header values.
constexpr QuotedPrintableOptions kWordQuotedPrintable{true, true, false, false};

// The decoded buffer while it is filled. It doubles when full, so decoding
// stays linear in the body's size whatever the host's realloc costs, and
// it grows exactly when a decoded byte does not fit.
struct Output {
    ReaderContext *context;
    uint8_t *data;
    int32_t count;
    int32_t capacity;
    bool failed;

    bool grow() {
        if (capacity >= 0x7fffffff) return false;
        int32_t wanted = capacity > 0x3fffffff ? 0x7fffffff : capacity * 2;
        auto *grown = static_cast<uint8_t *>(reallocOwn(context, data, static_cast<size_t>(wanted)));
        if (!grown) return false;
        data = grown;
        capacity = wanted;
        context->decoded = grown;
        context->decodedCapacity = wanted;
        return true;
    }
    uint8_t *free() const { return data + count; }
    size_t room() const { return static_cast<size_t>(capacity - count); }
};

// The decoded buffer of the context, allocated on first use.
bool startOutput(ReaderContext *context, Output *out) {
    if (!context->decoded) {
        size_t size = static_cast<size_t>(context->decodedCapacity) + kFirstCapacity;
        auto *block = static_cast<uint8_t *>(allocOwn(context, size));
        if (!block) return false;
        context->decoded = block;
        context->decodedCapacity = static_cast<int32_t>(size);
    }
    *out = Output{context, context->decoded, 0, context->decodedCapacity, false};
    return true;
}

// Decodes all of [in, in + length), growing the buffer whenever the step
// stops for room.
template <class State>
void decodeInto(Output &out, Decoder<State> &decoder, const uint8_t *in, size_t length) {
    while (!out.failed) {
        const DecodeStep done = decoder.step(&decoder.state, in, length, out.free(), out.room());
        in += done.consumed;
        length -= done.consumed;
        out.count += static_cast<int32_t>(done.produced);
        if (length == 0) return;
        if (!out.grow()) out.failed = true;
    }
}

template <class State>
void finishInto(Output &out, Decoder<State> &decoder) {
    uint8_t last[kDecodeEndBytes];
    const size_t count = decoder.finish(&decoder.state, last, sizeof last);
    for (size_t i = 0; i < count && !out.failed; ++i) {
        if (out.room() == 0 && !out.grow()) {
            out.failed = true;
            break;
        }
        out.data[out.count++] = last[i];
    }
}

// The body span, read on from the stream's position in blocks that never
// pass bodyLength bytes.
template <class State>
void decodeSpan(ReaderContext *context, Output &out, Decoder<State> decoder) {
    for (;;) {
        const int64_t wanted = int64_t{context->bodyLength} - context->bytesRead;
        if (wanted < 1 || readBlock(context, static_cast<int32_t>(wanted < kBlockSize ? wanted : kBlockSize)) < 1) {
            break;
        }
        decodeInto(out, decoder, context->buffer, static_cast<size_t>(context->bufferEnd - context->buffer));
        if (out.failed || dataEnded(decoder.state)) break;
    }
    if (!out.failed) finishInto(out, decoder);
}

template <class State>
void decodeText(Output &out, Decoder<State> decoder, const uint8_t *text, size_t length) {
    decodeInto(out, decoder, text, length);
    if (!out.failed) finishInto(out, decoder);
}

}  // namespace

int32_t renderDecodedBody(ReaderContext *context, bool base64) {
    // A body already decoded by an earlier call only continues its emission.
    if (context->bodyLength > 0 && context->resumePending && context->decoded) {
        emitBodyText(context, 0, nullptr);
        return STATUS_OK;
    }
    Output out{};
    if (!startOutput(context, &out)) return STATUS_FAILED;
    if (base64) {
        decodeSpan(context, out, base64Decoder(kRenderedBase64DropsCr));
    } else {
        decodeSpan(context, out, quotedPrintableDecoder(kBodyQuotedPrintable));
    }
    if (out.failed) return base64 ? STATUS_NO_MEMORY : STATUS_FAILED;

    context->bufferOffset = 0;
    context->cursor = out.data;
    context->bufferEnd = out.data + out.count;
    context->bodyLength = out.count;
    emitBodyText(context, 0, nullptr);
    return STATUS_OK;
}

void startPartDecoding(PartDecoding *decoding, int32_t encoding) {
    decoding->encoding = encoding;
    decoding->ended = false;
    startBase64(&decoding->base64, kRenderedBase64DropsCr);
    startQuotedPrintable(&decoding->quotedPrintable, kBodyQuotedPrintable);
}

const uint8_t *decodePartBlock(ReaderContext *context, PartDecoding *decoding, uint8_t *out, size_t *count) {
    *count = 0;
    if (decoding->ended) return out;
    const bool base64 = decoding->encoding == ENC_BASE64;
    const bool quoted = decoding->encoding == ENC_QUOTED_PRINTABLE;
    const int64_t wanted = int64_t{context->bodyLength} - context->bytesRead;
    const bool dataOver = base64 && dataEnded(decoding->base64);
    const int32_t got = wanted < 1 || dataOver
                            ? 0
                            : readBlock(context, static_cast<int32_t>(wanted < kBlockSize ? wanted : kBlockSize));
    if (got < 1) {
        // The end of the span: what an unfinished group or escape gives.
        decoding->ended = true;
        if (base64) *count = finishBase64(&decoding->base64, out, kDecodeEndBytes);
        if (quoted) *count = finishQuotedPrintable(&decoding->quotedPrintable, out, kDecodeEndBytes);
        return out;
    }
    const auto length = static_cast<size_t>(got);
    if (!base64 && !quoted) {
        *count = length;
        return context->buffer;
    }
    // A block decodes to at most its own length and an escape's byte held
    // from the block before: the room of kPartDecodedRoom always takes it.
    const DecodeStep done = base64 ? decodeBase64Step(&decoding->base64, context->buffer, length, out, kPartDecodedRoom)
                                   : decodeQuotedPrintableStep(&decoding->quotedPrintable, context->buffer, length, out,
                                                               kPartDecodedRoom);
    *count = done.produced;
    return out;
}

void renderWordText(ReaderContext *context, const uint8_t *text, size_t length, bool base64, int32_t stringMode,
                    ValueText *value) {
    Output out{};
    if (!startOutput(context, &out)) return;
    if (base64) {
        decodeText(out, base64Decoder(kRenderedBase64DropsCr), text, length);
    } else {
        decodeText(out, quotedPrintableDecoder(kWordQuotedPrintable), text, length);
    }
    // A word whose decoding fails contributes nothing.
    if (!out.failed) emitText(context, out.data, out.data + out.count, stringMode, value);
}

}  // namespace eml
