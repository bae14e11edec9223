// host_library_test.cpp - the host library's own subtle parts: failure
// counting of the memory, moving reallocations, short and failing reads,
// the file stream's buffering, the collecting output stream, the date
// layout, the loader's refusals, the guard after the token buffer, and
// the token reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "emlhost_lib.h"

using namespace emlhost;

namespace {

// The three helpers call through the raw function table and pass the table itself as first
// argument, the way a plug-in reaches the host's memory. The Memory object is then asked what it
// recorded.
void *alloc(Memory &memory, size_t size) { return memory.raw()->alloc(memory.raw(), size); }
void *reallocate(Memory &memory, void *block, size_t size) { return memory.raw()->realloc(memory.raw(), block, size); }
void release(Memory &memory, void *block) { memory.raw()->free(memory.raw(), block); }

// Appends just the bytes the read reported, so a short or refused read leaves no padding in out.
// The raw result is returned unchanged for the test to check. The count sizes the buffer and must
// not be negative.
int32_t readInto(InputStream &stream, std::string &out, int32_t count) {
    std::string chunk(static_cast<size_t>(count), '\0');
    const int32_t got = stream.raw()->read(stream.raw(), chunk.data(), count);
    if (got > 0) out.append(chunk.data(), static_cast<size_t>(got));
    return got;
}

// Since 131 is odd, the first term alone would repeat every 256 bytes. The i / 251 term shifts it
// slowly, so byte 0 is 0, byte 256 is 1 and byte 262144 is 20. A read served from the wrong block
// of the file therefore compares unequal.
std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

}  // namespace

TEST(HostMemory, FailNthCountsAllocAndReallocTogetherFromNow) {
    Memory memory;
    void *a = alloc(memory, 8);
    // The allocation of a above does not count towards the two. The next alloc is call one and the
    // realloc after it is call two, the one refused.
    memory.failNth(2);  // the second call from here on
    void *b = alloc(memory, 8);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reallocate(memory, b, 16), nullptr);  // fails, block kept
    EXPECT_TRUE(memory.owns(b));
    EXPECT_EQ(memory.blockSize(b), 8u);
    void *c = alloc(memory, 8);  // one-shot: the next call succeeds
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(memory.failures(), 1);
    // The refused realloc is counted along with the three allocs, so this is the number of
    // attempts and not of successes.
    EXPECT_EQ(memory.allocCalls(), 4);
    release(memory, a);
    release(memory, b);
    release(memory, c);
    EXPECT_EQ(memory.liveBlocks(), 0);
}

TEST(HostMemory, FailFromIsPersistentAndFailNthZeroTurnsItOff) {
    Memory memory;
    // From the first call on every request is refused, including a realloc of null, which acts as
    // an allocation.
    memory.failFrom(1);
    EXPECT_EQ(alloc(memory, 1), nullptr);
    EXPECT_EQ(reallocate(memory, nullptr, 1), nullptr);
    EXPECT_EQ(alloc(memory, 1), nullptr);
    // Both settings are put back to zero before an allocation is expected to succeed. The failure
    // count keeps its three, so turning failures off does not clear it.
    memory.failFrom(0);
    memory.failNth(0);
    void *block = alloc(memory, 1);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(memory.failures(), 3);
    release(memory, block);
}

TEST(HostMemory, ReallocOfNullAllocatesAndMovingReallocKeepsContents) {
    Memory memory;
    // With moving forced, a realloc has to return a new address even where the block could have
    // grown in place. Code that keeps using the old pointer then shows up.
    memory.setMoveOnRealloc(true);
    auto *block = static_cast<char *>(reallocate(memory, nullptr, 5));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memory.liveBlocks(), 1);
    std::memcpy(block, "abcde", 5);
    // Kept for its address alone. After the realloc it must not be read through, because the old
    // block is gone.
    void *before = block;
    block = static_cast<char *>(reallocate(memory, block, 4000));
    ASSERT_NE(block, nullptr);
    EXPECT_NE(static_cast<void *>(block), before);
    EXPECT_FALSE(memory.owns(before));
    EXPECT_EQ(std::string(block, 5), "abcde");
    EXPECT_EQ(memory.liveBlocks(), 1);
    // 4000 and not 4005: the five bytes of the old block leave the total once it has moved.
    EXPECT_EQ(memory.liveBytes(), 4000u);
    // Shrinking goes through the same path and keeps the first three bytes.
    block = static_cast<char *>(reallocate(memory, block, 3));
    EXPECT_EQ(std::string(block, 3), "abc");
    EXPECT_EQ(memory.liveBytes(), 3u);
    // The peak stays at the largest live total after the shrink. It is 4000 and not 4005, so old
    // and new block are not added together during a move.
    EXPECT_EQ(memory.peakBytes(), 4000u);
    release(memory, block);
    EXPECT_EQ(memory.liveBytes(), 0u);
}

