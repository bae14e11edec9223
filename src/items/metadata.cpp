// metadata.cpp - the metadata slot: one MetadataEntry per requested header
// field (or per field of the default list), allocated from the request's
// memory and handed to the host, then filled by the header block scan in
// metadata mode.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "frame/context.h"
#include "frame/slots.h"
#include "render/render.h"

namespace eml {

namespace {

constexpr const char *kDefaultNames[] = {"Bcc", "Cc", "From", "Priority", "Sent", "Subject", "To"};
constexpr int32_t kDefaultCount = static_cast<int32_t>(sizeof kDefaultNames / sizeof kDefaultNames[0]);
constexpr int32_t kEntryCode = 7;
constexpr int32_t kStringName = 1;

bool isMessageItem(const ReaderContext *context, int32_t item) {
    return item == ((context->openFlags & OPEN_ROOT_ITEM) ? 1 : 0);
}

char *copyName(HostMemory *memory, const char *name) {
    size_t length = std::strlen(name);
    auto *copy = static_cast<char *>(allocForHost(memory, length + 1));
    if (copy) std::memcpy(copy, name, length + 1);
    return copy;
}

// Creates the entries in order; a failure leaves the entries made so far,
// and everything allocated, with the host.
int32_t createEntries(MetadataList *list, HostMemory *memory, int32_t count, MetadataName **names) {
    list->count = count;
    list->entries = nullptr;
    if (static_cast<size_t>(count) > SIZE_MAX / sizeof(MetadataEntry *)) return STATUS_NO_MEMORY;
    auto *entries = static_cast<MetadataEntry **>(allocForHost(memory, sizeof(MetadataEntry *) * static_cast<size_t>(count)));
    if (!entries) return STATUS_NO_MEMORY;
    for (int32_t i = 0; i < count; ++i) entries[i] = nullptr;
    list->entries = entries;

    for (int32_t i = 0; i < count; ++i) {
        auto *entry = static_cast<MetadataEntry *>(allocForHost(memory, sizeof(MetadataEntry)));
        if (!entry) return STATUS_NO_MEMORY;
        std::memset(entry, 0, sizeof *entry);
        entry->entryCode = kEntryCode;
        entries[i] = entry;
        const char *name = kDefaultNames[i < kDefaultCount ? i : 0];
        if (names) {
            if (!names[i] || !names[i]->name) return STATUS_BAD_ARGUMENT;
            if (names[i]->type != kStringName) return STATUS_FAILED;
            name = names[i]->name;
        }
        entry->name = copyName(memory, name);
        if (!entry->name) return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

}  // namespace

int32_t EML_CALL emlGetMetadata(ReaderContext *context, int32_t item, int32_t nameCount, MetadataName **names,
                                MetadataList *list, ExRequest *request) {
    if (!context) return STATUS_BAD_ARGUMENT;
    if (!isMessageItem(context, item)) return STATUS_OK;
    if (!list || !request || !request->memory) return STATUS_BAD_ARGUMENT;
    context->exRequest = request;
    context->metaList = list;

    const bool callerNames = nameCount > 0 && names;
    int32_t status = createEntries(list, request->memory, callerNames ? nameCount : kDefaultCount,
                                   callerNames ? names : nullptr);
    if (status != STATUS_OK) return status;
    return scanHeaders(context, 1);
}

}  // namespace eml
