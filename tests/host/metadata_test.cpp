// metadata_test.cpp - the metadata slot through the Ex table: the default
// list, caller names and their lookup keys, values joined with "#####",
// values of any length, the shapes the list has after each allocation
// failure, and the end of a rendering in progress.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "support/token_text.h"

using namespace emlhost;

namespace {

// Sends metadata requests for small in-memory messages to the plugin's slot and checks the list
// that comes back, usually by a direct call so that the list can be read even after a failure.
// Names builds the array of name pointers a caller passes, RawCall makes the call and keeps its
// request alive, and valueOf turns an entry into text that can be compared. Two memories are
// involved: the request's, which holds the returned list, and the message services', which the
// reader uses for its own work. The failure tests arm one of them before the call and count
// allocations in the order the reader makes them.
const Plugin &plugin() { return defaultPlugin(); }

// Each header line serves a case: two To: lines and two priority lines are joined, X-Mailer: is
// present but empty, Subject-Extra: begins like another label, and the Subject: after the empty
// line must not be picked up.
const char kMessage[] =
    "From: Ann <ann@example.org>\r\n"
    "To: Bob\r\n"
    "Subject: =?iso-8859-1?Q?Caf=E9?= menu\r\n"
    "Date: Mon, 12 Jan 2005 10:20:30 +0100\r\n"
    "X-MSMail-Priority: High\r\n"
    "To: Cy\r\n"
    "X-Mailer:\r\n"
    "Priority: urgent\r\n"
    "Content-Type: text/plain\r\n"
    "Subject-Extra: not the subject\r\n"
    "\r\n"
    "Subject: in the body\r\n";

// The records point into text, and pointers into records, so the object has to outlive the call; a
// copy would still point into the object it was copied from.
struct Names {
    std::vector<std::string> text;
    std::vector<MetadataName> records;
    std::vector<MetadataName *> pointers;
    explicit Names(std::vector<std::string> names, std::vector<int32_t> types = {}) : text(std::move(names)) {
        // Sized before the loop because the addresses of its elements are stored; growing the
        // vector afterwards could move them.
        records.resize(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            // A name without a given type gets type 1, the one the reader accepts in these tests.
            records[i] = MetadataName{i < types.size() ? types[i] : 1, text[i].data()};
            pointers.push_back(&records[i]);
        }
    }
};

// Calls the slot directly so that the list's shape after a failure can be
// inspected; the request frees every block when it goes.
struct RawCall {
    Request request;
    MetadataList list{};
    int32_t status = -1;
    RawCall(Message &message, Names *names, int32_t item = 0) {
        // A count no successful call returns, so a later check of the count proves that the call
        // wrote it.
        list.count = -1;
        // Null names become a count of 0 with a null array, which asks for the default list.
        status = plugin().getMetadata()(message.context(), item, names ? static_cast<int32_t>(names->pointers.size()) : 0,
                                        names ? names->pointers.data() : nullptr, &list, request.raw());
    }
};

std::string valueOf(const MetadataEntry *entry) {
    return entry && entry->value ? std::string(entry->value, static_cast<size_t>(entry->valueLength)) : "<none>";
}

}  // namespace