TEST(HostMemory, ForeignAndDoubleFreesAreCountedNotFreed) {
    Memory memory, other;
    void *block = alloc(memory, 4);
    void *foreign = alloc(other, 4);
    // The block belongs to the other heap, so this is bad free number one, and the owner still has
    // it afterwards.
    release(memory, foreign);
    EXPECT_TRUE(other.owns(foreign));
    release(memory, block);
    // The first release took the block out of the live set, so the second finds no owner and
    // becomes bad free number two.
    release(memory, block);
    release(memory, nullptr);  // a null free is fine
    EXPECT_EQ(memory.badFrees(), 2);
    // A realloc of a foreign block is refused with null and goes into the same counter as the bad
    // frees, which makes three.
    EXPECT_EQ(reallocate(memory, foreign, 8), nullptr);
    EXPECT_EQ(memory.badFrees(), 3);
    // other's destructor frees the block left live.
}

TEST(HostServices, MemoryIsEmbeddedAndRequestsHaveTheirOwn) {
    Services services;
    HostServices *raw = services.raw();
    EXPECT_EQ(raw->convertTime, &convertTime);
    // The services hold the memory table by value, hence the address-of here, while a request
    // holds a pointer to its own table.
    void *block = raw->memory.alloc(&raw->memory, 10);
    EXPECT_TRUE(services.memory().owns(block));
    Request request;
    EXPECT_NE(request.raw()->hostHandle, nullptr);
    void *handed = request.raw()->memory->alloc(request.raw()->memory, 3);
    EXPECT_TRUE(request.memory().owns(handed));
    // The two heaps do not know each other's blocks. A block handed out for a request has to go
    // back through that same request, or it would count as a bad free.
    EXPECT_FALSE(services.memory().owns(handed));
    request.free(handed);
    raw->memory.free(&raw->memory, block);
    EXPECT_EQ(services.memory().liveBlocks(), 0);
    EXPECT_EQ(request.memory().liveBlocks(), 0);
}

TEST(HostDate, SecondsAreSigned64BitLowWordFirst) {
    struct Case {
        int32_t time;
        uint32_t low, high;
    };
    // Negative times need the sign carried into the high word: -1 fills both words with ones, and
    // INT32_MIN keeps just its top bit in the low word under a high word of all ones.
    for (const Case &c : {Case{0, 0, 0}, Case{1105525230, 1105525230u, 0}, Case{-1, 0xffffffffu, 0xffffffffu},
                          Case{INT32_MIN, 0x80000000u, 0xffffffffu}}) {
        // Filled with sevens so that a word left unwritten is noticed. With zeros, the case of
        // time 0 would pass even if nothing was stored.
        uint32_t date[2] = {7, 7};
        convertTime(c.time, date);
        EXPECT_EQ(date[0], c.low) << c.time;
        EXPECT_EQ(date[1], c.high) << c.time;
        EXPECT_EQ(dateSeconds(date), c.time);
    }
}

TEST(HostInputStream, ShortReadsFromTheChosenRead) {
    auto stream = InputStream::fromBytes("0123456789abcdef");
    stream->faults().shortRead = 3;
    // Reads are counted from one, so the first read is still served in full and the limit of three
    // bytes starts with the second.
    stream->faults().shortReadFrom = 2;
    std::string got;
    EXPECT_EQ(readInto(*stream, got, 5), 5);
    EXPECT_EQ(readInto(*stream, got, 5), 3);
    // The limit is an upper bound: a request for two bytes gets two. The four reads deliver 5 + 3
    // + 2 + 3 = 13 of the 16 bytes.
    EXPECT_EQ(readInto(*stream, got, 2), 2);
    EXPECT_EQ(readInto(*stream, got, 100), 3);
    EXPECT_EQ(got, "0123456789abc");
    EXPECT_EQ(stream->bytesDelivered(), 13u);
}

