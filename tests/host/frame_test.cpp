// frame_test.cpp - the plug-in's frame as a host sees it through the two
// tables: the exports, what every slot answers to a null context or a
// null record, open's statuses and lastError, the clean-up after a failed
// open and at close, and the Ex slots' item numbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "emlhost_lib.h"
#include "support/loaded_plugin.h"

using namespace emlhost;

namespace {

const Plugin &plugin() { return emltest::loadedPlugin(); }

// A failed read marks the calling test as failed but doesn't stop it, since ASSERT_TRUE can't be
// used in a function that returns a value. The test then goes on with whatever bytes were read.
std::string sampleMessage() {
    std::string bytes;
    EXPECT_TRUE(readFile(EML_SOURCE_DIR "/samples/sample.eml", bytes));
    return bytes;
}

// A plain single-part message: accepted with no sections and no parts.
const char kPlainMessage[] = "From: a@example.org\r\nSubject: plain\r\n\r\nJust text.\r\n";

// Stored in a variable before a call, so that finding it there afterwards shows the call didn't
// write to it. As an expected value in a table row it means that the field must be left alone.
constexpr int32_t kUntouched = -4242;

}  // namespace

// ---- Exports ----------------------------------------------------------------

TEST(FrameExports, BothFillSevenSlotsAndReturnTheTableGiven) {
    const Plugin &p = plugin();
    for (EmlGetInterfaceFn fill : {p.legacyExport(), p.exExport()}) {
        ASSERT_NE(fill, nullptr);
        ContainerReaderTable table;
        std::memset(&table, 0, sizeof table);
        EXPECT_EQ(fill(&table), &table);
        for (EmlSlot slot : table.slot) EXPECT_NE(slot, nullptr);
        ContainerReaderTable again;
        // The second table starts from 0xee where the first started from zeros. A byte that an
        // export left unwritten would differ between the two, so the memcmp below shows that the
        // whole table is written and that the result doesn't depend on what was in it before.
        std::memset(&again, 0xee, sizeof again);
        EXPECT_EQ(fill(&again), &again);
        EXPECT_EQ(std::memcmp(&table, &again, sizeof table), 0);
    }
    // Both tables carry the same close function, so a context can be closed through either one,
    // whichever open made it. The two opens have different signatures and must differ.
    EXPECT_EQ(p.legacy().slot[EML_SLOT_CLOSE], p.ex().slot[EML_SLOT_CLOSE]);
    EXPECT_NE(p.legacy().slot[EML_SLOT_OPEN], p.ex().slot[EML_SLOT_OPEN]);
    // The tables differ from slot 2 on.
    for (int i = 2; i < 7; ++i) EXPECT_NE(p.legacy().slot[i], p.ex().slot[i]) << i;
}

// ---- Null context -------------------------------------------------------------

