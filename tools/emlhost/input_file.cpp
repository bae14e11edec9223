// input_file.cpp - positional reads, the spool of standard input and
// pipes, and the check of what a file holds.
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform.h"

namespace emlhost::tool {

namespace {

// Gives the program files it can read at any offset, and judges from the first bytes whether text
// is a message or a mailbox. open takes a file as it is, spool first copies a stream into a
// temporary file, and fromBytes keeps bytes in memory; readAt then serves all three alike, within
// the size fixed at creation. A failed open or spool closes what it opened, returns null and
// leaves the reason in error.
constexpr size_t kSpoolPiece = size_t{1} << 16;

std::string systemError() { return std::strerror(errno != 0 ? errno : EIO); }

// A header field's name is printable ASCII without a colon (RFC 5322);
// blanks before the colon are the obsolete syntax, still met in old mail.
bool isHeaderLine(std::string_view line) {
    // For "Subject : hi" the first loop stops at 7, the second passes the blank, and the colon at
    // 8 makes it a header. Bytes above 0x7F end the name whether char is signed or not.
    size_t at = 0;
    while (at < line.size() && line[at] > ' ' && line[at] < 0x7F && line[at] != ':') ++at;
    // A folded line begins with a blank, so it has no name and is refused here.
    if (at == 0) return false;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at < line.size() && line[at] == ':';
}

}  // namespace

Content classifyContent(std::string_view head) {
    // "From: a@b" does not match, as its fifth character is a colon, and goes on to the header
    // test.
    if (head.substr(0, 5) == "From ") return Content::Mailbox;
    return isHeaderLine(head.substr(0, head.find('\n'))) ? Content::Message : Content::Other;
}

std::string describeOpenError(int code) {
    if (code == ELOOP) return "is a symbolic link now; not followed";
    return std::string("cannot be read (") + std::strerror(code != 0 ? code : EIO) + ")";
}

std::shared_ptr<InputFile> InputFile::open(const std::string &path, bool followLinks, std::string &error) {
    // Cleared so that a failure that sets no errno is told as EIO, not as some older error.
    errno = 0;
    std::FILE *file = platform::openForReading(path, followLinks);
    if (!file) {
        error = describeOpenError(errno);
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);  // read by offset only
    uint64_t size = 0;
    if (!platform::fileSize(file, size)) {
        // The text is built before fclose, which may change errno.
        error = "cannot be read (" + systemError() + ")";
        std::fclose(file);
        return nullptr;
    }
    return std::shared_ptr<InputFile>(new InputFile(file, size));
}

std::shared_ptr<InputFile> InputFile::spool(const std::string &path, std::string &error) {
    const bool standardInput = path == "-";
    std::FILE *source = standardInput ? stdin : platform::openForReading(path, true);
    if (!source) {
        error = "cannot be read (" + systemError() + ")";
        return nullptr;
    }
    std::FILE *spooled = platform::openAnonymousTemporary();
    if (!spooled) {
        error = "cannot be copied into a temporary file (" + systemError() +
                "); set TMPDIR to a folder with room, or give a file";
        if (!standardInput) std::fclose(source);
        return nullptr;
    }
    std::vector<char> piece(kSpoolPiece);
    uint64_t size = 0;
    bool mailbox = false;
    bool tooLarge = false;
    for (size_t got; (got = std::fread(piece.data(), 1, piece.size(), source)) > 0;) {
        // Only the first piece is judged; later ones may begin anywhere in the text.
        if (size == 0) mailbox = classifyContent(std::string_view(piece.data(), got)) == Content::Mailbox;
        // Tested before the write, so the piece that reaches the limit is never copied. A message
        // of 2^31 - 1 bytes still passes.
        if (!mailbox && size + got >= kMaxMessageBytes) {
            tooLarge = true;
            break;
        }
        if (std::fwrite(piece.data(), 1, got, spooled) != got) break;
        size += got;
    }
    const bool readFailed = std::ferror(source) != 0;
    // Flushing here brings out a full disk now, while it can still be reported.
    const bool writeFailed = std::fflush(spooled) != 0 || std::ferror(spooled) != 0;
    if (!standardInput) std::fclose(source);
    if (tooLarge || readFailed || writeFailed) {
        error = tooLarge     ? "holds 2 GiB or more, and the reader takes messages below 2 GiB"
                : readFailed ? "cannot be read (" + systemError() + ")"
                             : "cannot be copied into a temporary file (" + systemError() +
                                   "); set TMPDIR to a folder with room, or give a file";
        std::fclose(spooled);
        return nullptr;
    }
    return std::shared_ptr<InputFile>(new InputFile(spooled, size));
}

std::shared_ptr<InputFile> InputFile::fromBytes(std::string bytes) {
    // The size is taken before the bytes are moved away.
    std::shared_ptr<InputFile> file(new InputFile(nullptr, bytes.size()));
    file->bytes_ = std::move(bytes);
    return file;
}

InputFile::~InputFile() {
    if (file_) std::fclose(file_);
}

size_t InputFile::readAt(uint64_t offset, void *destination, size_t count) const {
    if (offset >= size_) return 0;
    // The test above keeps size_ - offset from wrapping. With 100 bytes, offset 90 and count 20,
    // this leaves 10.
    if (count > size_ - offset) count = static_cast<size_t>(size_ - offset);
    if (!file_) {
        std::memcpy(destination, bytes_.data() + offset, count);
        return count;
    }
    return platform::readAt(file_, offset, destination, count);
}

std::string InputFile::head() const {
    std::string bytes(kHeadBytes, '\0');
    bytes.resize(readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

}  // namespace emlhost::tool
