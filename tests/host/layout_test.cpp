// layout_test.cpp - every record of the binary interface, field by field,
// at the pointer width of this build: a slot is one pointer wide, and the
// records that mix 32-bit fields with pointers are given for both widths.
#include <gtest/gtest.h>

#include <cstddef>

#include "emlreader.h"

namespace {

// Compares sizes and offsets computed by the compiler from emlreader.h with numbers written out by
// hand, so that a field that is added, reordered or resized fails here before a host reads the
// wrong bytes. Offsets are given either as multiples of P, for records made of pointer-wide slots,
// as plain numbers where both widths agree, or through w32 where alignment makes them differ.
// FIELD pairs a field's real offset with the expected one, and expectLayout checks the size first
// and then each listed offset. The last test pins the numeric codes, which a host compiles in just
// as it does the offsets.
constexpr size_t P = sizeof(void *);
// Picks the expected number for this build, so one run proves one width; the other column is
// checked only by a build of that width.
constexpr size_t w32(size_t on32, size_t on64) { return P == 4 ? on32 : on64; }

struct Field {
    const char *name;
    size_t offset, expected;
};

// The stringized names make a failure read as, for example, "ItemInfo.date" instead of a bare pair
// of offsets.
#define FIELD(record, field, expected) Field{#record "." #field, offsetof(record, field), expected}

// Uses EXPECT throughout, so one moved field shows the whole run of shifted offsets after it.
void expectLayout(const char *record, size_t size, size_t expectedSize, std::initializer_list<Field> fields) {
    EXPECT_EQ(size, expectedSize) << "sizeof " << record;
    for (const Field &f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
}

}  // namespace

TEST(Layout, PointerWidthIsFourOrEight) { EXPECT_TRUE(P == 4 || P == 8); }

TEST(Layout, HostObjects) {
    expectLayout("HostMemory", sizeof(HostMemory), 4 * P,
                 {FIELD(HostMemory, reserved0, 0), FIELD(HostMemory, alloc, P), FIELD(HostMemory, free, 2 * P),
                  FIELD(HostMemory, realloc, 3 * P)});
    // The embedded HostMemory is four slots wide, which is why memory at slot 33 is followed by
    // reserved1 at slot 37.
    expectLayout("HostServices", sizeof(HostServices), 214 * P,
                 {FIELD(HostServices, reserved0, 0), FIELD(HostServices, memory, 33 * P),
                  FIELD(HostServices, reserved1, 37 * P), FIELD(HostServices, convertTime, 211 * P),
                  FIELD(HostServices, reserved2, 212 * P), FIELD(HostServices, lastError, 213 * P)});
    // A 32-bit field here would be padded up to the same record size on a 64-bit build, so the
    // offsets alone would not notice a narrowed lastError.
    EXPECT_EQ(sizeof(HostServices::lastError), P);
    expectLayout("HostStream", sizeof(HostStream), 14 * P,
                 {FIELD(HostStream, reserved0, 0), FIELD(HostStream, byteCount, 2 * P),
                  FIELD(HostStream, reserved1, 3 * P), FIELD(HostStream, open, 8 * P), FIELD(HostStream, read, 9 * P),
                  FIELD(HostStream, write, 10 * P), FIELD(HostStream, seek, 11 * P),
                  FIELD(HostStream, reserved2, 12 * P), FIELD(HostStream, close, 13 * P)});
    // The next field starts at 3 * P whether byteCount fills its slot or leaves padding; only its
    // own size tells the two apart.
    EXPECT_EQ(sizeof(HostStream::byteCount), P);
}

TEST(Layout, ItemRecords) {
    expectLayout("ContainerInfo", sizeof(ContainerInfo), 40,
                 {FIELD(ContainerInfo, reserved0, 0), FIELD(ContainerInfo, itemCount, 12),
                  FIELD(ContainerInfo, reserved1, 16), FIELD(ContainerInfo, charset, 32),
                  FIELD(ContainerInfo, charsetOut, 36)});
    // On 64-bit, name moves from 12 to 16 for alignment and children from 60 to 64, after four
    // bytes of padding behind childCount.
    expectLayout("ItemInfo", sizeof(ItemInfo), w32(56, 72),
                 {FIELD(ItemInfo, reserved0, 0), FIELD(ItemInfo, name, w32(12, 16)), FIELD(ItemInfo, kind, w32(16, 24)),
                  FIELD(ItemInfo, size, w32(20, 28)), FIELD(ItemInfo, flags, w32(24, 32)),
                  FIELD(ItemInfo, charset, w32(28, 36)), FIELD(ItemInfo, charsetOut, w32(32, 40)),
                  FIELD(ItemInfo, date, w32(36, 44)), FIELD(ItemInfo, parent, w32(44, 52)),
                  FIELD(ItemInfo, childCount, w32(48, 56)), FIELD(ItemInfo, children, w32(52, 64))});
    // Eight bytes at offset 44 on 64-bit work because date is an array of 32-bit halves; a single
    // 64-bit integer would normally be aligned to 48.
    EXPECT_EQ(sizeof(ItemInfo::date), 8u);
    expectLayout("LegacyItemInfo", sizeof(LegacyItemInfo), 296,
                 {FIELD(LegacyItemInfo, name, 0), FIELD(LegacyItemInfo, text, 260), FIELD(LegacyItemInfo, size, 280),
                  FIELD(LegacyItemInfo, reserved, 284)});
}

TEST(Layout, RequestAndMetadataRecords) {
    expectLayout("ExRequest", sizeof(ExRequest), 2 * P,
                 {FIELD(ExRequest, hostHandle, 0), FIELD(ExRequest, memory, P)});
    expectLayout("MetadataName", sizeof(MetadataName), 2 * P,
                 {FIELD(MetadataName, type, 0), FIELD(MetadataName, name, P)});
    expectLayout("MetadataEntry", sizeof(MetadataEntry), w32(24, 40),
                 {FIELD(MetadataEntry, valueType, 0), FIELD(MetadataEntry, reserved, 4),
                  FIELD(MetadataEntry, entryCode, 8), FIELD(MetadataEntry, name, w32(12, 16)),
                  FIELD(MetadataEntry, value, w32(16, 24)), FIELD(MetadataEntry, valueLength, w32(20, 32))});
    // Entries sits at 16 for both widths because 16 is already a multiple of 8; only the size of
    // the pointer changes the total.
    expectLayout("MetadataList", sizeof(MetadataList), w32(20, 24),
                 {FIELD(MetadataList, reserved, 0), FIELD(MetadataList, count, 12), FIELD(MetadataList, entries, 16)});
}

TEST(Layout, EntryTable) {
    expectLayout("ContainerReaderTable", sizeof(ContainerReaderTable), 7 * P, {FIELD(ContainerReaderTable, slot, 0)});
}

TEST(Layout, CodesHaveTheirDocumentedValues) {
    EXPECT_EQ(STATUS_OK, 0);
    EXPECT_EQ(STATUS_NO_MEMORY, 2);
    EXPECT_EQ(STATUS_FAILED, 6);
    EXPECT_EQ(STATUS_BAD_FORMAT, 7);
    EXPECT_EQ(STATUS_OPEN_FAILED, 12);
    EXPECT_EQ(STATUS_STREAM_ERROR, 22);
    EXPECT_EQ(STATUS_BAD_ARGUMENT, 34);
    EXPECT_EQ(OPEN_ROOT_ITEM, 0x40000u);
    EXPECT_EQ(OPEN_ATTACHMENTS_FOLDER, 0x80000u);
    EXPECT_EQ(OPEN_MIME_TREE, 0x100000u);
    EXPECT_EQ(OPT_RESTART, 1u);
    EXPECT_EQ(OPT_NO_HEADERS, 2u);
    EXPECT_EQ(ITEM_MESSAGE, 0);
    EXPECT_EQ(ITEM_ATTACHMENT, 1);
    EXPECT_EQ(ITEM_FOLDER, 3);
    const int tokens[] = {TOK_TEXT, TOK_PARA_FORMAT, TOK_TAB_STOPS, TOK_TAB, TOK_CHAR_ATTR,
                          TOK_SHORT, TOK_PARA_END, TOK_DOC_START, TOK_PAGE_LAYOUT, TOK_CHARSET};
    // The values have gaps, such as 0x04 to 0x0b, so each is listed; the index in a failure
    // message points into both arrays.
    const int values[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x0b, 0x0d, 0x0f, 0x10, 0x1b};
    for (size_t i = 0; i < std::size(tokens); ++i) EXPECT_EQ(tokens[i], values[i]) << i;
    const int slots[] = {EML_SLOT_OPEN, EML_SLOT_CLOSE, EML_SLOT_GET_SUBFILE_INFO, EML_SLOT_EXTRACT_SUBFILE,
                         EML_SLOT_GET_SUBFILE_COUNT, EML_SLOT_GET_TEXT, EML_SLOT_GET_CHARSET};
    const int exSlots[] = {EML_SLOT_OPEN, EML_SLOT_CLOSE, EML_SLOT_GET_CONTAINER_INFO, EML_SLOT_GET_ITEM_INFO,
                           EML_SLOT_GET_METADATA, EML_SLOT_EXTRACT_ITEM, EML_SLOT_GET_TEXT_EX};
    // Two sets of names share the same seven positions: slot 4, for instance, is the subfile count
    // in one and the metadata call in the other.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(slots[i], i);
        EXPECT_EQ(exSlots[i], i);
    }
}