TEST(FrameNullContext, EverySlotAnswersAndTouchesNothing) {
    const Plugin &p = plugin();
    // Records the slots could write, filled with a pattern checked afterwards.
    LegacyItemInfo legacyInfo;
    ContainerInfo containerInfo;
    ItemInfo itemInfo;
    MetadataList list;
    std::array<uint8_t, 256> buffer;
    uint32_t length;
    int32_t percent, charsetOut;
    // Runs before each case, so that a write by one slot is reported against that slot and not
    // against the ones after it. The integers get the same 0x5a bytes as the records.
    auto fill = [&] {
        std::memset(&legacyInfo, 0x5a, sizeof legacyInfo);
        std::memset(&containerInfo, 0x5a, sizeof containerInfo);
        std::memset(&itemInfo, 0x5a, sizeof itemInfo);
        std::memset(&list, 0x5a, sizeof list);
        buffer.fill(0x5a);
        length = 0x5a5a5a5a;
        percent = 0x5a5a5a5a;
        charsetOut = 0x5a5a5a5a;
    };
    // Leaves out charsetOut, because the charset query does write its out value on a null context.
    // That is checked separately after the loop.
    auto untouched = [&] {
        // Compares raw bytes rather than fields, so padding and fields added later are covered
        // without a change here.
        auto same = [](const void *record, size_t size) {
            const auto *bytes = static_cast<const uint8_t *>(record);
            return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0x5a; });
        };
        return same(&legacyInfo, sizeof legacyInfo) && same(&containerInfo, sizeof containerInfo) &&
               same(&itemInfo, sizeof itemInfo) && same(&list, sizeof list) && same(buffer.data(), buffer.size()) &&
               length == 0x5a5a5a5au && percent == 0x5a5a5a5a;
    };
    // Valid objects, so that the null context is the one thing wrong with each call. Their
    // counters are read after the loop and cover all the cases together.
    Request request;
    OutputStream output;
    MetadataName name{1, const_cast<char *>("Subject")};
    MetadataName *names[] = {&name};

    // The legacy slots answer STATUS_FAILED, or -1 for the count, while the Ex slots answer
    // STATUS_BAD_ARGUMENT. The charset query has no error result and gives the default charset.
    // The lambdas capture by reference, so each call sees the records as fill() has just left
    // them.
    const struct {
        const char *slot;
        std::function<int32_t()> call;
        int32_t expected;
    } cases[] = {
        {"emlGetSubfileInfo", [&] { return p.getSubfileInfo()(nullptr, 0, &legacyInfo); }, STATUS_FAILED},
        {"emlExtractSubfile", [&] { return p.extractSubfile()(nullptr, 0, output.raw()); }, STATUS_FAILED},
        {"emlGetSubfileCount", [&] { return p.getSubfileCount()(nullptr); }, -1},
        {"emlGetText", [&] { return p.getText()(nullptr, buffer.data(), &length, &percent, 256); }, STATUS_FAILED},
        {"emlGetContainerInfo", [&] { return p.getContainerInfo()(nullptr, &containerInfo, request.raw()); },
         STATUS_BAD_ARGUMENT},
        {"emlGetItemInfo", [&] { return p.getItemInfo()(nullptr, 0, &itemInfo, request.raw()); }, STATUS_BAD_ARGUMENT},
        {"emlGetMetadata", [&] { return p.getMetadata()(nullptr, 0, 1, names, &list, request.raw()); },
         STATUS_BAD_ARGUMENT},
        {"emlGetMetadata default list", [&] { return p.getMetadata()(nullptr, 0, 0, nullptr, &list, request.raw()); },
         STATUS_BAD_ARGUMENT},
        {"emlExtractItem", [&] { return p.extractItem()(nullptr, 1, output.raw(), nullptr, nullptr, 0); },
         STATUS_BAD_ARGUMENT},
        {"emlGetTextEx", [&] { return p.getTextEx()(nullptr, 0, buffer.data(), &length, &percent, 256, OPT_RESTART); },
         STATUS_BAD_ARGUMENT},
        {"emlGetCharset without out", [&] { return p.getCharset()(nullptr, nullptr); }, EML_CHARSET_DEFAULT},
    };
    for (const auto &c : cases) {
        fill();
        EXPECT_EQ(c.call(), c.expected) << c.slot;
        EXPECT_TRUE(untouched()) << c.slot;
    }
    EXPECT_EQ(output.opens(), 0);
    EXPECT_EQ(request.memory().allocCalls(), 0);

    // The charset query writes its out value even without a context.
    fill();
    EXPECT_EQ(p.getCharset()(nullptr, &charsetOut), EML_CHARSET_DEFAULT);
    EXPECT_EQ(charsetOut, 0);
    p.close()(nullptr);  // does nothing
}

// ---- Open -------------------------------------------------------------------

