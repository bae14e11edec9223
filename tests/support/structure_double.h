// structure_double.h - a minimal stand-in for the host library's memory,
// services and input streams, used by the structure tests until the host
// library lands. It mirrors the names of emlhost_lib.h so that the tests
// switch over by changing one alias in structure_support.h.
#ifndef EML_TESTS_STRUCTURE_DOUBLE_H
#define EML_TESTS_STRUCTURE_DOUBLE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "emlreader.h"

namespace testdouble {

// Gives C-style tables for memory, services and input whose function pointers lead back into C++
// objects. The memory and stream tables carry their owner's address in a reserved0 field, which
// the thunks cast back, so an object has to stay in place and outlive the use of its table.
// Services holds a Memory and passes its table on inside its own. InputStream keeps the position
// and the read count and leaves the bytes to readAt, which BytesStream answers from a string and
// GeneratedStream from a callback.
class Memory {
public:
    Memory() {
        memory_.reserved0 = this;
        memory_.alloc = &allocThunk;
        memory_.free = &freeThunk;
        memory_.realloc = &reallocThunk;
    }
    // Frees what the tests left allocated without reporting it, so a leak check has to read
    // liveBlocks() before this runs.
    ~Memory() {
        for (auto &block : blocks_) std::free(block.first);
    }
    Memory(const Memory &) = delete;
    Memory &operator=(const Memory &) = delete;
    HostMemory *raw() { return &memory_; }
    // Counts from now, not from the start: after 5 calls, failNth(2) makes call 7 fail. It fails
    // once, since the counter moves past the mark, and n of 0 or less disarms it.
    void failNth(long n) { failNth_ = n > 0 ? calls_ + n : 0; }
    long liveBlocks() const { return static_cast<long>(blocks_.size()); }
    long allocCalls() const { return calls_; }

private:
    static Memory *self(HostMemory *memory) { return static_cast<Memory *>(memory->reserved0); }
    // Alloc and realloc share this counter; free does not count. The call that fails is counted
    // too.
    bool shouldFail() {
        ++calls_;
        return failNth_ != 0 && calls_ == failNth_;
    }
    static void *EML_CALL allocThunk(HostMemory *memory, size_t size) {
        Memory *m = self(memory);
        if (m->shouldFail()) return nullptr;
        // A request for 0 bytes still gets a real one-byte block, so null keeps meaning failure;
        // the size recorded stays 0.
        void *block = std::malloc(size ? size : 1);
        m->blocks_[block] = size;
        return block;
    }
    static void EML_CALL freeThunk(HostMemory *memory, void *block) {
        Memory *m = self(memory);
        // Only a block found in the map is freed, so null, a foreign pointer or a second free does
        // nothing.
        if (m->blocks_.erase(block)) std::free(block);
    }
    static void *EML_CALL reallocThunk(HostMemory *memory, void *block, size_t size) {
        Memory *m = self(memory);
        // Failing before anything is touched leaves the old block valid and still counted as live,
        // as with the standard realloc.
        if (m->shouldFail()) return nullptr;
        if (block && !m->blocks_.count(block)) return nullptr;
        void *grown = std::malloc(size ? size : 1);
        if (block) {
            // Copies the smaller of the two sizes: 100 bytes shrunk to 40 copies 40. The old size
            // comes from the map, so this has to run before the erase.
            std::memcpy(grown, block, std::min(size, m->blocks_[block]));
            m->blocks_.erase(block);
            std::free(block);
        }
        m->blocks_[grown] = size;
        return grown;
    }