TEST(Metadata, DefaultList) {
    Message message(plugin(), InputStream::fromBytes(kMessage));
    ASSERT_TRUE(message.ok());
    // A negative count asks for the default list just as zero does.
    for (int32_t count : {0, -3}) {
        Names none({});
        Request request;
        MetadataList list{};
        ASSERT_EQ(plugin().getMetadata()(message.context(), 0, count, count ? none.pointers.data() : nullptr, &list,
                                         request.raw()),
                  STATUS_OK);
        ASSERT_EQ(list.count, 7);
        const char *names[] = {"Bcc", "Cc", "From", "Priority", "Sent", "Subject", "To"};
        // Values start right after the colon, so the blank there is kept, also behind the
        // separator: " Bob" and " Cy" become " Bob##### Cy". Priority collects X-MSMail-Priority:
        // and Priority:, and Sent takes the Date: line.
        const char *values[] = {"<none>", "<none>", " Ann <ann@example.org>", " High##### urgent",
                                " Mon, 12 Jan 2005 10:20:30 +0100", " Caf\xe9 menu", " Bob##### Cy"};
        for (int i = 0; i < 7; ++i) {
            const MetadataEntry *entry = list.entries[i];
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->name, names[i]);
            EXPECT_EQ(entry->entryCode, 7);
            EXPECT_EQ(entry->reserved, 0);
            EXPECT_EQ(valueOf(entry), values[i]) << names[i];
            // valueType follows from whether a value was stored: 1 with a value, 0 with a null
            // one.
            EXPECT_EQ(entry->valueType, entry->value ? 1 : 0);
            // The stored value is also NUL-terminated, and its length leaves the terminator out.
            if (entry->value) EXPECT_EQ(std::strlen(entry->value), static_cast<size_t>(entry->valueLength));
            if (!entry->value) EXPECT_EQ(entry->valueLength, 0);
        }
    }
}

TEST(Metadata, CallerNamesAndLookupKeys) {
    struct Case {
        const char *name;
        const char *value;
    } cases[] = {
        {"subject", " Caf\xe9 menu"},
        {"Subject:", " Caf\xe9 menu"},
        {"SENT", " Mon, 12 Jan 2005 10:20:30 +0100"},
        {"priority:", " High##### urgent"},
        {"X-MSMail-Priority", " High"},
        {"X-Mailer", ""},
        {"Subject-Extra", " not the subject"},
        {"Content-Type", "<none>"},
        {"Reply-To", "<none>"},
        {"", "<none>"},
    };
    Message message(plugin(), InputStream::fromBytes(kMessage));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Names names({c.name});
        RawCall call(message, &names);
        ASSERT_EQ(call.status, STATUS_OK);
        ASSERT_EQ(call.list.count, 1);
        // The entry returns the name as the caller spelled it, colon and case included, not the
        // key used for the lookup.
        EXPECT_STREQ(call.list.entries[0]->name, c.name);
        EXPECT_EQ(valueOf(call.list.entries[0]), c.value);
    }
    // A NUL byte ends the stored value.
    Message withNul(plugin(), InputStream::fromBytes(std::string("From: f\r\nX-Nul: ab\0cd\r\n\r\nb\r\n", 28)));
    Names nul({"X-Nul"});
    RawCall nulCall(withNul, &nul);
    EXPECT_EQ(valueOf(nulCall.list.entries[0]), " ab");

    // A line goes to the first matching entry only.
    Names both({"Date", "Sent"});
    // Both names lead to the Date: line, so their order in the request decides which one is
    // filled.
    RawCall call(message, &both);
    EXPECT_EQ(valueOf(call.list.entries[0]), " Mon, 12 Jan 2005 10:20:30 +0100");
    EXPECT_EQ(valueOf(call.list.entries[1]), "<none>");
}

// The tree view finds every field by name, the two the header pass reads
// for itself included, and unfolds a folded value keeping the blanks that
// open its continuation lines. The flat view keeps those two for itself.
TEST(Metadata, TheTreeViewFindsEveryField) {
    const std::string bytes =
        "From: a\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"b\"\r\n"
        "Content-Transfer-Encoding: 7bit\r\nX-Folded: one\r\n  two\r\nReceived: r1\r\nReceived: r2\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n";
    struct Case {
        const char *name;
        const char *tree;
        const char *flat;
    } cases[] = {
        {"Content-Type", " multipart/mixed;\tboundary=\"b\"", "<none>"},
        {"content-transfer-encoding:", " 7bit", "<none>"},
        {"X-Folded", " one  two", " one  two"},
        {"Received", " r1##### r2", " r1##### r2"},
    };
    // The same bytes are opened twice and differ only in the flag, so any difference in the
    // answers comes from the view.
    Message tree(plugin(), InputStream::fromBytes(bytes), OPEN_MIME_TREE);
    Message flat(plugin(), InputStream::fromBytes(bytes));
    ASSERT_TRUE(tree.ok() && flat.ok());
    for (const Case &c : cases) {
        Names names({c.name});
        RawCall inTree(tree, &names);
        RawCall inFlat(flat, &names);
        ASSERT_EQ(inTree.status, STATUS_OK);
        EXPECT_EQ(valueOf(inTree.list.entries[0]), c.tree) << c.name;
        EXPECT_EQ(valueOf(inFlat.list.entries[0]), c.flat) << c.name;
    }
    // The rendering after a metadata request is the one before it.
    EXPECT_EQ(emltest::compact(tree.renderText(65536, OPT_NO_HEADERS).tokens), "[cs 7]x");
}