namespace {

// One way for an open to fail and what must be seen afterwards. Rows are initialised by position,
// so a new field or a changed order affects every row in failingOpens.
struct OpenCase {
    const char *what;
    std::string message;
    std::function<void(InputStream &)> streamFault;  // may be empty
    bool noStream = false;
    long failAllocation = 0;  // fail the n-th allocation
    // Compared for the Ex open only, because the legacy open has no status parameter.
    int32_t status;
    int32_t lastError;  // kUntouched: open must leave it alone
    long streamCloses;  // how often the stream's close runs
};

// Builds the rows that FailuresGiveTheirStatusAndLeaveNothingBehind runs through both opens. A row
// with {} as its stream fault holds an empty std::function, which would throw if called, so the
// test checks it first.
std::vector<OpenCase> failingOpens() {
    auto fault = [](auto set) { return std::function<void(InputStream &)>(set); };
    std::vector<OpenCase> cases;
    // The first allocation comes before the stream is touched, so the stream has nothing to undo
    // and its close must not run.
    cases.push_back({"first allocation fails", sampleMessage(), {}, false, 1, STATUS_NO_MEMORY, STATUS_NO_MEMORY, 0});
    cases.push_back({"no stream", "", {}, true, 0, STATUS_STREAM_ERROR, STATUS_STREAM_ERROR, 0});
    // The close count is 1 although the stream's open failed: once the reader has tried to open a
    // stream, it calls close whatever the outcome. A host's close function therefore has to cope
    // with a stream that didn't open.
    cases.push_back({"stream open fails", sampleMessage(),
                     fault([](InputStream &s) { s.faults().failOpen = true; }), false, 0, STATUS_STREAM_ERROR,
                     STATUS_STREAM_ERROR, 1});
    cases.push_back({"stream rewind fails", sampleMessage(),
                     fault([](InputStream &s) { s.faults().failSeekNth = 1; }), false, 0, STATUS_STREAM_ERROR,
                     STATUS_STREAM_ERROR, 1});
    cases.push_back({"stream without open", sampleMessage(),
                     fault([](InputStream &s) { s.faults().noOpen = true; }), false, 0, STATUS_STREAM_ERROR,
                     STATUS_STREAM_ERROR, 1});
    cases.push_back({"stream without seek", sampleMessage(),
                     fault([](InputStream &s) { s.faults().noSeek = true; }), false, 0, STATUS_STREAM_ERROR,
                     STATUS_STREAM_ERROR, 1});
    cases.push_back({"stream without read", sampleMessage(),
                     fault([](InputStream &s) { s.faults().noRead = true; }), false, 0, STATUS_STREAM_ERROR,
                     STATUS_STREAM_ERROR, 1});
    // The same failure as above, but with no close function to call. The reader has to test the
    // pointer first, and the expected count drops from 1 to 0.
    cases.push_back({"stream open fails, no close", sampleMessage(), fault([](InputStream &s) {
                         s.faults().failOpen = true;
                         s.faults().noClose = true;
                     }),
                     false, 0, STATUS_STREAM_ERROR, STATUS_STREAM_ERROR, 0});
    cases.push_back({"empty stream", "", {}, false, 0, STATUS_OPEN_FAILED, STATUS_BAD_FORMAT, 1});
    // A read that fails gives the same result as an empty stream, STATUS_OPEN_FAILED with
    // STATUS_BAD_FORMAT as the last error. Only a stream that has no read function at all is
    // reported as a stream error.
    cases.push_back({"first read fails", sampleMessage(),
                     fault([](InputStream &s) { s.faults().failReadNth = 1; }), false, 0, STATUS_OPEN_FAILED,
                     STATUS_BAD_FORMAT, 1});
    // The header line is well formed and the message is complete, yet it is refused because no
    // line end follows it.
    cases.push_back({"short message without a line end", "Subject: none", {}, false, 0, STATUS_OPEN_FAILED,
                     STATUS_BAD_FORMAT, 1});
    // The first line end is at offset 4096, just beyond the first 4096 bytes. What follows is an
    // ordinary header and body, so the refusal comes from the long first line alone.
    cases.push_back({"first block without a line end", std::string(4096, 'a') + "\r\nSubject: x\r\n\r\nbody\r\n",
                     {}, false, 0, STATUS_OPEN_FAILED, STATUS_BAD_FORMAT, 1});
    // Rejected by the header parser, not the scan's own checks: lastError stays.
    cases.push_back({"multipart without a boundary", "Content-Type: multipart/mixed; charset=x\r\n\r\nbody\r\n",
                     {}, false, 0, STATUS_OPEN_FAILED, kUntouched, 1});
    return cases;
}

}  // namespace

