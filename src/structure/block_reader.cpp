// block_reader.cpp - the only way any subsystem reads the message: readBlock
// fills the context's buffer with the next block of at most 4096 bytes,
// readByte hands the block out byte by byte under a byte limit.
//
// In line mode the first block decides the line terminator, and a full
// block keeps lines and boundary delimiters whole: its unfinished tail is
// held back in carry and starts the next block. In raw mode blocks are
// delivered exactly as read.
//
// Also the ways a pass crosses a block end: the next line-mode block with
// its offset, the next line, the pairs after a delimiter, and the next
// block of rendered text with a CR LF split between two blocks.
#include <cstring>

#include "structure/structure.h"
#include "structure/text.h"

namespace eml {

namespace {

// Length of the block up to its first NUL byte (the searches stop there).
int32_t textLength(const uint8_t *block, int32_t length) {
    const void *nul = std::memchr(block, 0, static_cast<size_t>(length));
    return nul ? static_cast<int32_t>(static_cast<const uint8_t *>(nul) - block) : length;
}

// Learns the terminator from the block's first line end: its first CR or
// LF, whichever comes first (a stray CR or one CR LF line further on does
// not decide for an LF message). False when the block holds neither before
// its first NUL.
bool detectTerminator(ReaderContext *context, int32_t length) {
    const uint8_t *block = context->buffer;
    size_t searched = static_cast<size_t>(textLength(block, length));
    const auto *lf = static_cast<const uint8_t *>(std::memchr(block, '\n', searched));
    const size_t beforeLf = lf ? static_cast<size_t>(lf - block) : searched;
    const auto *cr = static_cast<const uint8_t *>(std::memchr(block, '\r', beforeLf));
    const uint8_t *found = cr ? cr : lf;
    if (!found) return false;
    // The byte after the CR is inside the block or the NUL written after it.
    takeTerminator(context, *found, found[1]);
    return true;
}

// Index of the last occurrence of the delimiter (occurrences do not
// overlap; the search stops at the first NUL), or -1.
int32_t lastDelimiter(const ReaderContext *context, int32_t length) {
    auto *block = const_cast<uint8_t *>(context->buffer);
    const uint8_t *end = block + textLength(block, length);
    const auto *needle = reinterpret_cast<const uint8_t *>(context->delimiter);
    size_t needleLength = std::strlen(context->delimiter);
    int32_t last = -1;
    uint8_t *from = block;
    while (uint8_t *hit = text::findBytes(from, end, needle, needleLength)) {
        last = static_cast<int32_t>(hit - block);
        from = hit + needleLength;
    }
    return last;
}

// Where a full line-mode block without a usable delimiter cut ends: just
// after the last line end, searching backwards from the block's end (the
// terminator that ends the block itself is not a cut point, index 0 is
// never tested). Cut points that would start the next block with a folded
// continuation line or an empty line are passed over, so header fields
// and their parameters stay in one block; only when every line end is
// such a point is the last one taken. -1 when nothing is held back.
int32_t terminatorCut(const ReaderContext *context, int32_t length) {
    const uint8_t *block = context->buffer;
    const uint8_t first = context->eol[0];
    int32_t fallback = -1;
    for (int32_t i = length - context->eolLength - 1; i >= 1; --i) {
        if (block[i] != first) continue;
        if (fallback < 0) fallback = i;
        uint8_t next = block[i + context->eolLength];
        if (!text::isBlank(next) && next != first) return i + context->eolLength;
    }
    return fallback < 0 ? -1 : fallback + context->eolLength;
}

// Moves the bytes from index cut to the end of the block into carry.
void holdBack(ReaderContext *context, int32_t length, int32_t cut) {
    int32_t tail = length - cut;
    std::memcpy(context->carry, context->buffer + cut, static_cast<size_t>(tail));
    context->carryLength = tail;
}

int32_t finishBlock(ReaderContext *context, int32_t length) {
    context->buffer[length] = 0;
    context->bufferEnd = context->buffer + length;
    // Wraps rather than overflows; the scan refuses a message before its
    // offsets reach 2 GiB.
    context->bytesRead = static_cast<int32_t>(static_cast<uint32_t>(context->bytesRead) +
                                              static_cast<uint32_t>(length));
    return length;
}

}  // namespace

int32_t readBlock(ReaderContext *context, int32_t wanted) {
    if (wanted < 1) return 0;
    if (wanted > kBlockSize) wanted = kBlockSize;

    if (context->carryLength >= wanted) {
        std::memcpy(context->buffer, context->carry, static_cast<size_t>(wanted));
        context->carryLength -= wanted;
        std::memmove(context->carry, context->carry + wanted, static_cast<size_t>(context->carryLength));
        return finishBlock(context, wanted);
    }

    int32_t held = context->carryLength;
    std::memcpy(context->buffer, context->carry, static_cast<size_t>(held));
    int32_t asked = wanted - held;
    HostStream *stream = context->stream;
    int32_t got = (stream && stream->read) ? stream->read(stream, context->buffer + held, asked) : 0;
    if (got < 0) got = 0;
    if (got > asked) got = asked;  // a host claiming more than it was asked for
    context->carryLength = 0;
    int32_t length = held + got;
    context->buffer[length] = 0;
    if (got == 0) return finishBlock(context, length);

    if (context->eolLength == 0 && context->rawMode == 0 && !detectTerminator(context, length)) {
        return 0;  // no line end yet: the block is dropped, the next one tries again
    }

    if (got == asked && context->rawMode == 0) {
        int32_t cut = -1;
        if (context->delimiterLength != 0 && context->delimiter[0] != '\0') {
            // An occurrence at the very start is no cut point: holding back
            // the whole block would read as the end of the data.
            int32_t last = lastDelimiter(context, length);
            if (last >= 1 && length - last <= kBlockSize - 1) cut = last;
        }
        // Whenever the delimiter holds nothing back the block still ends at
        // a line end, so a delimiter line is never split between blocks.
        if (cut < 0) cut = terminatorCut(context, length);
        if (cut >= 0) {
            holdBack(context, length, cut);
            length = cut;
        }
    }
    return finishBlock(context, length);
}

uint8_t *readTextBlock(ReaderContext *context, int32_t wanted) {
    // The block before is still in view; a pass starts with an empty block.
    const bool endedInCr = context->bufferEnd && context->bufferEnd > context->buffer && context->bufferEnd[-1] == '\r';
    if (readBlock(context, wanted) < 1) return nullptr;
    uint8_t *text = context->buffer;
    if (endedInCr && *text == '\n') ++text;
    return text;
}

namespace {

// Keeps the last two bytes before the block about to be read.
void keepBlockTail(ReaderContext *context, int32_t consumed) {
    if (consumed >= 2) context->blockTail[0] = context->buffer[consumed - 2];
    if (consumed == 1) context->blockTail[0] = context->blockTail[1];
    if (consumed >= 1) context->blockTail[1] = context->buffer[consumed - 1];
}

}  // namespace

void takeTerminator(ReaderContext *context, uint8_t found, uint8_t next) {
    const bool crLf = found == '\r' && next == '\n';
    context->eol[0] = found;
    context->eol[1] = crLf ? '\n' : 0;
    context->eolLength = crLf ? 2 : 1;
}

int32_t readNextLineBlock(ReaderContext *context, int32_t limit) {
    const int32_t consumed = context->bufferEnd ? static_cast<int32_t>(context->bufferEnd - context->buffer) : 0;
    if (limit != kNoLimit && static_cast<int64_t>(context->bufferOffset) + consumed >= limit) return 0;
    context->bufferOffset += consumed;
    keepBlockTail(context, consumed);
    const int32_t mode = context->rawMode;
    context->rawMode = 0;
    int32_t length = readBlock(context, kBlockSize);
    context->rawMode = mode;
    // The structure scan refuses such a message before any offset in it
    // could overflow.
    if (length > 0 && static_cast<int64_t>(context->bufferOffset) + length > INT32_MAX) length = kBlockRefused;
    if (length <= 0) {
        context->buffer[0] = 0;
        context->bufferEnd = context->buffer;
    }
    return length;
}

int32_t delimiterLineEnd(const ReaderContext *context, const uint8_t *position) {
    const ptrdiff_t at = position - context->buffer;
    // The byte `back` places before position, from the block or its tail.
    auto before = [&](ptrdiff_t back) -> uint8_t {
        const ptrdiff_t index = at - back;
        if (index >= 0) return context->buffer[index];
        return index >= -2 ? context->blockTail[index + 2] : 0;
    };
    const uint8_t last = before(1);
    if (last == '\n') return before(2) == '\r' ? 2 : 1;
    if (last == '\r') return 1;
    return context->eolLength;
}

uint8_t *startLineInNextBlock(ReaderContext *context, bool splitLineEnd) {
    if (readNextLineBlock(context, kNoLimit) <= 0) return context->bufferEnd;
    uint8_t *p = context->buffer;
    // A CR LF split by the block's end: its LF begins the new block, and
    // when it is the whole block the next line begins the one after.
    if (splitLineEnd && p < context->bufferEnd && *p == context->eol[1]) {
        ++p;
        if (p >= context->bufferEnd)
            return readNextLineBlock(context, kNoLimit) > 0 ? context->buffer : context->bufferEnd;
    }
    return p;
}

uint8_t *advanceLineAcrossBlocks(ReaderContext *context, uint8_t *p) {
    for (;;) {
        uint8_t *end = context->bufferEnd;
        if (p < end) {
            if (auto *found = static_cast<uint8_t *>(std::memchr(p, context->eol[0], static_cast<size_t>(end - p)))) {
                bool newBlock = false;
                return stepOverLineEnd(context, found, &newBlock);
            }
        }
        if (readNextLineBlock(context, kNoLimit) <= 0) return context->bufferEnd;
        p = context->buffer;
    }
}

namespace {

// Steps over "--" and line-end pairs at *position within the block. The
// pair test reads p[0] and p[1], at most the block's closing NUL; with a
// one-byte terminator a line end matches only as the block's last byte
// (followed by the NUL), which moves p one past the block: p is then
// clamped to the block's end and the result says the line end was taken.
bool stepPairs(const ReaderContext *context, uint8_t **position, bool *stepped) {
    uint8_t *p = *position;
    const uint8_t *end = context->bufferEnd;
    *stepped = false;
    while (p < end && ((p[0] == '-' && p[1] == '-') || (p[0] == context->eol[0] && p[1] == context->eol[1]))) {
        p += 2;
        *stepped = true;
    }
    bool overshot = p > end;
    *position = overshot ? const_cast<uint8_t *>(end) : p;
    return overshot;
}

}  // namespace

bool stepPastDelimiter(ReaderContext *context, uint8_t **position, const BlockSupply *supply) {
    uint8_t *p = *position;
    bool stepped = false;
    // With a one-byte terminator a delimiter line whose line end closes the
    // block has had that line end consumed: the next block starts a line.
    bool atLineStart = stepPairs(context, &p, &stepped) && context->eolLength == 1;
    while (p >= context->bufferEnd && supply->next(context, supply->state) > 0) {
        p = context->buffer;
        bool overshot = stepPairs(context, &p, &stepped);
        if (stepped) atLineStart = overshot && context->eolLength == 1;
    }
    *position = p;
    return atLineStart;
}

int32_t readByte(ReaderContext *context, int32_t limit) {
    if (limit < 1) {
        if (context->cursor < context->bufferEnd) return *context->cursor++;
        return -1;
    }
    if (context->bytesRead > 0 && context->cursor < context->bufferEnd) return *context->cursor++;
    int64_t wanted = static_cast<int64_t>(limit) - context->bytesRead;
    if (wanted > kBlockSize) wanted = kBlockSize;
    if (wanted < 1 || readBlock(context, static_cast<int32_t>(wanted)) < 1) return -1;
    context->cursor = context->buffer;
    return *context->cursor++;
}

}  // namespace eml