TEST(HostInputStream, FailingReadsAndSeeksCountFromOne) {
    auto stream = InputStream::fromBytes("abcdef");
    // Reads and seeks have separate counters, so the second of each fails no matter how the two
    // kinds are mixed.
    stream->faults().failReadNth = 2;
    stream->faults().failSeekNth = 2;
    HostStream *raw = stream->raw();
    std::string got;
    EXPECT_EQ(raw->seek(raw, 0, 0), 1);
    EXPECT_EQ(raw->seek(raw, 1, 0), 0);
    // The refused seek used up number two. This third one works and puts the position at 2, which
    // is why the text read below starts at c.
    EXPECT_EQ(raw->seek(raw, 2, 0), 1);
    EXPECT_EQ(readInto(*stream, got, 2), 2);
    EXPECT_EQ(readInto(*stream, got, 2), 0);  // the failing read, position unchanged
    // Asking for nine bytes returns the two that are left, which also shows that the failed read
    // before it consumed nothing.
    EXPECT_EQ(readInto(*stream, got, 9), 2);
    EXPECT_EQ(got, "cdef");
    EXPECT_EQ(raw->seek(raw, 0, 1), 0);  // only origin 0 exists
    EXPECT_EQ(raw->seek(raw, -1, 0), 0);
    // Three reads have been made so far. The fourth returns 0 because the data is used up, and the
    // fifth falls under this setting.
    stream->faults().failReadFrom = 5;
    EXPECT_EQ(readInto(*stream, got, 2), 0);
    EXPECT_EQ(readInto(*stream, got, 2), 0);
    // Failed reads and reads at the end are counted like the successful ones.
    EXPECT_EQ(stream->reads(), 5);
}

TEST(HostInputStream, FaultSlotsAreAppliedAndOpenCloseCounted) {
    auto stream = InputStream::fromBytes("x");
    HostStream *raw = stream->raw();
    // The first reserved slot of the raw stream carries the pointer to the object that owns it.
    EXPECT_EQ(raw->reserved0[0], stream.get());
    EXPECT_EQ(raw->write, nullptr);
    stream->faults().noOpen = true;
    stream->faults().noClose = true;
    // The settings that remove a callback reach the raw table through this call. The read and seek
    // faults in the tests above work without it.
    stream->applyFaults();
    EXPECT_EQ(raw->open, nullptr);
    EXPECT_EQ(raw->close, nullptr);
    EXPECT_NE(raw->read, nullptr);
    // Applying a fresh set of faults has to restore the slots nulled before, since open and close
    // are called again just below.
    stream->faults() = StreamFaults{};
    stream->faults().failOpen = true;
    stream->faults().failClose = true;
    stream->applyFaults();
    // Unlike noOpen, failOpen leaves the callback in place and makes it return 0. The attempt is
    // counted in opens() although the stream never becomes open.
    EXPECT_EQ(raw->open(raw), 0);
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(raw->close(raw), 0);
    EXPECT_EQ(stream->opens(), 1);
    EXPECT_EQ(stream->closes(), 1);
}

