// tree_text.cpp - the body of a rendering in the tree view: the parts the
// body choice took (tree.h), in order, each read from its own content,
// decoded by its own transfer encoding through the body decoders, and
// preceded by a TOK_CHARSET of its own charset (the first part's is staged
// with the header block), with a paragraph end between two parts. The
// conversion driver (convert.cpp) runs it step by step, as it runs the flat
// view's one body span, so the rules of a rendering hold unchanged: whole
// tokens per call, the same merged stream at every buffer size, progress,
// restart.
//
// A text/html part and a format=flowed text/plain part go through their
// converter (html_text.h, flowed_text.h): each raw block is decoded, fed to
// the converter in slices, and what a slice makes is held as tokens in the
// conversion's own area, bounded by the converter's emission bound, then
// handed out in whole tokens as the caller's buffers take them. The
// converter's state goes on from call to call, so where a block, a slice or
// a buffer ends never changes the merged tokens; memory is the conversion
// area whatever the part's size. Every other part is emitted as it lies.
//
// Also the charset prescan of the HTML body parts at open.
#include <cstring>

#include "render/flowed_text.h"
#include "render/html_text.h"
#include "render/render.h"
#include "render/render_internal.h"
#include "render/token_writer.h"
#include "structure/structure.h"
#include "structure/tree.h"

