// fake_plugin.cpp - a stand-in plug-in that breaks the rules on purpose,
// so that the host library's own checks can be shown to catch it, and
// answers in a fixed, simple way where the host library's copying is
// under test:
// - get-text for item 0 writes one byte past the caller's buffer; for
//   item 1 it echoes the options it got as a one-byte output, at percent
//   50 after a restart and 100 on the call after;
// - item info for item 0 hands back a name not from the request's memory;
//   for item 1 a name and the children 2 and 3 from it;
// - metadata gives one entry per name (two default names), the first
//   with the value "fake value".
// Built without the Ex export (FAKE_WITHOUT_EX_EXPORT) it shows the
// loader's refusal.
#include <cstring>

#include "emlreader.h"

namespace {

int fakeContext;
char foreignName[] = "foreign.txt";

ReaderContext *EML_CALL fakeOpenEx(HostStream *, HostServices *, uint32_t, void *, void *, int32_t *) {
    return reinterpret_cast<ReaderContext *>(&fakeContext);
}
ReaderContext *EML_CALL fakeOpen(HostStream *stream, HostServices *host, uint32_t flags) {
    return fakeOpenEx(stream, host, flags, nullptr, nullptr, nullptr);
}
void EML_CALL fakeClose(ReaderContext *) {}
int32_t EML_CALL fakeFailed() { return STATUS_FAILED; }

void *allocate(ExRequest *request, size_t size) { return request->memory->alloc(request->memory, size); }

char *copyOf(ExRequest *request, const char *text) {
    auto *copy = static_cast<char *>(allocate(request, std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

int32_t EML_CALL fakeGetTextEx(ReaderContext *, int32_t item, uint8_t *buffer, uint32_t *outLength, int32_t *percent,
                               uint32_t bufferSize, uint32_t options) {
    if (item == 0) {
        // The whole buffer and one byte more, claiming only the buffer.
        std::memset(buffer, 'x', bufferSize + 1u);
        *outLength = bufferSize;
        *percent = 100;
    } else {
        buffer[0] = static_cast<uint8_t>(options);
        *outLength = 1;
        *percent = (options & OPT_RESTART) ? 50 : 100;
    }
    return STATUS_OK;
}

int32_t EML_CALL fakeGetItemInfo(ReaderContext *, int32_t item, ItemInfo *info, ExRequest *request) {
    if (item == 0) {
        info->name = foreignName;
        return STATUS_OK;
    }
    info->name = copyOf(request, "fake/item.txt");
    info->childCount = 2;
    info->children = static_cast<int32_t *>(allocate(request, 2 * sizeof(int32_t)));
    info->children[0] = 2;
    info->children[1] = 3;
    return STATUS_OK;
}

int32_t EML_CALL fakeGetMetadata(ReaderContext *, int32_t, int32_t nameCount, MetadataName **names,
                                 MetadataList *list, ExRequest *request) {
    const char *defaults[] = {"From", "To"};
    const int32_t count = nameCount > 0 ? nameCount : 2;
    list->count = count;
    list->entries = static_cast<MetadataEntry **>(allocate(request, sizeof(MetadataEntry *) * size_t(count)));
    for (int32_t i = 0; i < count; ++i) {
        auto *entry = static_cast<MetadataEntry *>(allocate(request, sizeof(MetadataEntry)));
        std::memset(entry, 0, sizeof *entry);
        entry->entryCode = 7;
        entry->name = copyOf(request, nameCount > 0 ? names[i]->name : defaults[i]);
        if (i == 0) {
            entry->value = copyOf(request, "fake value");
            entry->valueLength = 10;
            entry->valueType = 1;
        }
        list->entries[i] = entry;
    }
    return STATUS_OK;
}

template <typename Fn>
EmlSlot slotOf(Fn function) {
    return reinterpret_cast<EmlSlot>(function);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ContainerReaderTable *emlGetContainerReaderInterface(
    ContainerReaderTable *table) {
    table->slot[EML_SLOT_OPEN] = slotOf(&fakeOpen);
    table->slot[EML_SLOT_CLOSE] = slotOf(&fakeClose);
    for (int i = 2; i < 7; ++i) table->slot[i] = slotOf(&fakeFailed);
    return table;
}

#if !defined(FAKE_WITHOUT_EX_EXPORT)
extern "C" __attribute__((visibility("default"))) ContainerReaderTable *emlGetContainerReaderInterfaceEx(
    ContainerReaderTable *table) {
    table->slot[EML_SLOT_OPEN] = slotOf(&fakeOpenEx);
    table->slot[EML_SLOT_CLOSE] = slotOf(&fakeClose);
    for (int i = 2; i < 7; ++i) table->slot[i] = slotOf(&fakeFailed);
    table->slot[EML_SLOT_GET_ITEM_INFO] = slotOf(&fakeGetItemInfo);
    table->slot[EML_SLOT_GET_TEXT_EX] = slotOf(&fakeGetTextEx);
    table->slot[EML_SLOT_GET_METADATA] = slotOf(&fakeGetMetadata);
    return table;
}
#endif