TEST(HostInputStream, FileStreamReadsLikeBytesAcrossItsBuffer) {
    // The size makes 150 full reads of 4096 bytes and a last one of 17, so the end of the file
    // does not fall on a read boundary.
    const std::string bytes = patternBytes(600 * 1024 + 17);
    const auto path = std::filesystem::temp_directory_path() / "emlhost_file_stream_test.bin";
    {
        // The enclosing block destroys the writer, which flushes and closes the file before the
        // stream opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto file = InputStream::fromFile(path.string());
    ASSERT_NE(file, nullptr);
    HostStream *raw = file->raw();
    ASSERT_EQ(raw->open(raw), 1);
    std::string got;
    while (readInto(*file, got, 4096) > 0) {
    }
    EXPECT_EQ(got, bytes);
    // Seeks back and forth, reads that straddle the buffer's end.
    for (int32_t offset : {262144 - 10, 5, 524288 - 1, static_cast<int32_t>(bytes.size()) - 3}) {
        ASSERT_EQ(raw->seek(raw, offset, 0), 1);
        std::string part;
        readInto(*file, part, 4096);
        // substr stops at the end of the data just as a read does, so the last offset expects
        // three bytes and the others 4096.
        EXPECT_EQ(part, bytes.substr(static_cast<size_t>(offset), 4096)) << offset;
    }
    raw->close(raw);
    // The stream is destroyed before the file is removed, because some systems refuse to delete a
    // file that is still open.
    file.reset();
    std::filesystem::remove(path);
    EXPECT_EQ(InputStream::fromFile(path.string()), nullptr);
}

TEST(HostInputStream, GeneratedStreamStopsAtItsSize) {
    // Each byte depends on its absolute position alone and the generator never runs dry, so the
    // size of 30 is what ends the stream. The second read starts at position 28, and 28 % 26 = 2
    // gives c.
    auto generator = [](void *, uint64_t position, void *destination, size_t count) -> size_t {
        auto *out = static_cast<char *>(destination);
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>('a' + (position + i) % 26);
        return count;
    };
    GeneratedStream stream(30, generator, nullptr);
    std::string got;
    EXPECT_EQ(readInto(stream, got, 28), 28);
    EXPECT_EQ(readInto(stream, got, 28), 2);
    EXPECT_EQ(readInto(stream, got, 28), 0);
    EXPECT_EQ(got, "abcdefghijklmnopqrstuvwxyzabcd");
}

TEST(HostOutputStream, CollectsAtThePositionAndLeavesByteCountAlone) {
    OutputStream output;
    HostStream *raw = output.raw();
    EXPECT_EQ(raw->read, nullptr);
    ASSERT_EQ(raw->open(raw), 1);
    raw->write(raw, "hello", 5);
    raw->write(raw, " world", 6);
    ASSERT_EQ(raw->seek(raw, 0, 0), 1);
    // Writing after a seek back overwrites in place: one byte is replaced and the ten behind it
    // stay.
    raw->write(raw, "J", 1);
    EXPECT_EQ(raw->close(raw), 1);
    EXPECT_EQ(output.bytes(), "Jello world");
    EXPECT_EQ(output.writeSizes(), (std::vector<int32_t>{5, 6, 1}));
    // Counts what was written, 5 + 6 + 1, although the collected text is 11 bytes long because one
    // byte was overwritten.
    EXPECT_EQ(output.bytesWritten(), 12u);
    EXPECT_EQ(output.byteCount(), 0);

    output.clear();
    // Discarded data is still counted: bytes() stays empty while bytesWritten() reports the three
    // bytes written after the clear.
    output.setDiscard(true);
    output.faults().failSeekNth = 1;
    output.faults().failClose = true;
    output.applyFaults();
    // The seek made before the clear no longer counts, so this one is number one and fails.
    EXPECT_EQ(raw->seek(raw, 0, 0), 0);
    raw->write(raw, "abc", 3);
    EXPECT_EQ(raw->close(raw), 0);
    EXPECT_EQ(output.bytes(), "");
    EXPECT_EQ(output.bytesWritten(), 3u);
    output.faults().noWrite = true;
    output.faults().noOpen = true;
    output.applyFaults();
    EXPECT_EQ(raw->write, nullptr);
    EXPECT_EQ(raw->open, nullptr);
}

TEST(HostLoader, RefusesALibraryWithoutBothExports) {
    Plugin missing("/nonexistent/libemlreader.so");
    // A failed load does not throw. The object exists and has to be asked with ok() before use,
    // and error() gives the reason.
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().empty());
    Plugin noEx(EML_FAKE_PLUGIN_NO_EX);
    EXPECT_FALSE(noEx.ok());
    // The message names the export that was not found, so this library is refused for its exports
    // and not for its path.
    EXPECT_NE(noEx.error().find("emlGetContainerReaderInterfaceEx"), std::string::npos) << noEx.error();
    // A message over a plug-in that did not load calls nothing.
    Message message(missing, InputStream::fromBytes("x\r\n"));
    EXPECT_FALSE(message.ok());
    EXPECT_EQ(message.status(), STATUS_FAILED);
}