TEST(FrameOpen, FailuresGiveTheirStatusAndLeaveNothingBehind) {
    const Plugin &p = plugin();
    for (const OpenCase &c : failingOpens()) {
        for (bool legacy : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (legacy ? " (legacy open)" : " (Ex open)"));
            Services services;
            // Set before the open, so that a row expecting kUntouched can tell "not written" from
            // any status the reader might store.
            services.setLastError(kUntouched);
            auto input = InputStream::fromBytes(c.message);
            if (c.streamFault) {
                c.streamFault(*input);
                input->applyFaults();
            }
            if (c.failAllocation) services.memory().failNth(c.failAllocation);
            // In the row without a stream the input object still exists but isn't handed over,
            // which lets the checks below read its counters in every row.
            HostStream *stream = c.noStream ? nullptr : input->raw();
            int32_t status = kUntouched;
            ReaderContext *context =
                legacy ? p.open()(stream, services.raw(), 0)
                       : p.openEx()(stream, services.raw(), 0, nullptr, nullptr, &status);
            EXPECT_EQ(context, nullptr);
            // With the legacy open the host gets only a null pointer and the last error, so those
            // have to carry the failure by themselves.
            if (!legacy) EXPECT_EQ(status, c.status);
            EXPECT_EQ(services.lastError(), c.lastError);
            // After a failed open the host has no context to pass to close, so a block still held
            // at this point could not be released by anyone.
            EXPECT_EQ(services.memory().liveBlocks(), 0);
            EXPECT_EQ(services.memory().badFrees(), 0);
            EXPECT_EQ(input->closes(), c.noStream ? 0 : c.streamCloses);
        }
    }
}

