// memory.cpp - the counting, failing HostMemory, the services object that
// embeds one, the ExRequest with a memory of its own, and the host's date
// conversion.
#include <cstdlib>
#include <cstring>

#include "emlhost_lib.h"

namespace emlhost {

namespace {

// Fresh bytes are filled with this pattern so that a reader relying on
// zeroed memory shows up in tests.
constexpr unsigned char kFreshByte = 0xcd;

Memory *owner(HostMemory *memory) { return memory ? static_cast<Memory *>(memory->reserved0) : nullptr; }

}  // namespace

Memory::Memory() : memory_{this, &allocThunk, &freeThunk, &reallocThunk} {}

Memory::~Memory() {
    for (auto &entry : blocks_) std::free(entry.first);
}

void Memory::failNth(long n) { failNth_ = n > 0 ? calls_ + n : 0; }

void Memory::failFrom(long n) { failFrom_ = n > 0 ? calls_ + n : 0; }

size_t Memory::blockSize(const void *block) const {
    auto found = blocks_.find(const_cast<void *>(block));
    return found == blocks_.end() ? 0 : found->second;
}

bool Memory::shouldFail() {
    ++calls_;
    const bool fail = (failNth_ != 0 && calls_ == failNth_) || (failFrom_ != 0 && calls_ >= failFrom_);
    if (fail) ++failures_;
    return fail;
}

void *EML_CALL Memory::allocThunk(HostMemory *memory, size_t size) {
    Memory *self = owner(memory);
    if (!self || self->shouldFail()) return nullptr;
    // A zero-byte request still gets a distinct block, as malloc may give.
    void *block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    std::memset(block, kFreshByte, size);
    self->blocks_.emplace(block, size);
    self->liveBytes_ += size;
    if (self->liveBytes_ > self->peakBytes_) self->peakBytes_ = self->liveBytes_;
    return block;
}

void EML_CALL Memory::freeThunk(HostMemory *memory, void *block) {
    Memory *self = owner(memory);
    if (!self || !block) return;
    auto found = self->blocks_.find(block);
    if (found == self->blocks_.end()) {
        ++self->badFrees_;  // not ours, or freed already: leave it alone
        return;
    }
    self->liveBytes_ -= found->second;
    self->blocks_.erase(found);
    std::free(block);
}

// realloc(NULL, n) allocates; a block of another owner is refused (null,
// counted as a bad free) and left as it is; realloc(block, 0) keeps a
// zero-byte block rather than freeing.
void *EML_CALL Memory::reallocThunk(HostMemory *memory, void *block, size_t size) {
    Memory *self = owner(memory);
    if (!self) return nullptr;
    if (!block) return allocThunk(memory, size);
    auto found = self->blocks_.find(block);
    if (found == self->blocks_.end()) {
        ++self->calls_;
        ++self->badFrees_;
        return nullptr;
    }
    if (self->shouldFail()) return nullptr;
    const size_t oldSize = found->second;
    void *moved = nullptr;
    if (self->moveOnRealloc_) {
        moved = std::malloc(size ? size : 1);
        if (!moved) return nullptr;
        std::memcpy(moved, block, oldSize < size ? oldSize : size);
        std::free(block);
    } else {
        moved = std::realloc(block, size ? size : 1);
        if (!moved) return nullptr;
    }
    if (size > oldSize) std::memset(static_cast<unsigned char *>(moved) + oldSize, kFreshByte, size - oldSize);
    self->blocks_.erase(found);
    self->blocks_.emplace(moved, size);
    self->liveBytes_ = self->liveBytes_ - oldSize + size;
    if (self->liveBytes_ > self->peakBytes_) self->peakBytes_ = self->liveBytes_;
    return moved;
}

Services::Services() : memory_(std::make_unique<Memory>()), services_{} {
    services_.memory = *memory_->raw();
    services_.convertTime = &convertTime;
    services_.lastError = 0;
}

void EML_CALL convertTime(int32_t calendarTime, void *date) {
    if (!date) return;
    auto *words = static_cast<uint32_t *>(date);
    const auto seconds = static_cast<uint64_t>(static_cast<int64_t>(calendarTime));
    words[0] = static_cast<uint32_t>(seconds & 0xffffffffu);
    words[1] = static_cast<uint32_t>(seconds >> 32);
}

int64_t dateSeconds(const uint32_t date[2]) {
    return static_cast<int64_t>((static_cast<uint64_t>(date[1]) << 32) | date[0]);
}

Request::Request() : request_{&handle_, memory_.raw()} {}

void Request::free(void *block) { memory_.raw()->free(memory_.raw(), block); }

}  // namespace emlhost
