// mbox.cpp - the mailbox scan and the unquoting message stream.
#include "mbox.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace emlhost::tool {

namespace {

constexpr size_t kStreamBuffer = 1u << 16;

// Classifies one line of the mailbox by its first bytes.
enum class LineKind { Separator, Quoted, Other };

LineKind classify(std::string_view line) {
    if (line.substr(0, 5) == "From ") return LineKind::Separator;
    size_t arrows = 0;
    while (arrows < line.size() && line[arrows] == '>') ++arrows;
    if (arrows > 0 && line.substr(arrows, 5) == "From ") return LineKind::Quoted;
    return LineKind::Other;
}

// Feeds the file's lines, with their file offsets, to a callback. A line
// longer than the buffer is passed in pieces; only its first piece counts
// as a line start.
template <typename OnLine>
bool forEachLine(const InputFile &file, size_t pieceSize, OnLine onLine, uint64_t &fileSize) {
    std::vector<char> buffer(std::max<size_t>(pieceSize, 1));
    std::string carry;  // the start of a line cut by the buffer end (at most a few bytes kept)
    uint64_t offset = 0;       // file offset of buffer[0]
    uint64_t lineStart = 0;    // file offset of the current line's first byte
    bool atLineStart = true;
    for (;;) {
        const size_t got = file.readAt(offset, buffer.data(), buffer.size());
        if (got == 0) break;
        size_t at = 0;
        while (at < got) {
            const char *newline = static_cast<const char *>(std::memchr(buffer.data() + at, '\n', got - at));
            const size_t end = newline ? static_cast<size_t>(newline - buffer.data()) + 1 : got;
            if (atLineStart || !carry.empty()) {
                // Only the first bytes of a line decide its kind: collect
                // up to 64 of them, even across the buffer end. A run of
                // '>' of any length is kept as one: what follows it says
                // whether the line is a quoted "From " line.
                if (atLineStart) {
                    lineStart = offset + at;
                    carry.clear();
                }
                size_t from = at;
                if (carry.empty() && from < end && buffer[from] == '>') carry.push_back(buffer[from++]);
                if (carry == ">")
                    while (from < end && buffer[from] == '>') ++from;
                const size_t want = std::min<size_t>(64 - std::min<size_t>(64, carry.size()), end - from);
                carry.append(buffer.data() + from, want);
                const bool complete = newline != nullptr || carry.size() >= 64;
                if (complete) {
                    onLine(lineStart, std::string_view(carry));
                    carry.clear();
                    carry.shrink_to_fit();
                }
                atLineStart = false;
                if (!complete) carry.reserve(64);
            }
            if (newline) atLineStart = true;
            at = end;
        }
        offset += got;
    }
    if (!carry.empty()) onLine(lineStart, std::string_view(carry));
    fileSize = offset;
    return offset == file.size();
}

}  // namespace

bool looksLikeMbox(const std::string &path) {
    std::string error;
    const auto file = InputFile::open(path, true, error);
    return file && classifyContent(file->head()) == Content::Mailbox;
}

bool scanMbox(const std::string &path, std::vector<MboxMessage> &messages, std::string &error) {
    const auto file = InputFile::open(path, true, error);
    return file && scanMbox(*file, messages, error);
}

