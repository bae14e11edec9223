// items_catalogue_test.cpp - the item catalogue as a host sees it: the
// items of a message without and with attachments under every open-flag
// combination, the fields each record kind leaves as the host set them,
// the legacy attachment info, and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "support/loaded_plugin.h"
#include "support/items_support.h"

using namespace emlhost;
using itemstest::Part;

namespace {

const Plugin &plugin() { return emltest::loadedPlugin(); }

// Kept in encoded form because the reader reports encoded sizes. The 300 bytes become 400 base64
// characters before line ends are added.
const std::string kFirstContent = itemstest::base64Encode(itemstest::byteRamp(300));
const std::string kSecondContent = itemstest::base64Encode("PNG?");

// A text body followed by two attachments. The body part gets no item of its own in the catalogue,
// so the first attachment directly follows the message.
std::string twoAttachments() {
    return itemstest::multipartMessage(
        {"From: a@example.org", "Subject: Two files", "Date: Mon, 12 Jan 2005 10:20:30 +0100"},
        {Part{{"Content-Type: text/plain; charset=iso-8859-2"}, "Body text."},
         Part{{"Content-Type: application/octet-stream; name=\"a.bin\"", "Content-Transfer-Encoding: base64",
               "Content-Disposition: attachment; filename=\"a.bin\""},
              kFirstContent},
         Part{{"Content-Type: image/png", "Content-Transfer-Encoding: base64",
               "Content-Disposition: attachment; filename=\"b.png\""},
              kSecondContent}});
}

// The date here has no weekday and no seconds and names its zone, unlike the numeric offset in the
// message above.
std::string noAttachments() {
    return itemstest::plainMessage({"From: a@example.org", "Subject: Lonely", "Date: 12 Jan 2005 10:20 GMT"},
                                   "Just text.\r\n");
}

// Records are filled with this byte before a call. It is not zero, so a field the reader clears
// can be told from one it leaves alone. The word is the same byte four times, for comparing 32-bit
// fields.
constexpr uint8_t kPattern = 0x5a;
constexpr uint32_t kPatternWord = 0x5a5a5a5au;

// Compares byte by byte, so it works for numbers, arrays and pointers alike without reading the
// field as its own type.
bool patterned(const void *field, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(field);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != kPattern) return false;
    return true;
}

// What one item must report. For an attachment the child list stays empty here and is not
// compared, because the reader leaves both child fields untouched.
struct ExpectedItem {
    int32_t kind;
    std::string name;
    int32_t parent;
    std::vector<int32_t> children;  // folder and message only
    int32_t size;                   // folder: untouched
};

// The position in items is the item number, and the length of the list is the item count the
// container must report.
struct CatalogueCase {
    const char *what;
    bool attachments;
    uint32_t flags;
    std::vector<ExpectedItem> items;
};

std::vector<CatalogueCase> catalogueCases() {
    // Sizes are taken from the generated messages, so a change to the test texts does not need new
    // numbers. A message item has the size of the whole file.
    const auto fileSize = static_cast<int32_t>(twoAttachments().size());
    const auto plainSize = static_cast<int32_t>(noAttachments().size());
    const auto first = static_cast<int32_t>(kFirstContent.size());
    const auto second = static_cast<int32_t>(kSecondContent.size());
    // The folder is item 0 and its single child is the message at 1. The size of 0 is a filler,
    // since the test expects that field to be untouched.
    const ExpectedItem folder{ITEM_FOLDER, "root/", -1, {1}, 0};
    // The root item moves every number up by one: the message goes from 0 to 1, its children from
    // 1 and 2 to 2 and 3. The attachments folder adds no item. It replaces the prefix, so
    // "root/a.bin" becomes "Attachments/a.bin" with the same parent, and it changes nothing in a
    // message without attachments.
    return {
        {"two attachments, no flags", true, 0,
         {{ITEM_MESSAGE, "Two file.mail", -1, {1, 2}, fileSize},
          {ITEM_ATTACHMENT, "a.bin", 0, {}, first},
          {ITEM_ATTACHMENT, "b.png", 0, {}, second}}},
        {"two attachments, root item", true, OPEN_ROOT_ITEM,
         {folder,
          {ITEM_MESSAGE, "root/Two file.mail", 0, {2, 3}, fileSize},
          {ITEM_ATTACHMENT, "root/a.bin", 1, {}, first},
          {ITEM_ATTACHMENT, "root/b.png", 1, {}, second}}},
        {"two attachments, root item and attachments folder", true, OPEN_ROOT_ITEM | OPEN_ATTACHMENTS_FOLDER,
         {folder,
          {ITEM_MESSAGE, "root/Two file.mail", 0, {2, 3}, fileSize},
          {ITEM_ATTACHMENT, "Attachments/a.bin", 1, {}, first},
          {ITEM_ATTACHMENT, "Attachments/b.png", 1, {}, second}}},
        {"two attachments, attachments folder alone", true, OPEN_ATTACHMENTS_FOLDER,
         {{ITEM_MESSAGE, "Two file.mail", -1, {1, 2}, fileSize},
          {ITEM_ATTACHMENT, "Attachments/a.bin", 0, {}, first},
          {ITEM_ATTACHMENT, "Attachments/b.png", 0, {}, second}}},
        {"no attachments, no flags", false, 0, {{ITEM_MESSAGE, "Lonely.mail", -1, {}, plainSize}}},
        {"no attachments, root item", false, OPEN_ROOT_ITEM,
         {folder, {ITEM_MESSAGE, "root/Lonely.mail", 0, {}, plainSize}}},
        {"no attachments, root item and attachments folder", false, OPEN_ROOT_ITEM | OPEN_ATTACHMENTS_FOLDER,
         {folder, {ITEM_MESSAGE, "root/Lonely.mail", 0, {}, plainSize}}},
    };
}

}  // namespace

