// streams.cpp - the host's input streams (bytes in memory, a file read
// through a large buffer, bytes generated on the fly) with their fault
// injection, and the collecting output stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "emlhost_lib.h"
#include "platform.h"

namespace emlhost {

namespace {

// 64 KiB reads run as fast as larger ones here, and a buffer of this size
// comes from the heap's free lists: one of 256 KiB was mapped and faulted
// in afresh for every stream, which a batch of small messages paid per message.
constexpr size_t kFileBufferSize = 64 * 1024;

// The file buffer starts on a page: a read into a buffer 16 bytes past a
// page start, as a plain large allocation is, ran at a fifth of the speed
// in a trial on this project's machines.
constexpr std::align_val_t kPageAlignment{4096};
struct PageAlignedDelete {
    void operator()(unsigned char *p) const { ::operator delete[](p, kPageAlignment); }
};

InputStream *inputOf(HostStream *stream) {
    return stream ? static_cast<InputStream *>(stream->reserved0[0]) : nullptr;
}

OutputStream *outputOf(HostStream *stream) {
    return stream ? static_cast<OutputStream *>(stream->reserved0[0]) : nullptr;
}

class BytesStream final : public InputStream {
public:
    explicit BytesStream(std::string bytes) : bytes_(std::move(bytes)) {}

protected:
    size_t readAt(uint64_t position, void *destination, size_t count) override {
        if (position >= bytes_.size()) return 0;
        const size_t n = std::min(count, bytes_.size() - static_cast<size_t>(position));
        std::memcpy(destination, bytes_.data() + position, n);
        return n;
    }
    uint64_t size() const override { return bytes_.size(); }

private:
    std::string bytes_;
};

// Reads a file through one large buffer, so the reader's 4096-byte reads
// become a system call only every 64 KiB.
class FileStream final : public InputStream {
public:
    FileStream(std::FILE *file, uint64_t size)
        : file_(file), size_(size), buffer_(new (kPageAlignment) unsigned char[kFileBufferSize]) {}
    ~FileStream() override { std::fclose(file_); }

protected:
    size_t readAt(uint64_t position, void *destination, size_t count) override {
        auto *out = static_cast<unsigned char *>(destination);
        size_t done = 0;
        while (done < count && position + done < size_) {
            const uint64_t at = position + done;
            if (at < bufferStart_ || at >= bufferStart_ + bufferLength_) {
                if (!fill(at)) break;
            }
            const auto inBuffer = static_cast<size_t>(at - bufferStart_);
            const size_t n = std::min(count - done, bufferLength_ - inBuffer);
            std::memcpy(out + done, buffer_.get() + inBuffer, n);
            done += n;
        }
        return done;
    }
    uint64_t size() const override { return size_; }

private:
    // Reads on from where the last read ended without a seek: a seek
    // costs a system call per piece and makes stdio drop its state.
    bool fill(uint64_t at) {
        bufferStart_ = at;
        bufferLength_ = 0;
        if (filePosition_ != at) {
            filePosition_ = UINT64_MAX;
            if (!platform::seekFile(file_, at)) return false;
        }
        bufferLength_ = std::fread(buffer_.get(), 1, kFileBufferSize, file_);
        filePosition_ = bufferLength_ > 0 ? at + bufferLength_ : UINT64_MAX;
        return bufferLength_ > 0;
    }