TEST(HostMessage, GuardCatchesAWriteOnePastTheBuffer) {
    Plugin fake(EML_FAKE_PLUGIN);
    ASSERT_TRUE(fake.ok()) << fake.error();
    Message message(fake, InputStream::fromBytes("x\r\n"));
    ASSERT_TRUE(message.ok());
    const TextResult result = message.renderText(100);
    EXPECT_EQ(result.status, STATUS_OK);
    EXPECT_TRUE(result.complete);
    // An overrun does not turn the result into a failure: status and complete still look good, so
    // a caller has to test guardIntact itself. The tokens stop at the 100 bytes asked for.
    EXPECT_FALSE(result.guardIntact);
    EXPECT_EQ(result.tokens, std::string(100, 'x'));
}

TEST(HostMessage, ItemInfoNeitherCopiesNorFreesAForeignName) {
    Plugin fake(EML_FAKE_PLUGIN);
    ASSERT_TRUE(fake.ok()) << fake.error();
    Message message(fake, InputStream::fromBytes("x\r\n"));
    Request request;
    const ItemRecord record = message.itemInfo(0, request);
    // The fake's name for item 0 is not a block of this request's memory. The record therefore
    // reports it through this flag, leaves the name empty and nulls the pointer, and no bad free
    // is recorded.
    EXPECT_FALSE(record.blocksFromRequest);
    EXPECT_EQ(record.name, "");
    EXPECT_EQ(record.info.name, nullptr);
    EXPECT_EQ(request.memory().badFrees(), 0);
}

TEST(HostMessage, RestartGoesWithTheFirstCallOnlyAndNoHeadersWithEvery) {
    Plugin fake(EML_FAKE_PLUGIN);
    ASSERT_TRUE(fake.ok()) << fake.error();
    Message message(fake, InputStream::fromBytes("x\r\n"), OPEN_ROOT_ITEM);  // item 1: the echo
    const TextResult result = message.renderText(64, OPT_RESTART | OPT_NO_HEADERS);
    EXPECT_TRUE(result.complete);
    EXPECT_TRUE(result.guardIntact);
    // Each call returns one byte with the options it received: 3 is restart plus no headers, and 2
    // is no headers alone.
    EXPECT_EQ(result.tokens, "\x03\x02");
    EXPECT_EQ(result.percents, (std::vector<int32_t>{50, 100}));
    EXPECT_EQ(result.callLengths, (std::vector<uint32_t>{1, 1}));
    // maxCalls bounds a rendering that never finishes.
    EXPECT_FALSE(message.renderText(64, OPT_RESTART, 1).complete);
}

TEST(HostMessage, ItemInfoCopiesAndFreesWhatTheReaderHandedBack) {
    Plugin fake(EML_FAKE_PLUGIN);
    ASSERT_TRUE(fake.ok()) << fake.error();
    Message message(fake, InputStream::fromBytes("x\r\n"));
    Request request;
    const ItemRecord record = message.itemInfo(1, request);
    EXPECT_TRUE(record.blocksFromRequest);
    // Name and children are copies inside the record. They stay usable although the reader's
    // blocks have already been returned to the request, as the live count of zero shows.
    EXPECT_EQ(record.name, "fake/item.txt");
    EXPECT_EQ(record.children, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(request.memory().liveBlocks(), 0);
    EXPECT_EQ(request.memory().badFrees(), 0);
}

TEST(HostMessage, MetadataCopiesEveryEntry) {
    Plugin fake(EML_FAKE_PLUGIN);
    ASSERT_TRUE(fake.ok()) << fake.error();
    Message message(fake, InputStream::fromBytes("x\r\n"));
    // Starts at -1 so that a status which is never stored cannot pass for success.
    int32_t status = -1;
    // An empty list of names asks for the reader's defaults. The status pointer may be left out,
    // as the second call does.
    const auto defaults = message.metadata({}, &status);
    EXPECT_EQ(status, STATUS_OK);
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[0].name, "From");
    EXPECT_TRUE(defaults[0].found);
    EXPECT_EQ(defaults[0].value, "fake value");
    EXPECT_EQ(defaults[1].name, "To");
    // A header that was not found keeps its place in the result with found unset, so entries can
    // be matched by index.
    EXPECT_FALSE(defaults[1].found);
    const auto asked = message.metadata({"Subject:", "Date", "X-Other"});
    ASSERT_EQ(asked.size(), 3u);
    // The name comes back exactly as it was asked for, colon included.
    EXPECT_EQ(asked[0].name, "Subject:");
    EXPECT_EQ(asked[2].name, "X-Other");
}