// Every item number from -1 to the count, each record pre-filled with a
// pattern: the fields the reader must not write keep it.
TEST(ItemCatalogue, ItemsUnderEveryFlagCombination) {
    const Plugin &p = plugin();
    for (const CatalogueCase &c : catalogueCases()) {
        SCOPED_TRACE(c.what);
        // The flags are given when the message is opened, so each combination needs a message of
        // its own.
        Message message(p, InputStream::fromBytes(c.attachments ? twoAttachments() : noAttachments()), c.flags);
        ASSERT_TRUE(message.ok()) << message.status();
        const int32_t charset = message.charset();

        // One request serves all items of a case. Each block is freed as soon as it is checked, so
        // the live count after the loop covers the whole case.
        Request request;
        ContainerInfo container;
        std::memset(&container, kPattern, sizeof container);
        ASSERT_EQ(p.getContainerInfo()(message.context(), &container, request.raw()), STATUS_OK);
        EXPECT_EQ(container.itemCount, static_cast<int32_t>(c.items.size()));
        EXPECT_EQ(container.charset, charset);
        EXPECT_EQ(container.charsetOut, 0);
        // The reserved fields must still hold the pattern, which shows that the reader fills in
        // single fields and does not clear the record first.
        EXPECT_TRUE(patterned(container.reserved0, sizeof container.reserved0));
        EXPECT_TRUE(patterned(container.reserved1, sizeof container.reserved1));

        for (int32_t item = -1; item <= container.itemCount; ++item) {
            SCOPED_TRACE("item " + std::to_string(item));
            ItemInfo info;
            std::memset(&info, kPattern, sizeof info);
            const int32_t status = p.getItemInfo()(message.context(), item, &info, request.raw());
            if (item < 0 || item == container.itemCount) {
                EXPECT_EQ(status, STATUS_BAD_ARGUMENT);
                // A refused number leaves the whole record alone, so a caller cannot count on a
                // cleared record after an error.
                EXPECT_TRUE(patterned(&info, sizeof info));
                continue;
            }
            ASSERT_EQ(status, STATUS_OK);
            const ExpectedItem &want = c.items[static_cast<size_t>(item)];
            EXPECT_TRUE(patterned(info.reserved0, sizeof info.reserved0));
            EXPECT_EQ(info.kind, want.kind);
            EXPECT_EQ(info.parent, want.parent);
            // Ownership is checked before the name is read or freed, because a pointer from
            // elsewhere, or the pattern itself, must not be followed.
            ASSERT_TRUE(request.memory().owns(info.name));
            EXPECT_EQ(std::string(info.name), want.name);
            // Room for the wide form of the name: (length + 2) x 4 bytes.
            EXPECT_EQ(request.memory().blockSize(info.name), (want.name.size() + 2) * 4);
            request.free(info.name);

            // An attachment gets kind, parent, name and size. Everything else keeps the pattern,
            // the child count included, so a host must look at the kind before it uses those
            // fields.
            if (want.kind == ITEM_ATTACHMENT) {
                EXPECT_EQ(info.size, want.size);
                EXPECT_EQ(info.flags, kPatternWord);
                EXPECT_TRUE(patterned(&info.charset, sizeof info.charset));
                EXPECT_TRUE(patterned(&info.charsetOut, sizeof info.charsetOut));
                EXPECT_TRUE(patterned(info.date, sizeof info.date));
                EXPECT_TRUE(patterned(&info.childCount, sizeof info.childCount));
                EXPECT_TRUE(patterned(&info.children, sizeof info.children));
                continue;
            }
            EXPECT_EQ(info.childCount, static_cast<int32_t>(want.children.size()));
            // With no children the count is written as 0 but the pointer is not touched. A host
            // has to test the count before it follows or frees the list.
            if (want.children.empty()) {
                EXPECT_TRUE(patterned(&info.children, sizeof info.children));
            } else {
                ASSERT_TRUE(request.memory().owns(info.children));
                // The list is copied into a vector for the comparison, and the block itself goes
                // back to the request right after.
                EXPECT_EQ(std::vector<int32_t>(info.children, info.children + info.childCount), want.children);
                request.free(info.children);
            }
            if (want.kind == ITEM_FOLDER) {
                // A folder's flags are set to zero as a whole, while an attachment's are not
                // written at all.
                EXPECT_EQ(info.flags, 0u);
                EXPECT_TRUE(patterned(&info.size, sizeof info.size));
                EXPECT_TRUE(patterned(&info.charset, sizeof info.charset));
                EXPECT_TRUE(patterned(&info.charsetOut, sizeof info.charsetOut));
                EXPECT_TRUE(patterned(info.date, sizeof info.date));
            } else {
                EXPECT_EQ(info.size, want.size);
                EXPECT_EQ(info.flags, kPatternWord & ~1u);  // bit 0 cleared, the rest kept
                EXPECT_EQ(info.charset, charset);
                EXPECT_EQ(info.charsetOut, 0);
                // 12 January 2005 begins at 1105488000 UTC. 10:20:30 at +0100 is 09:20:30 UTC,
                // which adds 33630, and 10:20 GMT adds 37200.
                EXPECT_EQ(dateSeconds(info.date), c.attachments ? 1105521630 : 1105525200);
            }
        }
        EXPECT_EQ(request.memory().liveBlocks(), 0);
    }
}

