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
// A text/html part is rendered as a text/plain one; the step of each part
// is where a converter of its type goes.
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

// The block reader and the span fields for the content of a part.
bool openPart(ReaderContext *c, const TreeRecord &r) {
    resetPass(c);
    c->bufferEnd = c->buffer;
    c->cursor = c->buffer;
    c->resumePending = 0;
    c->rawMode = 1;
    c->bodyLength = lengthOf(r);
    c->encoding = r.coding == CODING_BASE64             ? ENC_BASE64
                  : r.coding == CODING_QUOTED_PRINTABLE ? ENC_QUOTED_PRINTABLE
                                                        : ENC_NONE;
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
            tree->partOpen = 1;
        }
        int32_t partPercent = 0;
        const int32_t status = renderBodyStep(c, &partPercent);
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
