/* header_check.c - compiled as strict C (never linked) to show that the
 * public header is valid C and that its records have the layout hosts
 * built elsewhere expect, at the pointer width of the target compiled for
 * (native, and 32-bit where the compiler can build it). */
#include "emlreader.h"

#define P sizeof(void *)
#define W32(a, b) (sizeof(void *) == 4 ? (a) : (b)) /* 32-bit value, 64-bit value */
#define CHECK(cond) EML_STATIC_ASSERT(cond, #cond)

CHECK(sizeof(HostMemory) == 4 * P);
CHECK(offsetof(HostMemory, alloc) == 1 * P);
CHECK(offsetof(HostMemory, free) == 2 * P);

CHECK(offsetof(HostServices, memory) == 33 * P);
CHECK(offsetof(HostServices, reserved1) == 37 * P);
CHECK(offsetof(HostServices, convertTime) == 211 * P);
CHECK(offsetof(HostServices, reserved2) == 212 * P);
CHECK(offsetof(HostServices, lastError) == 213 * P);
CHECK(sizeof(HostServices) == W32(856, 1712));

CHECK(offsetof(HostStream, byteCount) == 2 * P);
CHECK(offsetof(HostStream, reserved1) == 3 * P);
CHECK(offsetof(HostStream, read) == 9 * P);
CHECK(offsetof(HostStream, write) == 10 * P);
CHECK(offsetof(HostStream, reserved2) == 12 * P);
CHECK(offsetof(HostStream, close) == 13 * P);
CHECK(sizeof(HostStream) == W32(56, 112));

CHECK(offsetof(ContainerInfo, reserved1) == 16);
CHECK(offsetof(ContainerInfo, charsetOut) == 36);

CHECK(offsetof(ItemInfo, name) == W32(12, 16));
CHECK(offsetof(ItemInfo, kind) == W32(16, 24));
CHECK(offsetof(ItemInfo, size) == W32(20, 28));
CHECK(offsetof(ItemInfo, flags) == W32(24, 32));
CHECK(offsetof(ItemInfo, charset) == W32(28, 36));
CHECK(offsetof(ItemInfo, charsetOut) == W32(32, 40));
CHECK(offsetof(ItemInfo, date) == W32(36, 44));
CHECK(sizeof(((ItemInfo *)0)->date) == 8);
CHECK(offsetof(ItemInfo, parent) == W32(44, 52));
CHECK(offsetof(ItemInfo, childCount) == W32(48, 56));
CHECK(offsetof(ItemInfo, children) == W32(52, 64));
CHECK(sizeof(ItemInfo) == W32(56, 72));

CHECK(offsetof(LegacyItemInfo, text) == 260);
CHECK(offsetof(LegacyItemInfo, reserved) == 284);

CHECK(offsetof(ExRequest, memory) == P);
CHECK(sizeof(ExRequest) == 2 * P);
CHECK(offsetof(MetadataName, name) == P);
CHECK(sizeof(MetadataName) == 2 * P);

CHECK(offsetof(MetadataEntry, reserved) == 4);
CHECK(offsetof(MetadataEntry, entryCode) == 8);
CHECK(offsetof(MetadataEntry, name) == W32(12, 16));
CHECK(offsetof(MetadataEntry, value) == W32(16, 24));
CHECK(offsetof(MetadataEntry, valueLength) == W32(20, 32));

CHECK(offsetof(MetadataList, count) == 12);
CHECK(offsetof(MetadataList, entries) == 16);
CHECK(sizeof(MetadataList) == W32(20, 24));

/* The slot typedefs are usable from C as a host would use them. */
static int32_t EML_CALL countNothing(ReaderContext *context) {
    return context ? 0 : -1;
}

int32_t headerCheckUse(ContainerReaderTable *table) {
    EmlGetSubfileCountFn count = countNothing;
    table->slot[EML_SLOT_GET_SUBFILE_COUNT] = (EmlSlot)count;
    count = (EmlGetSubfileCountFn)table->slot[EML_SLOT_GET_SUBFILE_COUNT];
    return count(NULL) + (int32_t)(STATUS_OK + ITEM_MESSAGE + TOK_TEXT) + (int32_t)(OPEN_ROOT_ITEM & 0u);
}