TEST(ItemCatalogue, LegacyAttachmentInfo) {
    const Plugin &p = plugin();
    Message message(p, InputStream::fromBytes(twoAttachments()), 0, true);
    ASSERT_TRUE(message.ok());
    ASSERT_EQ(message.subfileCount(), 2);
    // The index counts attachments from 0 and not items: "a.bin" is index 0 here but item 1 in the
    // catalogue. The first and last case lie just outside the range.
    const struct {
        int32_t index;
        int32_t status;
        const char *name;
        size_t size;
    } cases[] = {
        {-1, STATUS_FAILED, nullptr, 0},
        {0, STATUS_OK, "a.bin", kFirstContent.size()},
        {1, STATUS_OK, "b.png", kSecondContent.size()},
        {2, STATUS_FAILED, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        LegacyItemInfo info;
        std::memset(&info, kPattern, sizeof info);
        // An index out of range gives STATUS_FAILED, where the item call above answers
        // STATUS_BAD_ARGUMENT.
        EXPECT_EQ(p.getSubfileInfo()(message.context(), c.index, &info), c.status);
        // The trailing fields are cleared and the text field emptied, even
        // for an index outside the attachments.
        EXPECT_EQ(info.reserved[0], 0);
        EXPECT_EQ(info.reserved[1], 0);
        EXPECT_EQ(info.reserved[2], 0);
        EXPECT_EQ(info.text[0], '\0');
        // Emptying the text means writing its first byte. The rest of the field keeps what the
        // host had there.
        EXPECT_TRUE(patterned(info.text + 1, sizeof info.text - 1));
        // On failure name and size are left as they were, so they mean something only after
        // STATUS_OK.
        if (c.status != STATUS_OK) {
            EXPECT_TRUE(patterned(info.name, sizeof info.name));
            EXPECT_TRUE(patterned(&info.size, sizeof info.size));
            continue;
        }
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.size, static_cast<int32_t>(c.size));  // the encoded size
    }
    EXPECT_EQ(p.getSubfileInfo()(message.context(), 0, nullptr), STATUS_FAILED);
}