bool scanMbox(const InputFile &file, std::vector<MboxMessage> &messages, std::string &error, size_t pieceSize) {
    messages.clear();
    // The line end before a separator: where the previous message ends.
    uint64_t previousLineStart = 0;
    bool previousLineEmpty = false;
    uint64_t fileSize = 0;
    auto onLine = [&](uint64_t lineStart, std::string_view head) {
        // A separator line longer than the head: its message starts here.
        if (!messages.empty() && messages.back().start == UINT64_MAX) messages.back().start = lineStart;
        const LineKind kind = classify(head);
        if (kind == LineKind::Separator) {
            if (!messages.empty()) {
                // Drop the one empty line that separates messages.
                messages.back().end = previousLineEmpty ? previousLineStart : lineStart;
            }
            MboxMessage next;
            const size_t lineEnd = head.find('\n');
            next.start = lineEnd != std::string_view::npos ? lineStart + lineEnd + 1 : UINT64_MAX;
            messages.push_back(std::move(next));
        } else if (!messages.empty() && kind == LineKind::Quoted) {
            messages.back().quoted.push_back(lineStart);
        }
        previousLineStart = lineStart;
        previousLineEmpty = head == "\n" || head == "\r\n";
    };
    if (!forEachLine(file, pieceSize, onLine, fileSize)) {
        error = "cannot be read to its end";
        return false;
    }
    for (MboxMessage &message : messages) {
        if (message.start == UINT64_MAX || message.start > fileSize) message.start = fileSize;
    }
    if (!messages.empty()) messages.back().end = previousLineEmpty ? previousLineStart : fileSize;
    for (MboxMessage &message : messages) {
        if (message.end < message.start) message.end = message.start;
        // A quoted line that the separator rule cut off is no longer inside.
        while (!message.quoted.empty() && message.quoted.back() >= message.end) message.quoted.pop_back();
    }
    return true;
}

std::unique_ptr<MboxMessageStream> MboxMessageStream::open(std::shared_ptr<const InputFile> file, MboxMessage message) {
    return std::unique_ptr<MboxMessageStream>(new MboxMessageStream(std::move(file), std::move(message)));
}

std::unique_ptr<MboxMessageStream> MboxMessageStream::open(const std::string &path, MboxMessage message,
                                                           std::string &error) {
    auto file = InputFile::open(path, true, error);
    return file ? open(std::move(file), std::move(message)) : nullptr;
}

MboxMessageStream::MboxMessageStream(std::shared_ptr<const InputFile> file, MboxMessage message)
    : file_(std::move(file)), message_(std::move(message)), buffer_(kStreamBuffer) {
    const uint64_t rawLength = message_.end - message_.start;
    size_ = rawLength - message_.quoted.size();
    unquotedAt_.reserve(message_.quoted.size());
    for (size_t i = 0; i < message_.quoted.size(); ++i)
        unquotedAt_.push_back(message_.quoted[i] - message_.start - i);
}

MboxMessageStream::~MboxMessageStream() = default;

size_t MboxMessageStream::readRaw(uint64_t offset, char *destination, size_t count) {
    size_t placed = 0;
    while (placed < count) {
        if (offset >= bufferOffset_ && offset < bufferOffset_ + bufferLength_) {
            const size_t within = static_cast<size_t>(offset - bufferOffset_);
            const size_t take = std::min(count - placed, bufferLength_ - within);
            std::memcpy(destination + placed, buffer_.data() + within, take);
            placed += take;
            offset += take;
            continue;
        }
        bufferOffset_ = offset;
        bufferLength_ = file_->readAt(offset, buffer_.data(), buffer_.size());
        if (bufferLength_ == 0) break;
    }
    return placed;
}

// Unquoted position p maps to file offset start + p + k, where k is the
// number of dropped bytes before it: the count of unquotedAt_ entries <= p.
size_t MboxMessageStream::readAt(uint64_t position, void *destination, size_t count) {
    auto *out = static_cast<char *>(destination);
    size_t placed = 0;
    while (placed < count && position < size_) {
        const auto next = std::upper_bound(unquotedAt_.begin(), unquotedAt_.end(), position);
        const auto dropped = static_cast<size_t>(next - unquotedAt_.begin());
        const uint64_t raw = message_.start + position + dropped;
        // Read up to the next dropped byte, or the end of the message.
        const uint64_t stop = next == unquotedAt_.end() ? message_.end : message_.quoted[static_cast<size_t>(dropped)];
        const uint64_t room = std::min<uint64_t>(stop - raw, count - placed);
        const size_t got = readRaw(raw, out + placed, static_cast<size_t>(room));
        placed += got;
        position += got;
        if (got < room) break;
    }
    return placed;
}

}  // namespace emlhost::tool
