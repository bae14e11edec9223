// mbox.h - mailbox files: finding the messages in one, and an input stream
// over one message's byte range that drops the first '>' of every quoted
// ">From " line (">>From " included) while it reads.
#ifndef EMLHOST_MBOX_H
#define EMLHOST_MBOX_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "input_file.h"

namespace emlhost::tool {

struct MboxMessage {
    uint64_t start = 0;  // file offset of the first byte after the "From " line
    uint64_t end = 0;    // file offset just past the message
    // File offsets of the '>' bytes to drop, in increasing order.
    std::vector<uint64_t> quoted;
};

// True when the file's first line begins with "From ".
bool looksLikeMbox(const std::string &path);

// Splits a mailbox at its "From " lines. The line end that precedes a
// "From " line belongs to the separator, not to the message before it.
// False (error set) when the file cannot be read. pieceSize: how much is
// read at a time (tests make it small, so that lines cross the pieces).
bool scanMbox(const InputFile &file, std::vector<MboxMessage> &messages, std::string &error,
              size_t pieceSize = size_t{1} << 16);
bool scanMbox(const std::string &path, std::vector<MboxMessage> &messages, std::string &error);

// An input stream over one message of a mailbox (or over the whole of a
// file, a range without quoted lines), reading the file through a buffer
// of its own; seek offsets count the unquoted bytes. Streams over one file
// may read it from several threads.
class MboxMessageStream final : public InputStream {
public:
    static std::unique_ptr<MboxMessageStream> open(std::shared_ptr<const InputFile> file, MboxMessage message);
    // Null (error set) when the file cannot be opened.
    static std::unique_ptr<MboxMessageStream> open(const std::string &path, MboxMessage message, std::string &error);
    ~MboxMessageStream() override;

protected:
    size_t readAt(uint64_t position, void *destination, size_t count) override;
    uint64_t size() const override { return size_; }

private:
    MboxMessageStream(std::shared_ptr<const InputFile> file, MboxMessage message);
    // Reads raw bytes of the file at offset into destination, through the buffer.
    size_t readRaw(uint64_t offset, char *destination, size_t count);

    std::shared_ptr<const InputFile> file_;
    MboxMessage message_;
    uint64_t size_;
    // unquotedAt_[i]: the unquoted offset at which the byte after the i-th
    // dropped '>' lands; equal to quoted[i] - start - i.
    std::vector<uint64_t> unquotedAt_;
    std::vector<char> buffer_;
    uint64_t bufferOffset_ = 0;
    size_t bufferLength_ = 0;
};

}  // namespace emlhost::tool

#endif