    std::FILE *file_;
    uint64_t size_;
    std::unique_ptr<unsigned char[], PageAlignedDelete> buffer_;
    uint64_t bufferStart_ = 0;
    size_t bufferLength_ = 0;
    uint64_t filePosition_ = 0;  // where the next fread starts; UINT64_MAX when unknown
};

}  // namespace

// ---- InputStream ----------------------------------------------------------

InputStream::InputStream() : stream_{} {
    stream_.reserved0[0] = this;
    applyFaults();
}

InputStream::~InputStream() = default;

void InputStream::applyFaults() {
    stream_.open = faults_.noOpen ? nullptr : &openThunk;
    stream_.read = faults_.noRead ? nullptr : &readThunk;
    stream_.write = nullptr;
    stream_.seek = faults_.noSeek ? nullptr : &seekThunk;
    stream_.close = faults_.noClose ? nullptr : &closeThunk;
}

std::unique_ptr<InputStream> InputStream::fromBytes(std::string bytes) {
    return std::make_unique<BytesStream>(std::move(bytes));
}

std::unique_ptr<InputStream> InputStream::fromFile(const std::string &path, bool followLinks) {
    std::FILE *file = platform::openForReading(path, followLinks);
    if (!file) return nullptr;
    // Pieces are read straight into the stream's own buffer; stdio's would
    // only add a copy.
    std::setvbuf(file, nullptr, _IONBF, 0);
    uint64_t size = 0;
    if (!platform::fileSize(file, size)) {
        std::fclose(file);
        return nullptr;
    }
    return std::make_unique<FileStream>(file, size);
}

int32_t EML_CALL InputStream::openThunk(HostStream *stream) {
    InputStream *self = inputOf(stream);
    if (!self) return 0;
    ++self->opens_;
    if (self->faults_.failOpen || !self->openSource()) return 0;
    self->open_ = true;
    self->position_ = 0;
    return 1;
}

int32_t EML_CALL InputStream::readThunk(HostStream *stream, void *destination, int32_t count) {
    InputStream *self = inputOf(stream);
    if (!self) return 0;
    const long nth = ++self->reads_;
    const StreamFaults &faults = self->faults_;
    if (nth == faults.failReadNth || (faults.failReadFrom != 0 && nth >= faults.failReadFrom)) return 0;
    if (!destination || count <= 0 || self->ended_) return 0;
    auto wanted = static_cast<size_t>(count);
    if (faults.shortRead > 0 && nth >= faults.shortReadFrom)
        wanted = std::min(wanted, static_cast<size_t>(faults.shortRead));
    const size_t got = self->readAt(self->position_, destination, wanted);
    self->position_ += got;
    self->delivered_ += got;
    return static_cast<int32_t>(got);
}

// Only origin 0 (from the start) exists for the reader; anything else, or a
// negative offset, fails so that a misuse shows up.
int32_t EML_CALL InputStream::seekThunk(HostStream *stream, int32_t offset, int32_t origin) {
    InputStream *self = inputOf(stream);
    if (!self) return 0;
    const long nth = ++self->seeks_;
    if (nth == self->faults_.failSeekNth || origin != 0 || offset < 0) return 0;
    self->position_ = static_cast<uint64_t>(offset);
    return 1;
}

int32_t EML_CALL InputStream::closeThunk(HostStream *stream) {
    InputStream *self = inputOf(stream);
    if (!self) return 0;
    ++self->closes_;
    if (self->open_) self->closeSource();
    self->open_ = false;
    return self->faults_.failClose ? 0 : 1;
}

// ---- GeneratedStream ------------------------------------------------------

GeneratedStream::GeneratedStream(uint64_t size, Generator generator, void *state)
    : size_(size), generator_(generator), state_(state) {}

size_t GeneratedStream::readAt(uint64_t position, void *destination, size_t count) {
    if (position >= size_ || !generator_) return 0;
    const auto n = static_cast<size_t>(std::min<uint64_t>(count, size_ - position));
    return std::min(n, generator_(state_, position, destination, n));
}

// ---- OutputStream ---------------------------------------------------------

OutputStream::OutputStream() : stream_{} {
    stream_.reserved0[0] = this;
    applyFaults();
}

void OutputStream::applyFaults() {
    stream_.open = faults_.noOpen ? nullptr : &openThunk;
    stream_.read = nullptr;
    stream_.write = faults_.noWrite ? nullptr : &writeThunk;
    stream_.seek = faults_.noSeek ? nullptr : &seekThunk;
    stream_.close = faults_.noClose ? nullptr : &closeThunk;
}

void OutputStream::clear() {
    bytes_.clear();
    writeSizes_.clear();
    written_ = 0;
    position_ = 0;
    opens_ = closes_ = seeks_ = 0;
    open_ = false;
    stream_.byteCount = 0;
}

int32_t EML_CALL OutputStream::openThunk(HostStream *stream) {
    OutputStream *self = outputOf(stream);
    if (!self) return 0;
    ++self->opens_;
    if (self->faults_.failOpen) return 0;
    self->open_ = true;
    self->position_ = 0;
    return 1;
}

// Writes land at the current position like a file's: after a rewind they
// overwrite what was there.
int32_t EML_CALL OutputStream::writeThunk(HostStream *stream, const void *source, int32_t count) {
    OutputStream *self = outputOf(stream);
    if (!self) return 0;
    self->writeSizes_.push_back(count);
    if (!source || count <= 0) return 0;
    const auto n = static_cast<size_t>(count);
    self->written_ += n;
    if (!self->discard_) {
        const auto at = static_cast<size_t>(self->position_);
        if (self->bytes_.size() < at + n) self->bytes_.resize(at + n);
        std::memcpy(self->bytes_.data() + at, source, n);
    }
    self->position_ += n;
    return count;
}

int32_t EML_CALL OutputStream::seekThunk(HostStream *stream, int32_t offset, int32_t origin) {
    OutputStream *self = outputOf(stream);
    if (!self) return 0;
    const long nth = ++self->seeks_;
    if (nth == self->faults_.failSeekNth || origin != 0 || offset < 0) return 0;
    self->position_ = static_cast<uint64_t>(offset);
    return 1;
}

int32_t EML_CALL OutputStream::closeThunk(HostStream *stream) {
    OutputStream *self = outputOf(stream);
    if (!self) return 0;
    ++self->closes_;
    self->open_ = false;
    return self->faults_.failClose ? 0 : 1;
}

}  // namespace emlhost
