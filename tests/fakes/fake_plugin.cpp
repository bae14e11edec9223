// fake_plugin.cpp - a stand-in plug-in that breaks the rules on purpose,
// so that the host library's own checks can be shown to catch it: its
// get-text writes one byte past the caller's buffer, its item info hands
// back a name that is not from the request's memory. Built without the
// Ex export (FAKE_WITHOUT_EX_EXPORT) it shows the loader's refusal.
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

// Fills the whole buffer and one byte more, and claims only the buffer.
int32_t EML_CALL fakeGetTextEx(ReaderContext *, int32_t, uint8_t *buffer, uint32_t *outLength, int32_t *percent,
                               uint32_t bufferSize, uint32_t) {
    std::memset(buffer, 'x', bufferSize + 1u);
    *outLength = bufferSize;
    *percent = 100;
    return STATUS_OK;
}

int32_t EML_CALL fakeGetItemInfo(ReaderContext *, int32_t, ItemInfo *info, ExRequest *) {
    info->name = foreignName;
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
    return table;
}
#endif