    HostMemory memory_{};
    std::unordered_map<void *, size_t> blocks_;
    long calls_ = 0;
    long failNth_ = 0;
};

class Services {
public:
    Services() {
        std::memset(&services_, 0, sizeof services_);
        // The table is copied by value, but its reserved0 still points at memory_, so blocks
        // allocated through the services show up in memory().liveBlocks().
        services_.memory = *memory_.raw();
    }
    Services(const Services &) = delete;
    Services &operator=(const Services &) = delete;
    HostServices *raw() { return &services_; }
    Memory &memory() { return memory_; }
    int32_t lastError() const { return static_cast<int32_t>(services_.lastError); }

private:
    Memory memory_;
    HostServices services_;
};

struct StreamFaults {
    int32_t shortRead = 0;  // > 0: reads deliver at most this many bytes
    // Number of the first read to be shortened, counting from 1; it has no effect while shortRead
    // is 0.
    long shortReadFrom = 1;
};

class InputStream {
public:
    virtual ~InputStream() = default;
    HostStream *raw() { return &stream_; }
    StreamFaults &faults() { return faults_; }
    void applyFaults() {}
    long reads() const { return reads_; }

    static std::unique_ptr<InputStream> fromBytes(std::string bytes);

protected:
    InputStream() {
        std::memset(&stream_, 0, sizeof stream_);
        stream_.reserved0[0] = this;
        stream_.open = &openThunk;
        stream_.read = &readThunk;
        stream_.seek = &seekThunk;
        stream_.close = &closeThunk;
    }
    // Copies up to count bytes from position and returns how many it delivered, 0 at the end. The
    // caller moves the position on by that result.
    virtual size_t readAt(uint64_t position, void *destination, size_t count) = 0;

private:
    static InputStream *self(HostStream *stream) { return static_cast<InputStream *>(stream->reserved0[0]); }
    static int32_t EML_CALL openThunk(HostStream *) { return 1; }
    static int32_t EML_CALL closeThunk(HostStream *) { return 1; }
    static int32_t EML_CALL seekThunk(HostStream *stream, int32_t offset, int32_t) {
        self(stream)->position_ = static_cast<uint64_t>(offset);
        return 1;
    }
    static int32_t EML_CALL readThunk(HostStream *stream, void *destination, int32_t count) {
        InputStream *s = self(stream);
        ++s->reads_;
        size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
        // reads_ already includes this call. With shortRead 3 and shortReadFrom 2, reads of 10
        // bytes deliver up to 10 the first time and at most 3 from then on.
        if (s->faults_.shortRead > 0 && s->reads_ >= s->faults_.shortReadFrom) {
            wanted = std::min(wanted, static_cast<size_t>(s->faults_.shortRead));
        }
        size_t got = s->readAt(s->position_, destination, wanted);
        s->position_ += got;
        return static_cast<int32_t>(got);
    }

    HostStream stream_;
    StreamFaults faults_;
    uint64_t position_ = 0;
    long reads_ = 0;
};

class BytesStream : public InputStream {
public:
    explicit BytesStream(std::string bytes) : bytes_(std::move(bytes)) {}

protected:
    size_t readAt(uint64_t position, void *destination, size_t count) override {
        // Has to come before the subtraction, which would wrap for a position past the end. With
        // 10 bytes, position 8 and count 5, the read delivers 2.
        if (position >= bytes_.size()) return 0;
        size_t n = std::min(count, static_cast<size_t>(bytes_.size() - position));
        std::memcpy(destination, bytes_.data() + position, n);
        return n;
    }

private:
    std::string bytes_;
};

// Defined down here because make_unique needs the complete BytesStream.
inline std::unique_ptr<InputStream> InputStream::fromBytes(std::string bytes) {
    return std::make_unique<BytesStream>(std::move(bytes));
}

class GeneratedStream : public InputStream {
public:
    using Generator = size_t (*)(void *state, uint64_t position, void *destination, size_t count);
    GeneratedStream(uint64_t size, Generator generator, void *state)
        : size_(size), generator_(generator), state_(state) {}

protected:
    size_t readAt(uint64_t position, void *destination, size_t count) override {
        if (position >= size_) return 0;
        // Compared as 64-bit values, so a remainder too large for size_t is not cut before the
        // minimum is taken.
        count = static_cast<size_t>(std::min<uint64_t>(count, size_ - position));
        return generator_(state_, position, destination, count);
    }

private:
    uint64_t size_;
    Generator generator_;
    // Passed to the generator as it is and not freed here; it has to outlive the stream.
    void *state_;
};

}  // namespace testdouble

#endif  // EML_TESTS_STRUCTURE_DOUBLE_H