namespace eml {

namespace {

constexpr int32_t kComplete = 100;

int32_t lengthOf(const TreeRecord &r) { return r.contentEnd - r.contentStart; }

int32_t charsetOf(const TreeRecord &r) { return r.charset != 0 ? r.charset : kDefaultCharset; }

const TreeRecord &partRecord(const TreeState *tree, int32_t part) { return tree->records[tree->bodyParts[part]]; }

int32_t encodingOf(const TreeRecord &r) {
    return r.coding == CODING_BASE64             ? ENC_BASE64
           : r.coding == CODING_QUOTED_PRINTABLE ? ENC_QUOTED_PRINTABLE
                                                 : ENC_NONE;
}

// ---- The converted parts -------------------------------------------------

enum ConverterKind : uint8_t { CONVERT_NONE, CONVERT_HTML, CONVERT_FLOWED };

ConverterKind converterOf(const TreeRecord &r) {
    if (r.type == TYPE_TEXT_HTML) return CONVERT_HTML;
    if (r.type == TYPE_TEXT_PLAIN && (r.format & FORMAT_FLOWED)) return CONVERT_FLOWED;
    return CONVERT_NONE;
}

// The converters are fed at most this many bytes at a time; the held
// tokens of one slice fit the area below. A sink call costs at most 27
// bytes of token framing beyond its text: a UTF-8 run's switch to charset
// 53, its text token, and the switch back written before what follows.
constexpr size_t kSlice = 1024;
constexpr size_t kFramingPerCall = 2 * kWordToken + kTextTokenHeader;
constexpr size_t heldBound(size_t n) { return htmlStepCallBound(n) * kFramingPerCall + htmlStepByteBound(n); }
static_assert(flowedStepCallBound(kSlice) <= htmlStepCallBound(kSlice) &&
                  flowedStepByteBound(kSlice) <= htmlStepByteBound(kSlice),
              "the flowed converter's slices fit the area the HTML bound sizes");
// A slice, the converter's finish, and the decoder's last bytes fed alone.
constexpr size_t kHeldSize = heldBound(kSlice) + heldBound(0) + heldBound(kDecodeEndBytes);

}  // namespace

// The state of the body part being converted, from the host's memory at
// the first converted part, freed with the tree.
struct PartConversion {
    ReaderContext *context;
    PartDecoding decoding;
    uint8_t kind;           // ConverterKind
    bool inUtf8;            // a UTF-8 run is open: the switch back is still to come
    bool finished;          // the converter's finish call has been made
    bool openText;          // the last held token is a text token more text may join
    int32_t charset;        // the part's
    int32_t textAt;         // where the open text token starts
    const uint8_t *window;  // decoded bytes not yet fed to the converter
    size_t windowLength;
    int32_t heldLength;
    int32_t heldRead;
    HtmlTextState html;
    FlowedTextState flowed;
    uint8_t decoded[kPartDecodedRoom];
    uint8_t held[kHeldSize];
};

namespace {

using direct::getLength;
using direct::putLength;

// Room for count more held bytes; the emission bounds make it always so,
// and a write that would pass the area is dropped.
bool heldRoom(const PartConversion *p, size_t count) { return count <= kHeldSize - static_cast<size_t>(p->heldLength); }

void holdWord(PartConversion *p, uint8_t type, uint32_t value) {
    if (!heldRoom(p, kWordToken)) return;
    uint8_t *at = p->held + p->heldLength;
    at[0] = type;
    putLength(at + 1, kWordToken);
    putLength(at + kTokenHeader, value);
    p->heldLength += static_cast<int32_t>(kWordToken);
    p->openText = false;
}

// What follows a UTF-8 run is in the part's charset again.
void closeUtf8(PartConversion *p) {
    if (!p->inUtf8) return;
    p->inUtf8 = false;
    holdWord(p, TOK_CHARSET, static_cast<uint32_t>(p->charset));
}

void holdText(PartConversion *p, const uint8_t *bytes, size_t count) {
    if (p->openText) {
        if (!heldRoom(p, count)) return;
        uint8_t *token = p->held + p->textAt;
        const uint32_t total = getLength(token + 1) + static_cast<uint32_t>(count);
        putLength(token + 1, total);
        putLength(token + kTokenHeader, total - kTextTokenHeader);
    } else {
        if (!heldRoom(p, kTextTokenHeader + count)) return;
        uint8_t *token = p->held + p->heldLength;
        token[0] = TOK_TEXT;
        putLength(token + 1, static_cast<uint32_t>(kTextTokenHeader + count));
        putLength(token + kTokenHeader, static_cast<uint32_t>(count));
        p->textAt = p->heldLength;
        p->heldLength += static_cast<int32_t>(kTextTokenHeader);
        p->openText = true;
    }
    std::memcpy(p->held + p->heldLength, bytes, count);
    p->heldLength += static_cast<int32_t>(count);
}

void sinkText(void *opaque, const uint8_t *bytes, size_t count) {
    auto *p = static_cast<PartConversion *>(opaque);
    closeUtf8(p);
    holdText(p, bytes, count);
}

// Characters a reference gave: under charset 53 unless the part is UTF-8.
void sinkUtf8(void *opaque, const uint8_t *bytes, size_t count) {
    auto *p = static_cast<PartConversion *>(opaque);
    if (p->charset != EML_CHARSET_UTF_8 && !p->inUtf8) {
        holdWord(p, TOK_CHARSET, EML_CHARSET_UTF_8);
        p->inUtf8 = true;
    }
    holdText(p, bytes, count);
}

void sinkParagraph(void *opaque) {
    auto *p = static_cast<PartConversion *>(opaque);
    closeUtf8(p);
    if (!heldRoom(p, kParaEndToken)) return;
    direct::putParaEnd(p->held + p->heldLength);
    p->heldLength += static_cast<int32_t>(kParaEndToken);
    p->openText = false;
}

void sinkTab(void *opaque) {
    auto *p = static_cast<PartConversion *>(opaque);
    closeUtf8(p);
    if (!heldRoom(p, kTabToken)) return;
    direct::putTab(p->held + p->heldLength);
    p->heldLength += static_cast<int32_t>(kTabToken);
    p->openText = false;
}

void feed(PartConversion *p, const uint8_t *bytes, size_t count) {
    const TextSink sink{p, sinkText, sinkUtf8, sinkParagraph, sinkTab};
    if (p->kind == CONVERT_HTML) {
        convertHtmlText(&p->html, bytes, count, &sink);
    } else {
        convertFlowedText(&p->flowed, bytes, count, &sink);
    }
}

void finishConverter(PartConversion *p) {
    const TextSink sink{p, sinkText, sinkUtf8, sinkParagraph, sinkTab};
    if (p->kind == CONVERT_HTML) {
        finishHtmlText(&p->html, &sink);
    } else {
        finishFlowedText(&p->flowed, &sink);
    }
    closeUtf8(p);
    p->finished = true;
}

void startConversion(PartConversion *p, const TreeRecord &r) {
    p->kind = converterOf(r);
    p->inUtf8 = false;
    p->finished = false;
    p->openText = false;
    p->charset = charsetOf(r);
    p->window = nullptr;
    p->windowLength = 0;
    p->heldLength = 0;
    p->heldRead = 0;
    startPartDecoding(&p->decoding, encodingOf(r));
    if (p->kind == CONVERT_HTML) {
        startHtmlText(&p->html, p->charset);
    } else {
        startFlowedText(&p->flowed, (r.format & FORMAT_DELSP) != 0);
    }
}

// 100 only once the converter has finished and every held token is out.
int32_t partProgress(const ReaderContext *c, const PartConversion *p) {
    if (p->finished && p->heldRead >= p->heldLength) return kComplete;
    const int64_t percent = c->bodyLength > 0 ? int64_t{c->bytesRead} * kComplete / c->bodyLength : 0;
    return percent >= kComplete ? kComplete - 1 : static_cast<int32_t>(percent);
}

bool reachedLimit(const ReaderContext *c) { return static_cast<uint32_t>(c->outPos - c->outStart) >= c->outLimit; }

// One step of a converted part: hand out what is held, then convert the
// next slice (reading and decoding the next block when the last is used
// up), and hand that out. *percent is the part's progress.
int32_t convertPartStep(ReaderContext *c, PartConversion *p, int32_t *percent) {
    if (!drainTokens(c, p->held, p->heldLength, &p->heldRead, true)) {
        c->outputFull = 1;
        *percent = partProgress(c, p);
        return STATUS_OK;
    }
    p->heldLength = 0;
    p->heldRead = 0;
    p->openText = false;
    if (!p->finished) {
        if (p->windowLength == 0 && !p->decoding.ended) {
            p->window = decodePartBlock(c, &p->decoding, p->decoded, &p->windowLength);
        }
        if (p->windowLength > 0) {
            const size_t count = p->windowLength < kSlice ? p->windowLength : kSlice;
            feed(p, p->window, count);
            p->window += count;
            p->windowLength -= count;
        } else if (p->decoding.ended) {
            finishConverter(p);
        }
        if (!drainTokens(c, p->held, p->heldLength, &p->heldRead, true)) c->outputFull = 1;
    }
    if (reachedLimit(c)) c->outputFull = 1;
    *percent = partProgress(c, p);
    return STATUS_OK;
}

PartConversion *conversionOf(ReaderContext *c) {
    TreeState *tree = c->tree;
    if (!tree->conversion) {
        tree->conversion = static_cast<PartConversion *>(allocOwn(c, sizeof(PartConversion)));
        if (tree->conversion) tree->conversion->context = c;
    }
    return tree->conversion;
}

// The block reader and the span fields for the content of a part.
bool openPart(ReaderContext *c, const TreeRecord &r) {
    resetPass(c);
    c->bufferEnd = c->buffer;
    c->cursor = c->buffer;
    c->resumePending = 0;
    c->rawMode = 1;
    c->bodyLength = lengthOf(r);
    c->encoding = encodingOf(r);
    return c->stream && c->stream->seek && c->stream->seek(c->stream, r.contentStart, 0) != 0;
}

// Progress over all parts, by their encoded sizes; 100 only at the end.
int32_t overallPercent(const TreeState *tree, int32_t partPercent) {
    if (tree->renderPart >= tree->bodyCount) return kComplete;
    const int64_t current = int64_t{lengthOf(partRecord(tree, tree->renderPart))} * partPercent / kComplete;
    const int64_t percent = tree->renderTotal > 0 ? (tree->renderDone + current) * kComplete / tree->renderTotal : 0;
    return percent >= kComplete ? kComplete - 1 : static_cast<int32_t>(percent);
}

// The part is done: progress moves past it.
void finishPart(TreeState *tree) {
    tree->renderDone += lengthOf(partRecord(tree, tree->renderPart));
    tree->renderPart += 1;
    tree->partOpen = 0;
}

bool roomForSeparator(const ReaderContext *c) {
    const auto used = static_cast<uint32_t>(c->outPos - c->outStart);
    constexpr ptrdiff_t kSeparator = EML_TOK_PARA_END_SIZE + EML_TOK_CHARSET_SIZE;
    return used < c->outLimit && c->outEnd - c->outPos >= kSeparator;
}

}  // namespace

void prescanHtmlBodies(ReaderContext *context) {
    ReaderContext *c = context;
    TreeState *tree = c->tree;
    if (!tree) return;
    const int32_t rawMode = c->rawMode;
    const int32_t bodyLength = c->bodyLength;
    const int32_t encoding = c->encoding;
    for (int32_t i = 0; i < tree->bodyCount; ++i) {
        TreeRecord &r = tree->records[tree->bodyParts[i]];
        if (r.type != TYPE_TEXT_HTML || (r.format & FORMAT_CHARSET_NAMED) || lengthOf(r) <= 0) continue;
        if (!openPart(c, r)) continue;
        PartDecoding decoding;
        startPartDecoding(&decoding, encodingOf(r));
        uint8_t head[kHtmlPrescanLength];
        uint8_t decoded[kPartDecodedRoom];
        size_t length = 0;
        while (length < sizeof head && !decoding.ended) {
            size_t count = 0;
            const uint8_t *bytes = decodePartBlock(c, &decoding, decoded, &count);
            if (count > sizeof head - length) count = sizeof head - length;
            std::memcpy(head + length, bytes, count);
            length += count;
        }
        const std::string_view name = prescanHtmlCharset(head, length);
        const int32_t charset = name.empty() ? EML_CHARSET_UNKNOWN
                                             : charsetFromName(name.data(), static_cast<int32_t>(name.size()));
        if (charset == EML_CHARSET_UNKNOWN) continue;
        r.charset = static_cast<uint8_t>(charset);
        if (i == 0) c->charsetId = charset;
    }
    resetPass(c);
    c->rawMode = rawMode;
    c->bodyLength = bodyLength;
    c->encoding = encoding;
    c->cursor = c->buffer;
}

bool startTreeBody(ReaderContext *context) {
    TreeState *tree = context->tree;
    tree->renderPart = 0;
    tree->partOpen = 0;
    tree->renderDone = 0;
    tree->renderTotal = 0;
    for (int32_t i = 0; i < tree->bodyCount; ++i) tree->renderTotal += lengthOf(partRecord(tree, i));
    return tree->bodyCount > 0;
}

int32_t treeBodyStep(ReaderContext *context, int32_t *percent) {
    ReaderContext *c = context;
    TreeState *tree = c->tree;
    while (tree->renderPart < tree->bodyCount) {
        const TreeRecord &r = partRecord(tree, tree->renderPart);
        if (!tree->partOpen) {
            if (tree->renderPart > 0) {
                if (!roomForSeparator(c)) {
                    c->outputFull = 1;
                    *percent = overallPercent(tree, 0);
                    return STATUS_OK;
                }
                writeParaEnd(c);
                writeCharset(c, charsetOf(r));
            }
            if (lengthOf(r) <= 0) {
                finishPart(tree);
                continue;
            }
            if (!openPart(c, r)) return STATUS_FAILED;
            if (converterOf(r) != CONVERT_NONE) {
                PartConversion *conversion = conversionOf(c);
                if (!conversion) return STATUS_NO_MEMORY;
                startConversion(conversion, r);
            }
            tree->partOpen = 1;
        }
        int32_t partPercent = 0;
        const int32_t status = converterOf(r) != CONVERT_NONE ? convertPartStep(c, tree->conversion, &partPercent)
                                                              : renderBodyStep(c, &partPercent);
        if (status != STATUS_OK) return status;
        if (partPercent >= kComplete) {
            finishPart(tree);
            partPercent = 0;
        }
        *percent = overallPercent(tree, partPercent);
        return STATUS_OK;
    }
    *percent = kComplete;
    return STATUS_OK;
}

}  // namespace eml
