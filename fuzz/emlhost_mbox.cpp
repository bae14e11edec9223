// emlhost_mbox.cpp - fuzz target for emlhost's mailbox splitting: the
// scanner (reading in pieces of several sizes, so that lines cross them)
// must find exactly the messages a plain in-memory splitter finds, and the
// stream over each message must deliver its bytes with the first '>' of
// every quoted "From " line dropped, read in any pieces and from any
// offset.
//
// Input: a mailbox as it stands (pieces of 65536, 13 and 1 bytes), or
//   0xff, piece size, read size, seek offset (two bytes), then the mailbox.
// Sizes are fuzzinput::shortReadSize values (0 taken as 1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "mbox.h"

namespace {

using emlhost::tool::InputFile;
using emlhost::tool::MboxMessage;
using emlhost::tool::MboxMessageStream;

[[noreturn]] void breach(const char *what, long long value = 0) { fuzzinput::breach("mbox", what, value); }

// The rules as the manual states them, on the whole text at once: a line
// beginning "From " starts a message (after that line); the empty line
// before it belongs to the separator; a line of one or more '>' and then
// "From " inside a message is quoted.
bool isQuotedFrom(std::string_view line) {
    size_t arrows = 0;
    while (arrows < line.size() && line[arrows] == '>') ++arrows;
    return arrows > 0 && line.substr(arrows, 5) == "From ";
}

std::vector<MboxMessage> referenceSplit(std::string_view box) {
    std::vector<MboxMessage> out;
    size_t previousStart = 0;
    bool previousEmpty = false;
    for (size_t at = 0; at < box.size();) {
        const size_t newline = box.find('\n', at);
        const size_t next = newline == std::string_view::npos ? box.size() : newline + 1;
        const std::string_view line = box.substr(at, next - at);
        if (line.substr(0, 5) == "From ") {
            if (!out.empty()) out.back().end = previousEmpty ? previousStart : at;
            out.push_back(MboxMessage{next, box.size(), {}});
        } else if (!out.empty() && isQuotedFrom(line)) {
            out.back().quoted.push_back(at);
        }
        previousStart = at;
        previousEmpty = line == "\n" || line == "\r\n";
        at = next;
    }
    if (!out.empty() && previousEmpty) out.back().end = previousStart;
    for (MboxMessage &message : out) {
        if (message.end < message.start) message.end = message.start;
        while (!message.quoted.empty() && message.quoted.back() >= message.end) message.quoted.pop_back();
    }
    return out;
}

// Offsets of a mailbox in memory fit a size_t.
size_t sizeOf(uint64_t offset) { return static_cast<size_t>(offset); }

std::string unquoted(std::string_view box, const MboxMessage &message) {
    std::string out;
    size_t from = sizeOf(message.start);
    for (uint64_t quote : message.quoted) {
        out.append(box.substr(from, sizeOf(quote) - from));
        from = sizeOf(quote) + 1;  // the first '>'
    }
    out.append(box.substr(from, sizeOf(message.end) - from));
    return out;
}

// Reads count bytes at offset (seek first) through the stream's table.
std::string readAt(HostStream *stream, int32_t offset, int32_t count) {
    if (!stream->seek(stream, offset, 0)) breach("a seek inside the message failed", offset);
    std::string out(static_cast<size_t>(count), '\0');
    const int32_t got = stream->read(stream, out.data(), count);
    if (got < 0 || got > count) breach("a read returned more than asked", got);
    out.resize(static_cast<size_t>(got));
    return out;
}

void checkStream(const std::shared_ptr<const InputFile> &file, const MboxMessage &message, const std::string &expected,
                 int32_t readSize, int32_t seekOffset) {
    auto stream = MboxMessageStream::open(file, message);
    HostStream *raw = stream->raw();
    if (!raw->open(raw)) breach("the message stream did not open");
    std::string whole;
    for (;;) {
        std::string piece(static_cast<size_t>(readSize), '\0');
        const int32_t got = raw->read(raw, piece.data(), readSize);
        if (got < 0 || got > readSize) breach("a read returned more than asked", got);
        if (got == 0) break;
        whole.append(piece, 0, static_cast<size_t>(got));
        if (whole.size() > expected.size()) break;
    }
    if (whole != expected)
        breach("the message's bytes differ from the reference", static_cast<long long>(whole.size()));
    const auto size = static_cast<int32_t>(expected.size());
    const int32_t offset = size == 0 ? 0 : seekOffset % (size + 1);
    const std::string got = readAt(raw, offset, readSize);
    if (got != expected.substr(static_cast<size_t>(offset), static_cast<size_t>(readSize)))
        breach("a read after a seek differs from the reference", offset);
    raw->close(raw);
}

bool sameMessages(const std::vector<MboxMessage> &a, const std::vector<MboxMessage> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].quoted != b[i].quoted) return false;
    return true;
}

size_t pieceFrom(uint8_t control) {
    const int32_t n = fuzzinput::shortReadSize(control);
    return n > 0 ? static_cast<size_t>(n) : 1u;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzinput::Reader in(data, size);
    std::vector<size_t> pieces = {size_t{1} << 16, 13, 1};
    int32_t readSize = 4096;
    int32_t seekOffset = 7;
    if (in.hasControl()) {
        in.byte();
        pieces = {size_t{1} << 16, pieceFrom(in.byte())};
        readSize = static_cast<int32_t>(pieceFrom(in.byte()));
        seekOffset = in.word();
    }
    const std::string box(in.rest());
    if (box.size() > (size_t{1} << 20)) return 0;
    const auto file = InputFile::fromBytes(box);
    const std::vector<MboxMessage> expected = referenceSplit(box);
    for (size_t piece : pieces) {
        std::vector<MboxMessage> found;
        std::string error;
        if (!emlhost::tool::scanMbox(*file, found, error, piece)) breach("a mailbox in memory could not be read");
        if (!sameMessages(found, expected))
            breach("the messages differ from the reference", static_cast<long long>(piece));
    }
    for (const MboxMessage &message : expected)
        checkStream(file, message, unquoted(box, message), readSize, seekOffset);
    return 0;
}
