// message.cpp - one opened message: open and close through the table, and
// wrappers that call the slots the way a careful host does (guarded token
// buffers, everything handed back freed through the request's memory).
#include <algorithm>
#include <cstring>

#include "emlhost_lib.h"

namespace emlhost {

namespace {

// Room added behind the token buffer that the reader is not told about. An overrun of up to 64
// bytes lands here and shows up as a changed byte.
constexpr size_t kGuardSize = 64;
constexpr unsigned char kGuardByte = 0xa5;

// Copies a NUL-terminated string that the reader handed back, never reading
// past the block it lives in.
std::string copyString(const Memory &memory, const char *text) {
    if (!text) return {};
    // blockSize gives 0 for a pointer that is not the start of a live block of this memory, so
    // such text comes back as an empty string and is never read.
    const size_t limit = memory.blockSize(text);
    return std::string(text, strnlen(text, limit));
}

}  // namespace

// Opens through one of the two tables. Only openEx reports into status_; on the legacy path the
// constructor leaves status_ alone, and a null context_ is the sign of failure. A missing input is
// passed on as a null stream.
Message::Message(const Plugin &plugin, std::unique_ptr<InputStream> input, uint32_t flags, bool legacyOpen)
    : plugin_(plugin), input_(std::move(input)), flags_(flags), legacy_(legacyOpen) {
    if (!plugin_.ok()) {
        status_ = STATUS_FAILED;
        return;
    }
    HostStream *stream = input_ ? input_->raw() : nullptr;
    if (legacy_)
        context_ = plugin_.open()(stream, services_.raw(), flags_);
    else
        context_ = plugin_.openEx()(stream, services_.raw(), flags_, nullptr, nullptr, &status_);
}

Message::~Message() { close(); }

// Closes through the same table that opened the context. Clearing context_ makes a second call do
// nothing, which the destructor relies on after an explicit close.
void Message::close() {
    if (!context_) return;
    (legacy_ ? plugin_.close() : plugin_.closeEx())(context_);
    context_ = nullptr;
}

// With OPEN_ROOT_ITEM the message is addressed as item 1, otherwise as item 0. renderText and
// metadata both take their item from here.
int32_t Message::messageItem() const { return (flags_ & OPEN_ROOT_ITEM) ? 1 : 0; }

int32_t Message::subfileCount() const { return plugin_.getSubfileCount()(context_); }

int32_t Message::charset(int32_t *out) const { return plugin_.getCharset()(context_, out); }

int32_t Message::containerInfo(ContainerInfo &info, Request &request) const {
    return plugin_.getContainerInfo()(context_, &info, request.raw());
}

// Gives -1 when the query fails, so a failure can be told from an empty container. The local
// Request owns whatever the call allocates and releases it on return.
int32_t Message::itemCount() const {
    Request request;
    ContainerInfo info{};
    return containerInfo(info, request) == STATUS_OK ? info.itemCount : -1;
}

// Blocks are collected whatever the status is, so a failing call that still hands some back leaks
// nothing. Each one is copied into the record before it is freed.
ItemRecord Message::itemInfo(int32_t item, Request &request) const {
    ItemRecord record;
    record.status = plugin_.getItemInfo()(context_, item, &record.info, request.raw());
    const Memory &memory = request.memory();
    if (record.info.name) {
        if (memory.owns(record.info.name)) {
            record.name = copyString(memory, record.info.name);
            request.free(record.info.name);
        } else {
            // A block from elsewhere is neither read nor freed, only flagged, since the request's
            // memory would count freeing it as a bad free.
            record.blocksFromRequest = false;
        }
    }
    if (record.info.children) {
        if (memory.owns(record.info.children)) {
            // The reported count is limited by what the block can hold, and a negative one becomes
            // 0. A childCount of 5 with a 12-byte block gives room for 3, so 3 children are
            // copied.
            const size_t room = memory.blockSize(record.info.children) / sizeof(int32_t);
            const size_t count = std::min(room, static_cast<size_t>(std::max(record.info.childCount, 0)));
            record.children.assign(record.info.children, record.info.children + count);
            request.free(record.info.children);
        } else {
            record.blocksFromRequest = false;
        }
    }
    // The blocks are gone (or were never ours): keep no dangling pointers.
    record.info.name = nullptr;
    record.info.children = nullptr;
    return record;
}

int32_t Message::extract(int32_t item, OutputStream &output) const {
    return plugin_.extractItem()(context_, item, output.raw(), nullptr, nullptr, 0);
}

// The options go with the first call only, as a restart belongs to one
// call; OPT_NO_HEADERS is repeated because every call sets it anew.
TextResult Message::renderText(uint32_t bufferSize, uint32_t options, long maxCalls) const {
    TextResult result;
    std::vector<unsigned char> buffer(size_t{bufferSize} + kGuardSize);
    unsigned char *guard = buffer.data() + bufferSize;
    int32_t percent = 0;
    uint32_t callOptions = options;
    // maxCalls bounds the loop for a reader that never reaches 100 percent; result.complete is
    // then not set.
    for (long call = 0; call < maxCalls; ++call) {
        std::memset(guard, kGuardByte, kGuardSize);
        uint32_t length = 0;
        // The reader is told bufferSize without the guard, so it has no reason to write past it.
        result.status = plugin_.getTextEx()(context_, messageItem(), buffer.data(), &length, &percent, bufferSize,
                                            callOptions);
        callOptions = options & ~OPT_RESTART;
        const bool guardKept = std::all_of(guard, guard + kGuardSize, [](unsigned char b) { return b == kGuardByte; });
        // Checked before the status, so an overrun in a failing call is recorded too. Once
        // cleared, guardIntact stays false for the remaining calls.
        if (!guardKept || length > bufferSize) result.guardIntact = false;
        if (result.status != STATUS_OK) break;
        result.callLengths.push_back(length);
        result.percents.push_back(percent);
        // Takes at most bufferSize bytes, which keeps guard bytes out of the tokens. With a buffer
        // of 256 and a reported length of 300, 256 bytes are appended.
        result.tokens.append(reinterpret_cast<const char *>(buffer.data()), std::min(length, bufferSize));
        if (percent >= 100) {
            result.complete = true;
            break;
        }
    }
    return result;
}

std::vector<MetadataField> Message::metadata(const std::vector<std::string> &names, int32_t *status) const {
    // The records need writable character pointers, so the names are copied. All three vectors get
    // their full size up front, because growing one later would invalidate the pointers taken into
    // it.
    std::vector<std::string> storage(names);
    std::vector<MetadataName> records(storage.size());
    std::vector<MetadataName *> pointers(storage.size());
    for (size_t i = 0; i < storage.size(); ++i) {
        records[i] = MetadataName{1, storage[i].data()};
        pointers[i] = &records[i];
    }
    Request request;
    MetadataList list{};
    const int32_t result = plugin_.getMetadata()(context_, messageItem(), static_cast<int32_t>(pointers.size()),
                                                 pointers.empty() ? nullptr : pointers.data(), &list, request.raw());
    if (status) *status = result;

    // Whatever the result, every block handed back is the host's to free.
    std::vector<MetadataField> fields;
    const Memory &memory = request.memory();
    if (list.entries && memory.owns(list.entries)) {
        const size_t room = memory.blockSize(list.entries) / sizeof(MetadataEntry *);
        // Limited in the same way as the children in itemInfo: by the block's size, with a
        // negative count read as 0.
        const size_t count = std::min(room, static_cast<size_t>(std::max(list.count, 0)));
        for (size_t i = 0; i < count; ++i) {
            MetadataEntry *entry = list.entries[i];
            // An entry listed twice is skipped the second time, as it was freed and is no longer
            // owned.
            if (!entry || !memory.owns(entry)) continue;
            MetadataField field;
            field.name = copyString(memory, entry->name);
            if (entry->value && memory.owns(entry->value)) {
                field.found = entry->valueType == 1;
                field.value = copyString(memory, entry->value);
            }
            // Name and value go before the entry, because their pointers are read from it; the
            // array of entries goes last for the same reason.
            if (memory.owns(entry->name)) request.free(entry->name);
            if (memory.owns(entry->value)) request.free(entry->value);
            request.free(entry);
            fields.push_back(std::move(field));
        }
        request.free(list.entries);
    }
    return fields;
}

}  // namespace emlhost
