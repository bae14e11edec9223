// input_file.h - a file emlhost reads messages from, read by offset so that
// several jobs may read one file at once, and standard input or a pipe
// copied into an anonymous temporary file first (the reader seeks).
#ifndef EMLHOST_INPUT_FILE_H
#define EMLHOST_INPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace emlhost::tool {

// The reader refuses a message of 2 GiB or more.
inline constexpr uint64_t kMaxMessageBytes = uint64_t{1} << 31;

class InputFile {
public:
    // Opens path (without following a symbolic link when followLinks is
    // false); null with the reason in words.
    static std::shared_ptr<InputFile> open(const std::string &path, bool followLinks, std::string &error);
    // Reads standard input (path "-") or a pipe, FIFO or device to its end
    // into a temporary file that has no name. A mailbox is copied whole;
    // anything else only up to the reader's limit, and more is an error.
    static std::shared_ptr<InputFile> spool(const std::string &path, std::string &error);
    // Bytes in memory read as a file (tests, fuzzing).
    static std::shared_ptr<InputFile> fromBytes(std::string bytes);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Up to count bytes at offset; fewer only at the end or on an error.
    size_t readAt(uint64_t offset, void *destination, size_t count) const;
    uint64_t size() const { return size_; }
    // The first bytes, enough to tell what the file holds.
    std::string head() const;

private:
    InputFile(std::FILE *file, uint64_t size) : file_(file), size_(size) {}
    std::FILE *file_;  // null for bytes in memory
    uint64_t size_;
    std::string bytes_;
};

enum class Content {
    Message,  // begins with a header field
    Mailbox,  // begins with a "From " line
    Other,
};

// How many first bytes tell what a file holds, and what they tell.
inline constexpr size_t kHeadBytes = 1024;
Content classifyContent(std::string_view head);

// Why a file could not be opened, from errno: a link refused, or the
// system's words.
std::string describeOpenError(int code);

}  // namespace emlhost::tool

#endif