TEST(Metadata, LongNamesAndValuesAreKeptWhole) {
    const std::string longName = "X-" + std::string(300, 'n');
    std::string longValue;
    // One-, two- and three-digit numbers give 10 * 6 + 90 * 7 + 300 * 8 = 3090 bytes.
    for (int i = 0; i < 400; ++i) longValue += " word" + std::to_string(i);
    std::string folded;
    // Puts each encoded word on a continuation line of its own, 400 lines for one field.
    for (int i = 0; i < 400; ++i) folded += (i ? "\r\n\t" : " ") + std::string("=?utf-8?Q?w") + std::to_string(i) + "?=";
    std::string expectedFolded;
    // White space between adjacent encoded words is not part of the decoded text, so the folds
    // vanish and only the blank after the colon remains: " w0w1w2" and so on.
    for (int i = 0; i < 400; ++i) expectedFolded += (i ? "w" : " w") + std::to_string(i);
    Message message(plugin(), InputStream::fromBytes(longName + ":" + longValue + "\r\nSubject:" + folded +
                                                     "\r\nTo: " + std::string(3000, 't') + "\r\n\r\nbody\r\n"));
    ASSERT_TRUE(message.ok());
    int32_t status = -1;
    std::vector<MetadataField> fields = message.metadata({longName, "Subject", "To"}, &status);
    ASSERT_EQ(status, STATUS_OK);
    ASSERT_EQ(fields.size(), 3u);
    // Checks the test's own input, so that a later change to the loop cannot quietly make the
    // value short.
    EXPECT_GT(longValue.size(), 2047u);
    EXPECT_EQ(fields[0].value, longValue);
    EXPECT_EQ(fields[1].value, expectedFolded);
    EXPECT_EQ(fields[2].value, " " + std::string(3000, 't'));
}