// ---- Token reader ---------------------------------------------------------

namespace {

// Lowest byte first, built by shifting so that the byte order of the machine does not matter:
// 0x8001 becomes 01 80 00 00.
std::string u32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}
// The length field covers the whole token, its own type byte and length included, so an empty
// payload gives 5.
std::string tok(uint8_t type, const std::string &payload) {
    return std::string(1, static_cast<char>(type)) + u32(static_cast<uint32_t>(EML_TOK_HEADER_SIZE + payload.size())) +
           payload;
}
// The payload starts with its own character count. "To:" makes 5 + 4 + 3 = 12 bytes.
std::string text(const std::string &t) { return tok(TOK_TEXT, u32(static_cast<uint32_t>(t.size())) + t); }

}  // namespace

TEST(HostTokens, DumpAndReadableTextOfAHeaderLine) {
    const std::string stream = tok(TOK_CHAR_ATTR, u32(TOK_ATTR_ON)) + text("To:") +
                               tok(TOK_CHAR_ATTR, u32(TOK_ATTR_OFF)) + tok(TOK_TAB, std::string(1, '\0')) +
                               tok(TOK_TAB, std::string(1, '\0')) + tok(TOK_CHARSET, u32(EML_CHARSET_WINDOWS_1252)) +
                               text("a\"b\x01\xe9") + std::string(1, '\x0b') + text("c") + tok(TOK_PARA_END, "");
    EXPECT_EQ(stream.substr(EML_TOK_CHAR_ATTR_SIZE, EML_TOK_TEXT_SIZE + 3), text("To:"));
    std::vector<Token> tokens;
    ASSERT_TRUE(parseTokens(stream, tokens));
    ASSERT_EQ(tokens.size(), 10u);
    EXPECT_EQ(tokens[1].payload, "To:");
    EXPECT_EQ(tokens[5].value, uint32_t{EML_CHARSET_WINDOWS_1252});
    // The byte 0x0b is a token by itself, with no length field behind it, so its length is 1.
    EXPECT_EQ(tokens[7].length, 1u);
    EXPECT_EQ(dumpTokens(stream),
              "CHAR_ATTR 0x8001\nTEXT \"To:\"\nCHAR_ATTR 0x0001\nTAB\nTAB\nCHARSET 7\n"
              "TEXT \"a\\\"b\\x01\\xe9\"\nSHORT\nTEXT \"c\"\nPARA_END\n");
    // Attributes, the charset and the short token leave no trace here, tabs and the paragraph end
    // become characters, and text bytes pass unconverted. The literal is split before c because
    // the hex escape would otherwise take it as another digit.
    EXPECT_EQ(readableText(stream), "To:\t\ta\"b\x01\xe9" "c\n");
}

TEST(HostTokens, OneLetterTextIsTheDocumentedTenBytes) {
    // The size is passed explicitly because the first byte is zero, and a plain C string would end
    // there.
    EXPECT_EQ(text("A"), std::string("\x00\x0a\x00\x00\x00\x01\x00\x00\x00\x41", 10));
}

TEST(HostTokens, MalformedStreamsAreRefused) {
    const std::string good = text("ab");
    std::string textLengthOff = good;
    // Byte 5 is the low byte of the character count, which now says 3 over a payload of 2 while
    // the token length stays right.
    textLengthOff[5] = 3;
    const struct {
        const char *what;
        std::string stream;
    } cases[] = {
        {"truncated length field", std::string("\x0d\x05\x00", 3)},
        {"length below 5", std::string("\x0d\x04\x00\x00\x00", 5)},
        {"length past the end", good.substr(0, good.size() - 1)},
        {"text length disagrees", textLengthOff},
        {"fixed-size token of the wrong size", tok(TOK_TAB, "")},
        {"tab stop count disagrees", tok(TOK_TAB_STOPS, u32(2) + std::string(5, '\0'))},
    };
    for (const auto &c : cases) {
        std::vector<Token> tokens;
        EXPECT_FALSE(parseTokens(c.stream, tokens)) << c.what;
        // The good token in front takes 5 + 4 + 2 = 11 bytes. The offset reported is where the bad
        // token starts, not the byte inside it that is wrong.
        EXPECT_NE(dumpTokens(good + c.stream).find("MALFORMED at offset 11"), std::string::npos) << c.what;
    }
}
