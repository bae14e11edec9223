// file_output.cpp - exclusive file creation, buffered writing, removal of
// files that were not completed.
#include "file_output.h"

#include "write_behind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace emlhost::tool {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBufferSize = 1u << 16;
// A file that outgrows its first buffer is written by a second thread from
// then on, in pieces of this size.
constexpr size_t kBehindBufferSize = 1u << 18;

int openExclusive(const fs::path &path) {
#ifdef _WIN32
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

// One folder whose parent exists; false when it cannot be made (errno set).
bool makeOneFolder(const fs::path &path) {
#ifdef _WIN32
    return _wmkdir(path.c_str()) == 0;
#else
    return ::mkdir(path.c_str(), 0777) == 0;
#endif
}

int closeDescriptor(int descriptor) {
#ifdef _WIN32
    return _close(descriptor);
#else
    return ::close(descriptor);
#endif
}

}  // namespace

std::unique_ptr<NewFile> NewFile::create(const fs::path &path, bool overwrite, std::string &error) {
    int descriptor = openExclusive(path);
    if (descriptor < 0 && errno == EEXIST && overwrite) {
        // Remove the old entry (a symbolic link itself, never its target)
        // and create afresh, so nothing outside the folder is written.
        std::error_code removeError;
        if (fs::is_directory(fs::symlink_status(path, removeError))) {
            error = "exists and is a folder";
            return nullptr;
        }
        fs::remove(path, removeError);
        descriptor = openExclusive(path);
    }
    if (descriptor < 0) {
        error = errno == EEXIST ? "exists, not overwritten (use --force to replace it)" : std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<NewFile>(new NewFile(path, descriptor));
}

// The buffer is not cleared: a message with 20000 small attachments spent a
// fifth of its extraction time zeroing 64 KiB per file.
NewFile::NewFile(fs::path path, int descriptor)
    : path_(std::move(path)), descriptor_(descriptor), buffer_(new char[kBufferSize]) {}

NewFile::~NewFile() {
    if (!done_) discard();
}

void NewFile::write(std::string_view bytes) {
    if (failed_) return;
    size_ += bytes.size();
    while (!bytes.empty()) {
        char *buffer = behind_ ? behind_->buffer() : buffer_.get();
        const size_t capacity = behind_ ? behind_->capacity() : kBufferSize;
        if (used_ == capacity) {
            if (!handOver()) return;
            continue;
        }
        const size_t n = std::min(capacity - used_, bytes.size());
        std::memcpy(buffer + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
    }
}

// The buffer is full: the first time, the write-behind thread starts and
// takes over what the first buffer holds; after that the full buffer goes
// to it.
bool NewFile::handOver() {
    if (!behind_) {
        behind_ = std::make_unique<WriteBehind>(descriptor_, kBehindBufferSize);
        std::memcpy(behind_->buffer(), buffer_.get(), used_);
        buffer_.reset();
        return true;
    }
    if (!behind_->submit(used_)) {
        behind_->drain(error_);
        failed_ = true;
        return false;
    }
    used_ = 0;
    return true;
}

bool NewFile::flush() {
    if (failed_) return false;
    if (!behind_) {
        if (used_ > 0) failed_ = !writeAll(descriptor_, buffer_.get(), used_, error_);
    } else {
        if (used_ > 0 && !behind_->submit(used_)) failed_ = true;
        if (!behind_->drain(error_)) failed_ = true;
    }
    used_ = 0;
    return !failed_;
}

bool NewFile::commit(std::string &error) {
    const bool flushed = flush();
    behind_.reset();
    const bool closed = closeDescriptor(descriptor_) == 0;
    if (!closed && error_ == 0) error_ = errno;
    descriptor_ = -1;
    if (flushed && closed) {
        done_ = true;
        return true;
    }
    error = std::strerror(error_ != 0 ? error_ : EIO);
    discard();
    return false;
}

void NewFile::discard() {
    behind_.reset();  // the thread finishes its write before the file goes
    if (descriptor_ >= 0) closeDescriptor(descriptor_);
    descriptor_ = -1;
    std::error_code ignored;
    fs::remove(path_, ignored);
    done_ = true;
}

FileOutputStream::FileOutputStream(NewFile &file) : file_(file) {
    stream_.reserved0[0] = this;
    stream_.open = &openThunk;
    stream_.write = &writeThunk;
    stream_.seek = &seekThunk;
    stream_.close = &closeThunk;
}

FileOutputStream &FileOutputStream::of(HostStream *stream) {
    return *static_cast<FileOutputStream *>(stream->reserved0[0]);
}

int32_t EML_CALL FileOutputStream::openThunk(HostStream *) { return 1; }

int32_t EML_CALL FileOutputStream::writeThunk(HostStream *stream, const void *source, int32_t count) {
    if (!stream || !source || count <= 0) return 0;
    of(stream).file_.write(std::string_view(static_cast<const char *>(source), static_cast<size_t>(count)));
    return count;
}

// The file is written from its start only; a rewind before the first byte
// is all the extraction asks for.
int32_t EML_CALL FileOutputStream::seekThunk(HostStream *stream, int32_t offset, int32_t origin) {
    if (!stream) return 0;
    return offset == 0 && origin == 0 && of(stream).file_.size() == 0 ? 1 : 0;
}

int32_t EML_CALL FileOutputStream::closeThunk(HostStream *stream) {
    if (!stream) return 0;
    FileOutputStream &self = of(stream);
    const bool ok = self.file_.flush();
    self.closeFailed_ = !ok;
    return ok ? 1 : 0;
}

fs::path pathFromUtf8(const std::string &utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string pathToUtf8(const fs::path &path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// batch makes one new folder per message in a folder shared by all jobs;
// a single mkdir does that without the stat calls of the general route,
// which only runs (with its error text) when the mkdir fails.
bool makeFolders(const fs::path &path, std::string &error) {
    if (makeOneFolder(path)) return true;
    std::error_code code;
    if (fs::is_directory(path, code)) return true;
    fs::create_directories(path, code);
    if (code) {
        error = "cannot create folder " + pathToUtf8(path) + ": " + code.message();
        return false;
    }
    return true;
}

}  // namespace emlhost::tool