// The reader takes its memory from the host's services, so without them it can't even make a
// context and reports this as out of memory. There is no last error to check, since that too
// belongs to the services.
TEST(FrameOpen, MissingServicesIsOutOfMemoryWithoutTouchingTheStream) {
    auto input = InputStream::fromBytes(sampleMessage());
    int32_t status = kUntouched;
    EXPECT_EQ(plugin().openEx()(input->raw(), nullptr, 0, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, STATUS_NO_MEMORY);
    EXPECT_EQ(plugin().open()(input->raw(), nullptr, 0), nullptr);
    // The counters can't be negative, so a sum of 0 means that each one is 0. They cover both
    // opens above.
    EXPECT_EQ(input->opens() + input->seeks() + input->reads() + input->closes(), 0);
}

// The empty message makes the open fail, because only a failing open writes the status; a
// successful one leaves it alone and would not exercise the null pointer. The last error still
// tells the host why.
TEST(FrameOpen, NullStatusPointerIsAllowed) {
    Services services;
    auto input = InputStream::fromBytes("");
    EXPECT_EQ(plugin().openEx()(input->raw(), services.raw(), 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(services.lastError(), STATUS_BAD_FORMAT);
    EXPECT_EQ(services.memory().liveBlocks(), 0);
}

// Every allocation of an open fails in turn; each open either fails
// cleanly or succeeds, and nothing is left once the message is closed.
TEST(FrameOpen, EachAllocationFailingInTurnLeaksNothing) {
    const std::string message = sampleMessage();
    // The loop finds the number of allocations by itself. If an open made 5, runs 1 to 5 would
    // each have one failure, and run 6 would finish with none and end the loop.
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        Services services;
        services.memory().failNth(n);
        auto input = InputStream::fromBytes(message);
        int32_t status = kUntouched;
        ReaderContext *context = plugin().openEx()(input->raw(), services.raw(), 0, nullptr, nullptr, &status);
        // An open may get over a failed allocation and still return a context. It then counts as a
        // success, which leaves the status variable as it was, and the message has to be closed
        // before the blocks are counted.
        if (context) {
            EXPECT_EQ(status, kUntouched);
            plugin().closeEx()(context);
        } else {
            EXPECT_TRUE(status == STATUS_NO_MEMORY || status == STATUS_OPEN_FAILED) << status;
        }
        EXPECT_EQ(services.memory().liveBlocks(), 0);
        EXPECT_EQ(services.memory().badFrees(), 0);
        if (services.memory().failures() == 0) break;  // the n-th allocation never came
        // Stops the test if a run without a failure doesn't turn up, which would otherwise loop
        // forever.
        ASSERT_LT(n, 1000);
    }
}

// ---- A successful open ------------------------------------------------------

TEST(FrameOpenSuccess, LeavesTheStatusVariableAndLastErrorAsTheyWere) {
    // A successful open writes neither the status nor the last error, so a host has to judge
    // success by the returned context. A status variable that wasn't initialised holds no meaning
    // after such an open.
    for (const std::string &message : {sampleMessage(), std::string(kPlainMessage)}) {
        Services services;
        services.setLastError(kUntouched);
        auto input = InputStream::fromBytes(message);
        int32_t status = kUntouched;
        ReaderContext *context = plugin().openEx()(input->raw(), services.raw(), 0, nullptr, nullptr, &status);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(status, kUntouched);
        EXPECT_EQ(services.lastError(), kUntouched);
        EXPECT_EQ(input->opens(), 1);
        // The stream stays open as long as the context does, and close ends it exactly once. The
        // host must therefore keep the stream alive until it has closed the message.
        EXPECT_TRUE(input->isOpen());
        plugin().closeEx()(context);
        EXPECT_EQ(input->closes(), 1);
        EXPECT_EQ(services.memory().liveBlocks(), 0);
        EXPECT_EQ(services.memory().badFrees(), 0);
    }
}

TEST(FrameOpenSuccess, AStreamWithoutCloseIsNotClosed) {
    for (bool legacy : {false, true}) {
        auto input = InputStream::fromBytes(sampleMessage());
        input->faults().noClose = true;
        input->applyFaults();
        // Taken before the move below, after which input no longer points to the stream. The
        // pointer is used only inside the inner block, while the message still exists.
        InputStream *stream = input.get();
        {
            Message message(plugin(), std::move(input), 0, legacy);
            ASSERT_TRUE(message.ok()) << message.status();
            message.close();
            EXPECT_EQ(message.services().memory().liveBlocks(), 0);
            EXPECT_EQ(stream->closes(), 0);
            EXPECT_TRUE(stream->isOpen());
        }
    }
}

// A pointer kept into a block from before it grew would go stale once the block moves, and this
// setting brings such a mistake to light. The second open goes through the table directly because
// the setting has to be made before the open, and Message opens in its constructor.
TEST(FrameOpenSuccess, MovingReallocationsChangeNothing) {
    Message plain(plugin(), InputStream::fromBytes(sampleMessage()));
    ASSERT_TRUE(plain.ok()) << plain.status();
    Services moving;
    moving.memory().setMoveOnRealloc(true);
    auto input = InputStream::fromBytes(sampleMessage());
    int32_t status = 0;
    ReaderContext *context = plugin().openEx()(input->raw(), moving.raw(), 0, nullptr, nullptr, &status);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(plugin().getSubfileCount()(context), plain.subfileCount());
    plugin().closeEx()(context);
    EXPECT_EQ(moving.memory().liveBlocks(), 0);
}

// Without a charset in the message the query returns the default and stores 0 in the out value.
// The out pointer is optional and doesn't affect the returned value.
TEST(FrameOpenSuccess, CharsetQueryOfAMessageWithoutCharset) {
    Message message(plugin(), InputStream::fromBytes(kPlainMessage));
    ASSERT_TRUE(message.ok()) << message.status();
    int32_t out = kUntouched;
    EXPECT_EQ(message.charset(&out), EML_CHARSET_DEFAULT);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(message.charset(nullptr), EML_CHARSET_DEFAULT);
    EXPECT_EQ(message.subfileCount(), 0);
}

namespace {

// Everything a host can observe of an opened message, as text.
std::string observe(const Message &message) {
    std::string seen = "subfiles " + std::to_string(message.subfileCount()) + " charset " +
                       std::to_string(message.charset()) + " items " + std::to_string(message.itemCount()) + "\n";
    // Asks for items 0 and 1 even when the count is lower, so that the status given for an item
    // that isn't there is compared too. With a count of 0, both lines show such an answer.
    for (int32_t item = 0; item < std::max(message.itemCount(), 2); ++item) {
        Request request;
        const ItemRecord record = message.itemInfo(item, request);
        seen += "item " + std::to_string(item) + " status " + std::to_string(record.status) + " name " +
                record.name + " kind " + std::to_string(record.info.kind) + " size " +
                std::to_string(record.info.size) + "\n";
    }
    const TextResult text = message.renderText(4096);
    seen += "text status " + std::to_string(text.status) + "\n" + dumpTokens(text.tokens);
    return seen;
}

}  // namespace

// For each set of known flags, the message is opened once without extra bits as the reference,
// then again with each extra value added. Comparing the whole observed text makes a difference in
// any listed item or in the rendering show up.
TEST(FrameOpenSuccess, OpenFlagsBesideTheThreeChangeNothing) {
    for (uint32_t known : {0u, OPEN_ROOT_ITEM, OPEN_ROOT_ITEM | OPEN_ATTACHMENTS_FOLDER}) {
        Message reference(plugin(), InputStream::fromBytes(sampleMessage()), known);
        ASSERT_TRUE(reference.ok()) << reference.status();
        const std::string expected = observe(reference);
        // The first four values set one bit each; the last sets every bit except the three flags
        // with a meaning. OPEN_MIME_TREE has to be masked out there, although no reference uses
        // it, because it selects another view of the message.
        for (uint32_t other :
             {0x1u, 0x20000u, 0x200000u, 0x80000000u, ~(OPEN_ROOT_ITEM | OPEN_ATTACHMENTS_FOLDER | OPEN_MIME_TREE)}) {
            Message message(plugin(), InputStream::fromBytes(sampleMessage()), known | other);
            ASSERT_TRUE(message.ok()) << message.status();
            EXPECT_EQ(observe(message), expected) << std::hex << "flags 0x" << (known | other);
        }
    }
}

// ---- Null records with a context ------------------------------------------

TEST(FrameNullRecords, EverySlotRefusesAndTouchesNothing) {
    const Plugin &p = plugin();
    Message message(p, InputStream::fromBytes(sampleMessage()));
    ASSERT_TRUE(message.ok()) << message.status();
    ReaderContext *context = message.context();

    // Here the records start at zero and are checked for zero at the end, while length and percent
    // carry a pattern that is checked after each call.
    ContainerInfo containerInfo{};
    ItemInfo itemInfo{};
    MetadataList list{};
    std::array<uint8_t, 256> buffer{};
    uint32_t length = 0x5a5a5a5a;
    int32_t percent = 0x5a5a5a5a;
    Request request;
    // A request needs both of its fields. Each of these two lacks one, so a slot that checks only
    // the other would accept it.
    ExRequest noMemory{request.raw()->hostHandle, nullptr};
    ExRequest noHandle{nullptr, request.raw()->memory};

    // The context is valid in every row and one argument is null or incomplete, so each refusal
    // can be traced to that argument. The last row is no refusal: the out pointer of the charset
    // query is optional, and the sample's value is returned without it.
    const struct {
        const char *slot;
        std::function<int32_t()> call;
        int32_t expected;
    } cases[] = {
        {"emlGetSubfileInfo, no record", [&] { return p.getSubfileInfo()(context, 0, nullptr); }, STATUS_FAILED},
        {"emlExtractSubfile, no stream", [&] { return p.extractSubfile()(context, 0, nullptr); }, STATUS_FAILED},
        {"emlGetText, no buffer", [&] { return p.getText()(context, nullptr, &length, &percent, 256); },
         STATUS_FAILED},
        {"emlGetText, no length", [&] { return p.getText()(context, buffer.data(), nullptr, &percent, 256); },
         STATUS_FAILED},
        {"emlGetText, no percent", [&] { return p.getText()(context, buffer.data(), &length, nullptr, 256); },
         STATUS_FAILED},
        {"emlGetContainerInfo, no record", [&] { return p.getContainerInfo()(context, nullptr, request.raw()); },
         STATUS_BAD_ARGUMENT},
        {"emlGetContainerInfo, no request", [&] { return p.getContainerInfo()(context, &containerInfo, nullptr); },
         STATUS_BAD_ARGUMENT},
        {"emlGetContainerInfo, no memory", [&] { return p.getContainerInfo()(context, &containerInfo, &noMemory); },
         STATUS_BAD_ARGUMENT},
        {"emlGetContainerInfo, no host handle",
         [&] { return p.getContainerInfo()(context, &containerInfo, &noHandle); }, STATUS_BAD_ARGUMENT},
        {"emlGetItemInfo, no record", [&] { return p.getItemInfo()(context, 0, nullptr, request.raw()); },
         STATUS_BAD_ARGUMENT},
        {"emlGetItemInfo, no request", [&] { return p.getItemInfo()(context, 0, &itemInfo, nullptr); },
         STATUS_BAD_ARGUMENT},
        {"emlGetItemInfo, no memory", [&] { return p.getItemInfo()(context, 0, &itemInfo, &noMemory); },
         STATUS_BAD_ARGUMENT},
        {"emlGetMetadata, no list", [&] { return p.getMetadata()(context, 0, 0, nullptr, nullptr, request.raw()); },
         STATUS_BAD_ARGUMENT},
        {"emlGetMetadata, no request", [&] { return p.getMetadata()(context, 0, 0, nullptr, &list, nullptr); },
         STATUS_BAD_ARGUMENT},
        {"emlGetMetadata, no memory", [&] { return p.getMetadata()(context, 0, 0, nullptr, &list, &noMemory); },
         STATUS_BAD_ARGUMENT},
        {"emlExtractItem, no stream", [&] { return p.extractItem()(context, 1, nullptr, nullptr, nullptr, 0); },
         STATUS_BAD_ARGUMENT},
        {"emlGetTextEx, no buffer", [&] { return p.getTextEx()(context, 0, nullptr, &length, &percent, 256, 0); },
         STATUS_BAD_ARGUMENT},
        {"emlGetTextEx, no length",
         [&] { return p.getTextEx()(context, 0, buffer.data(), nullptr, &percent, 256, 0); }, STATUS_BAD_ARGUMENT},
        {"emlGetTextEx, no percent",
         [&] { return p.getTextEx()(context, 0, buffer.data(), &length, nullptr, 256, 0); }, STATUS_BAD_ARGUMENT},
        {"emlGetCharset, no out", [&] { return p.getCharset()(context, nullptr); }, 7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.slot;
        EXPECT_EQ(length, 0x5a5a5a5au) << c.slot;
        EXPECT_EQ(percent, 0x5a5a5a5a) << c.slot;
    }
    EXPECT_EQ(request.memory().allocCalls(), 0);
    EXPECT_EQ(containerInfo.itemCount, 0);
    EXPECT_EQ(itemInfo.name, nullptr);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
}

// ---- Ex item numbering ------------------------------------------------------

namespace {

// Item numbers are those the host passes. Without OPEN_ROOT_ITEM the message is 0 and its
// attachments start at 1; with it the root folder takes 0, the message moves to 1 and the
// attachments start at 2.
struct ItemCase {
    const char *what;
    uint32_t flags;
    int32_t item;
    int32_t status;
};

}  // namespace

// With the sample's two attachments, the valid numbers are 1 and 2, or 2 and 3 under the root, so
// 3 and 4 are the first ones past the end. Those give STATUS_FAILED, whereas the message itself
// and negative numbers give STATUS_BAD_ARGUMENT. INT32_MIN is tried because taking 1 off it for
// the root would overflow.
TEST(FrameExItems, ExtractionMapsItemNumbers) {
    const ItemCase cases[] = {
        {"root folder", OPEN_ROOT_ITEM, 0, STATUS_OK},
        {"message", 0, 0, STATUS_BAD_ARGUMENT},
        {"message under the root", OPEN_ROOT_ITEM, 1, STATUS_BAD_ARGUMENT},
        {"negative item", 0, -1, STATUS_BAD_ARGUMENT},
        {"negative item under the root", OPEN_ROOT_ITEM, -5, STATUS_BAD_ARGUMENT},
        {"past the last attachment", 0, 3, STATUS_FAILED},
        {"past the last attachment under the root", OPEN_ROOT_ITEM, 4, STATUS_FAILED},
        {"most negative item under the root", OPEN_ROOT_ITEM, INT32_MIN, STATUS_BAD_ARGUMENT},
    };
    for (const ItemCase &c : cases) {
        Message message(plugin(), InputStream::fromBytes(sampleMessage()), c.flags);
        ASSERT_TRUE(message.ok()) << message.status();
        // The rows for items 3 and 4 rest on this count. If the sample gains or loses an
        // attachment, they have to change with it.
        ASSERT_EQ(message.subfileCount(), 2);
        OutputStream output;
        EXPECT_EQ(message.extract(c.item, output), c.status) << c.what;
        // Holds for every row in the table: the root folder is item 0 and the others fail.
        // Extracting the root folder thus succeeds without opening the output. The condition
        // leaves room for a row that extracts a real attachment.
        if (c.status != STATUS_OK || c.item == 0) {
            EXPECT_EQ(output.opens(), 0) << c.what;
            EXPECT_EQ(output.writeSizes().size(), 0u) << c.what;
            EXPECT_EQ(output.byteCount(), 0) << c.what;
        }
    }
}

TEST(FrameExItems, GetTextMapsItemNumbersAndRefusesSmallBuffers) {
    struct TextCase {
        const char *what;
        uint32_t flags;
        int32_t item;
        uint32_t bufferSize;
        int32_t status;
    };
    // No row here produces text. The root folder returns STATUS_OK but leaves length and percent
    // unwritten, so a host must not read them after asking for the folder's text.
    const TextCase cases[] = {
        {"root folder", OPEN_ROOT_ITEM, 0, 4096, STATUS_OK},
        {"attachment", 0, 1, 4096, STATUS_BAD_ARGUMENT},
        {"attachment under the root", OPEN_ROOT_ITEM, 2, 4096, STATUS_BAD_ARGUMENT},
        {"negative item", 0, -1, 4096, STATUS_BAD_ARGUMENT},
        {"buffer below the largest fixed token", 0, 0, EML_MIN_TEXT_BUFFER - 1, STATUS_BAD_ARGUMENT},
        {"empty buffer", 0, 0, 0, STATUS_BAD_ARGUMENT},
        {"buffer below the largest fixed token under the root", OPEN_ROOT_ITEM, 1, 10, STATUS_BAD_ARGUMENT},
        // The size is refused before the item is mapped, the root folder included.
        {"root folder with a small buffer", OPEN_ROOT_ITEM, 0, 10, STATUS_BAD_ARGUMENT},
        {"most negative item under the root", OPEN_ROOT_ITEM, INT32_MIN, 4096, STATUS_BAD_ARGUMENT},
    };
    for (const TextCase &c : cases) {
        Message message(plugin(), InputStream::fromBytes(sampleMessage()), c.flags);
        ASSERT_TRUE(message.ok()) << message.status();
        // The buffer really holds 4096 bytes even where a smaller size is passed, so a write
        // beyond the stated size would be caught by the pattern check instead of damaging other
        // memory.
        std::vector<uint8_t> buffer(4096, 0x5a);
        uint32_t length = 0x5a5a5a5a;
        int32_t percent = kUntouched;
        EXPECT_EQ(plugin().getTextEx()(message.context(), c.item, buffer.data(), &length, &percent, c.bufferSize,
                                       OPT_RESTART),
                  c.status)
            << c.what;
        EXPECT_EQ(length, 0x5a5a5a5au) << c.what;
        EXPECT_EQ(percent, kUntouched) << c.what;
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x5a; })) << c.what;
    }
    // The smallest buffer allowed is not refused for its size.
    Message message(plugin(), InputStream::fromBytes(sampleMessage()));
    ASSERT_TRUE(message.ok());
    // Checks only that the size is accepted, one byte above the size refused in the table. How the
    // rendering itself ends with so small a buffer is left open.
    EXPECT_NE(message.renderText(EML_MIN_TEXT_BUFFER, 0, 1).status, STATUS_BAD_ARGUMENT);
}