TEST(Metadata, ItemsAndMissingRecords) {
    Message message(plugin(), InputStream::fromBytes(kMessage));
    Message rooted(plugin(), InputStream::fromBytes(kMessage), OPEN_ROOT_ITEM);
    Request request;
    MetadataList list{};
    list.count = 4242;
    // An item that is not the message is answered with STATUS_OK and an untouched list. A host
    // therefore has to clear the list beforehand to tell this from a filled one.
    EXPECT_EQ(plugin().getMetadata()(message.context(), 1, 0, nullptr, &list, request.raw()), STATUS_OK);
    // With OPEN_ROOT_ITEM the message moves from item 0 to item 1, so here item 0 is the one
    // without metadata.
    EXPECT_EQ(plugin().getMetadata()(rooted.context(), 0, 0, nullptr, &list, request.raw()), STATUS_OK);
    EXPECT_EQ(list.count, 4242);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(plugin().getMetadata()(message.context(), 0, 0, nullptr, nullptr, request.raw()), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(plugin().getMetadata()(message.context(), 0, 0, nullptr, &list, nullptr), STATUS_BAD_ARGUMENT);
    // A request that exists but carries no memory is refused like a missing one, since the list
    // could not be allocated.
    ExRequest noMemory{request.raw()->hostHandle, nullptr};
    EXPECT_EQ(plugin().getMetadata()(message.context(), 0, 0, nullptr, &list, &noMemory), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(plugin().getMetadata()(nullptr, 0, 0, nullptr, &list, request.raw()), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(list.count, 4242);
    // Neither the skipped items nor the refused calls allocated anything from the request.
    EXPECT_EQ(request.memory().allocCalls(), 0);
    // Completes the item check above: the same rooted message gives the seven default entries when
    // asked for item 1.
    RawCall served(rooted, nullptr, 1);
    EXPECT_EQ(served.status, STATUS_OK);
    EXPECT_EQ(served.list.count, 7);
}

TEST(Metadata, ShapeAfterEachAllocationFailure) {
    Message message(plugin(), InputStream::fromBytes(kMessage));
    Names names({"To", "From", "Subject"});
    // Request allocations in order: the array, then per name an entry and
    // its name, then the values in header order (From, To, Subject, To
    // joined).
    struct Case {
        long failCall;
        int32_t status;
        int complete;  // entries before the failure with their names
        bool nameless;  // the entry at `complete` exists without its name
    } cases[] = {
        {1, STATUS_NO_MEMORY, 0, false}, {2, STATUS_NO_MEMORY, 0, false}, {3, STATUS_NO_MEMORY, 0, true},
        {4, STATUS_NO_MEMORY, 1, false}, {5, STATUS_NO_MEMORY, 1, true},  {6, STATUS_NO_MEMORY, 2, false},
        {7, STATUS_NO_MEMORY, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failCall);
        Request request;
        request.memory().failNth(c.failCall);
        MetadataList list{};
        const int32_t status = plugin().getMetadata()(message.context(), 0, 3, names.pointers.data(), &list,
                                                      request.raw());
        EXPECT_EQ(status, c.status);
        // The count is set even when the array itself could not be allocated, so it says nothing
        // about entries being usable; a host must check the pointer first.
        EXPECT_EQ(list.count, 3);
        if (c.failCall == 1) {
            EXPECT_EQ(list.entries, nullptr);
            continue;
        }
        ASSERT_NE(list.entries, nullptr);
        for (int i = 0; i < 3; ++i) {
            const MetadataEntry *entry = list.entries[i];
            if (i < c.complete) {
                ASSERT_NE(entry, nullptr);
                EXPECT_STREQ(entry->name, names.text[i].c_str());
            } else if (i == c.complete && c.nameless) {
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->name, nullptr);
                EXPECT_EQ(entry->entryCode, 7);
            } else {
                // Slots that were not reached are null, not leftover memory, which lets a host
                // walk all count slots and skip the empty ones.
                EXPECT_EQ(entry, nullptr);
            }
            // Values are allocated only after the last name, so none can exist after a failure
            // among the first seven calls.
            if (entry) EXPECT_EQ(entry->value, nullptr);
        }
        // Nothing was freed: every block is the host's.
        EXPECT_EQ(request.memory().badFrees(), 0);
    }

    // A caller's name of another type: the entry exists without its name.
    Names typed({"To", "From", "Subject"}, {1, 2, 1});
    RawCall call(message, &typed);
    EXPECT_EQ(call.status, STATUS_FAILED);
    ASSERT_NE(call.list.entries[0], nullptr);
    EXPECT_STREQ(call.list.entries[0]->name, "To");
    // The wrong type ends the call before the header is read for values, so even the good name
    // stays without one.
    EXPECT_EQ(call.list.entries[0]->value, nullptr);
    ASSERT_NE(call.list.entries[1], nullptr);
    EXPECT_EQ(call.list.entries[1]->name, nullptr);
    EXPECT_EQ(call.list.entries[2], nullptr);
}

TEST(Metadata, ValuesThatCannotBeStored) {
    Message message(plugin(), InputStream::fromBytes(kMessage));
    Names names({"To", "From", "Subject"});
    struct Case {
        long failCall;  // request allocation that fails
        const char *to;
        const char *from;
        const char *subject;
    } cases[] = {
        {8, " Bob##### Cy", "<none>", " Caf\xe9 menu"},  // the From value
        {9, " Cy", " Ann <ann@example.org>", " Caf\xe9 menu"},  // the first To value
        {11, " Bob", " Ann <ann@example.org>", " Caf\xe9 menu"},  // joining the second To
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failCall);
        Request request;
        request.memory().failNth(c.failCall);
        MetadataList list{};
        const int32_t status = plugin().getMetadata()(message.context(), 0, 3, names.pointers.data(), &list,
                                                      request.raw());
        // The other values are stored; the call says one is missing.
        EXPECT_EQ(status, STATUS_NO_MEMORY);
        EXPECT_EQ(valueOf(list.entries[0]), c.to);
        EXPECT_EQ(valueOf(list.entries[1]), c.from);
        EXPECT_EQ(valueOf(list.entries[2]), c.subject);
    }

    // A value longer than the inline area grows through the reader's own
    // memory; when that fails the value is missing and the call says so.
    Message longValue(plugin(), InputStream::fromBytes("From: f\r\nTo: " + std::string(5000, 'x') + "\r\n\r\nb\r\n"));
    ASSERT_TRUE(longValue.ok());
    // Counted on the message's own services, not on the request, to show that the reader gives
    // back its temporary memory after failure and success alike.
    const long liveBefore = longValue.services().memory().liveBlocks();
    // Fails the next allocation the reader makes for itself; the request's memory keeps working,
    // so the list and the short From value are still delivered.
    longValue.services().memory().failNth(1);
    int32_t status = -1;
    std::vector<MetadataField> fields = longValue.metadata({"To", "From"}, &status);
    EXPECT_EQ(status, STATUS_NO_MEMORY);
    EXPECT_FALSE(fields[0].found);
    EXPECT_EQ(fields[1].value, " f");
    EXPECT_EQ(longValue.services().memory().liveBlocks(), liveBefore);
    // Nothing is re-armed or reset here: the failure struck a single allocation and left the
    // message usable.
    fields = longValue.metadata({"To"}, &status);
    EXPECT_EQ(status, STATUS_OK);
    // The 5000 characters plus the blank after the colon.
    EXPECT_EQ(fields[0].value.size(), 5001u);
    EXPECT_EQ(longValue.services().memory().liveBlocks(), liveBefore);
}

TEST(Metadata, EndsARenderingInProgress) {
    // The long body keeps the rendering unfinished after two calls, since 3000 bytes of text
    // cannot fit into two buffers of 300.
    const std::string bytes = std::string(kMessage) + std::string(3000, 'b') + "\r\n";
    Message message(plugin(), InputStream::fromBytes(bytes));
    const TextResult whole = message.renderText();
    std::vector<uint8_t> buffer(300);
    uint32_t length = 0;
    int32_t percent = 0;
    for (int call = 0; call < 2; ++call) {
        // Rendering the message for comparison has already run to its end, so the first call
        // restarts explicitly and the second continues from it.
        ASSERT_EQ(plugin().getTextEx()(message.context(), 0, buffer.data(), &length, &percent, 300, call ? 0 : OPT_RESTART),
                  STATUS_OK);
    }
    // Without this the test could pass on a rendering that was already over, and the metadata call
    // would have nothing to end.
    ASSERT_LT(percent, 100);
    int32_t status = -1;
    message.metadata({}, &status);
    EXPECT_EQ(status, STATUS_OK);
    // The next call starts over with the prologue, even with the caller's
    // percent left as it was.
    std::string stream;
    // The first call is made whatever percent holds; after that the loop runs until 100. The limit
    // of 1000 turns a rendering that never finishes into a failed comparison instead of a hang.
    for (int call = 0; call < 1000 && (call == 0 || percent < 100); ++call) {
        ASSERT_EQ(plugin().getTextEx()(message.context(), 0, buffer.data(), &length, &percent, 300, 0), STATUS_OK);
        stream.append(reinterpret_cast<char *>(buffer.data()), length);
    }
    // The two streams were not read with the same buffer size, so they are compared as merged
    // dumps and not byte by byte.
    EXPECT_EQ(emltest::mergedDump(stream), emltest::mergedDump(whole.tokens));
}