TEST(ItemCatalogue, BadArgumentsAndFailedAllocations) {
    const Plugin &p = plugin();
    Message message(p, InputStream::fromBytes(twoAttachments()), OPEN_ROOT_ITEM);
    ASSERT_TRUE(message.ok());
    ItemInfo info{};
    ContainerInfo container{};
    // The first member is the handle and the second the memory. This request has a handle but no
    // memory, and the one below gets memory but no handle.
    ExRequest noMemory{message.context(), nullptr};
    ExRequest noHandle{nullptr, nullptr};
    Request request;
    noHandle.memory = request.raw()->memory;

    EXPECT_EQ(p.getItemInfo()(message.context(), 1, nullptr, request.raw()), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(p.getItemInfo()(message.context(), 1, &info, nullptr), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(p.getItemInfo()(message.context(), 1, &info, &noMemory), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(p.getContainerInfo()(message.context(), nullptr, request.raw()), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(p.getContainerInfo()(message.context(), &container, nullptr), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(p.getContainerInfo()(message.context(), &container, &noMemory), STATUS_BAD_ARGUMENT);
    // The container call insists on the handle too, even when the memory is there.
    EXPECT_EQ(p.getContainerInfo()(message.context(), &container, &noHandle), STATUS_BAD_ARGUMENT);
    // The arguments are checked before anything is allocated, so a refused call leaves the host
    // nothing to free.
    EXPECT_EQ(request.memory().allocCalls(), 0);

    // Each block of each item kind failing in turn: STATUS_NO_MEMORY, and
    // whatever was allocated before it stays the host's (freed with the request).
    const struct {
        int32_t item;
        // Folder and message take two blocks each, the attachment one, since it has no child list.
        long blocks;  // name and child list
    } items[] = {{0, 2}, {1, 2}, {2, 1}};
    for (const auto &c : items) {
        for (long nth = 1; nth <= c.blocks; ++nth) {
            SCOPED_TRACE("item " + std::to_string(c.item) + ", block " + std::to_string(nth));
            // A new request for each round starts with empty counters, so nth refers to the blocks
            // of this one call.
            Request failing;
            failing.memory().failNth(nth);
            EXPECT_EQ(p.getItemInfo()(message.context(), c.item, &info, failing.raw()), STATUS_NO_MEMORY);
            // If the first block fails nothing is live, and if the second fails the one before it
            // remains. The reader does not take it back, so the host has to free it.
            EXPECT_EQ(failing.memory().liveBlocks(), nth - 1);
        }
    }
    // The message's own state is unharmed: the next call answers in full.
    ItemRecord record = message.itemInfo(1, request);
    EXPECT_EQ(record.status, STATUS_OK);
    EXPECT_EQ(record.name, "root/Two file.mail");
    // This is the heap of the services, separate from the requests. The failed calls have added
    // nothing to it.
    EXPECT_EQ(message.services().memory().liveBlocks(), 1 + 2);  // context and the two tables
}

// The size of an attachment is its encoded stretch, whatever its line ends.
TEST(ItemCatalogue, AttachmentSizeIsTheEncodedStretch) {
    const Plugin &p = plugin();
    // The 5000 bytes become 6668 base64 characters, broken into lines of 76 with a bare line feed.
    // Content and message use the same line end, so the whole file is free of carriage returns.
    const std::string content = itemstest::base64Encode(itemstest::byteRamp(5000), 76, "\n");
    // The second part has no Content-Disposition. It is still listed as an attachment and takes
    // its name from the name parameter of its Content-Type.
    const std::string bytes = itemstest::multipartMessage(
        {"Subject: lf"},
        {Part{{"Content-Type: text/plain"}, "text"},
         Part{{"Content-Type: application/zip; name=\"z.zip\"", "Content-Transfer-Encoding: base64"}, content}},
        "\n");
    Message message(p, InputStream::fromBytes(bytes), 0);
    ASSERT_TRUE(message.ok());
    Request request;
    ItemRecord record = message.itemInfo(1, request);
    ASSERT_EQ(record.status, STATUS_OK);
    EXPECT_EQ(record.name, "z.zip");
    // The expected size counts the line feeds inside the encoded text, so it is neither the 5000
    // decoded bytes nor the 6668 characters alone.
    EXPECT_EQ(record.info.size, static_cast<int32_t>(content.size()));
}

// An attachment named by an empty file name is named by its prefix alone.
TEST(ItemCatalogue, EmptyAttachmentName) {
    const std::string bytes = itemstest::multipartMessage(
        {"Subject: nameless"},
        {Part{{"Content-Type: text/plain"}, "text"},
         Part{{"Content-Type: application/octet-stream", "Content-Disposition: attachment; filename=\"\""}, "data"}});
    // The root item moves the attachment from item 1 to item 2, while the attachments folder
    // changes the prefix and leaves the number as it is.
    const struct {
        uint32_t flags;
        int32_t item;
        const char *name;
    } cases[] = {{0, 1, ""}, {OPEN_ROOT_ITEM, 2, "root/"}, {OPEN_ATTACHMENTS_FOLDER, 1, "Attachments/"}};
    for (const auto &c : cases) {
        Message message(plugin(), InputStream::fromBytes(bytes), c.flags);
        ASSERT_TRUE(message.ok());
        Request request;
        ItemRecord record = message.itemInfo(c.item, request);
        EXPECT_EQ(record.status, STATUS_OK);
        EXPECT_EQ(record.name, c.name);
        // The part has no transfer encoding, so its size is simply the four characters of "data".
        // An empty name does not affect it.
        EXPECT_EQ(record.info.size, 4);
    }
}
