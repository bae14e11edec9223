// The block reader: terminator detection, the hold-back rules of line
// mode (delimiter, terminator, the header-field cut), short reads, raw
// mode, and readByte's limit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "internal/structure_support.h"
#include "structure/structure.h"

namespace {

using structtest::crlf;
namespace host = structtest::host;

// A zeroed context reading from bytes in memory.
struct Reader {
    std::unique_ptr<host::InputStream> stream;
    std::unique_ptr<ReaderContext> context = std::make_unique<ReaderContext>();

    explicit Reader(std::string bytes, int32_t shortRead = 0) : stream(host::InputStream::fromBytes(std::move(bytes))) {
        stream->faults().shortRead = shortRead;
        stream->applyFaults();
        context->stream = stream->raw();
    }
    void knownEol(const char *eol) {
        context->eol[0] = static_cast<uint8_t>(eol[0]);
        context->eol[1] = static_cast<uint8_t>(eol[1]);
        context->eolLength = eol[1] ? 2 : 1;
    }
    void setDelimiter(const std::string &delimiter) {
        delimiter.copy(context->delimiter, delimiter.size());
        context->delimiter[delimiter.size()] = '\0';
        context->delimiterLength = static_cast<int32_t>(delimiter.size());
    }
    int32_t read(int32_t wanted = eml::kBlockSize) { return eml::readBlock(context.get(), wanted); }
    std::string block() const {
        return std::string(reinterpret_cast<const char *>(context->buffer),
                           static_cast<size_t>(context->bufferEnd - context->buffer));
    }
    std::string carry() const {
        return std::string(reinterpret_cast<const char *>(context->carry), static_cast<size_t>(context->carryLength));
    }
    // Reads the whole stream block by block.
    std::vector<std::string> blocks() {
        std::vector<std::string> out;
        while (read() > 0) out.push_back(block());
        return out;
    }
};

// Lines of exactly width bytes (terminator included) numbered from 0.
std::string lines(int count, int width, const std::string &eol = "\n") {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string line = "L" + std::to_string(i) + " ";
        line.append(static_cast<size_t>(width) - eol.size() - line.size(), 'x');
        out += line + eol;
    }
    return out;
}

TEST(BlockReader, TerminatorDetection) {
    struct Case {
        std::string bytes;
        int32_t eolLength;
        std::string eol;
    };
    const Case cases[] = {
        {"ab\r\ncd\r\n", 2, "\r\n"},  // CR LF
        {"ab\ncd\n", 1, "\n"},        // LF
        {"ab\rcd\n", 1, "\r"},        // a first line end CR not followed by LF is the terminator
        {"ab\ncd\r\nef", 1, "\n"},    // the first line end decides: a later CR LF does not
        {"ab\ncd\ref", 1, "\n"},      // nor does a later lone CR
        {"ab\r\ncd\nef", 2, "\r\n"},  // a first line in CR LF makes the message CR LF
        {"ab\r", 1, "\r"},            // CR as the block's last byte
    };
    for (const Case &c : cases) {
        Reader reader(c.bytes);
        ASSERT_EQ(reader.read(), static_cast<int32_t>(c.bytes.size())) << c.bytes;
        EXPECT_EQ(reader.context->eolLength, c.eolLength) << c.bytes;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(reader.context->eol),
                              static_cast<size_t>(reader.context->eolLength)),
                  c.eol);
        EXPECT_EQ(reader.block(), c.bytes);
        EXPECT_EQ(*reader.context->bufferEnd, 0);
        EXPECT_EQ(reader.context->bytesRead, static_cast<int32_t>(c.bytes.size()));
    }
}

TEST(BlockReader, FirstBlockWithoutLineEndIsDropped) {
    // Bytes after a NUL are not searched.
    for (std::string bytes : {std::string("abc"), std::string("ab\0\r\n", 5)}) {
        Reader reader(bytes);
        EXPECT_EQ(reader.read(), 0);
        EXPECT_EQ(reader.context->eolLength, 0);
        EXPECT_EQ(reader.context->bytesRead, 0);
        EXPECT_EQ(reader.context->bufferEnd, nullptr);
    }
    // The next line-mode block tries again.
    Reader reader("abc\r\ndef", 3);
    EXPECT_EQ(reader.read(), 0);
    EXPECT_EQ(reader.read(), 3);
    EXPECT_EQ(reader.block(), "\r\nd");
    EXPECT_EQ(reader.context->eolLength, 2);
}

TEST(BlockReader, FullBlockEndingAtATerminatorHoldsBackItsLastLine) {
    // 256 lines of 16 bytes fill the block exactly; the terminator that
    // ends the block is no cut point, so the last line moves on.
    for (const std::string eol : {"\n", "\r\n"}) {
        std::string text = lines(300, 16, eol);
        Reader reader(text);
        ASSERT_EQ(reader.read(), 4080);
        EXPECT_EQ(reader.block(), text.substr(0, 4080));
        EXPECT_EQ(reader.carry(), text.substr(4080, 16));
        EXPECT_EQ(reader.context->bytesRead, 4080);
        // The held-back line starts the next block.
        ASSERT_EQ(reader.read(), static_cast<int32_t>(text.size()) - 4080);
        EXPECT_EQ(reader.block(), text.substr(4080));
        EXPECT_EQ(reader.context->bytesRead, static_cast<int32_t>(text.size()));
    }
}

TEST(BlockReader, BlocksEndBetweenHeaderFields) {
    for (const std::string eol : {"\n", "\r\n"}) {
        // The block would end inside the continuation line: it ends before
        // the field instead, so the parameter stays with its field.
        std::string filler = lines(255, 16, eol);  // 4080 bytes
        std::string field = "Content-Type: text/plain;" + eol + "\tcharset=\"utf-8\"" + eol;
        std::string text = filler + field + "X: y" + eol + eol + "body" + eol;
        Reader reader(text);
        ASSERT_EQ(reader.read(), 4080) << "eol " << eol.size();
        EXPECT_EQ(reader.carry().substr(0, 13), "Content-Type:");

        // A cut right before an empty line moves back to the field before it.
        std::string fill = lines(254, 16, eol);  // 4064 bytes
        std::string x = "X-Field: ";
        x.append(31 - eol.size() - x.size(), 'v');
        std::string text2 = fill + x + eol + eol + "body" + eol;
        ASSERT_EQ(text2[4095], eol[0]);  // the empty line starts at the block's last byte
        Reader reader2(text2);
        ASSERT_EQ(reader2.read(), static_cast<int32_t>(fill.size()));
        EXPECT_EQ(reader2.carry().substr(0, 8), "X-Field:");

        // Only continuation lines: the last line end is taken after all.
        std::string folded = "Subject: a" + eol;
        while (folded.size() < 5000) folded += "\tcontinued text" + eol;
        Reader reader3(folded);
        int32_t n = reader3.read();
        EXPECT_GT(n, 4096 - 17);
        EXPECT_EQ(folded.substr(static_cast<size_t>(n) - eol.size(), eol.size()), eol);
        EXPECT_EQ(reader3.carry()[0], '\t');
    }
}

TEST(BlockReader, LineLongerThanABlockIsNotHeldBack) {
    std::string text = "x\n" + std::string(5000, 'a') + "\n";
    Reader reader(text);
    EXPECT_EQ(reader.blocks(), (std::vector<std::string>{"x\n", std::string(4096, 'a'), std::string(904, 'a') + "\n"}));
    // Index 0 is never a cut point.
    Reader first("\n" + std::string(5000, 'a'));
    EXPECT_EQ(first.read(), 4096);
    EXPECT_EQ(first.context->carryLength, 0);
}

TEST(BlockReader, DelimiterRule) {
    Reader reader(lines(250, 16) + "--b\nContent-Type: text/plain\n\n--b\n" + lines(50, 16));
    reader.knownEol("\n");
    reader.setDelimiter("--b");
    // The block ends just before the last occurrence.
    ASSERT_EQ(reader.read(), 4030);
    EXPECT_EQ(reader.block().substr(4000, 4), "--b\n");
    EXPECT_EQ(reader.carry().substr(0, 4), "--b\n");

    // A full block that begins with its only occurrence (4096 bytes from it
    // to the end) falls back to the terminator rule, as does a block
    // without any occurrence.
    std::string text = "--b\n" + lines(400, 16);
    Reader starts(text);
    starts.knownEol("\n");
    starts.setDelimiter("--b");
    ASSERT_EQ(starts.read(), 4 + 255 * 16);
    Reader none(lines(400, 16));
    none.knownEol("\n");
    none.setDelimiter("--zzz");
    EXPECT_EQ(none.read(), 4080);

    // A NUL ends the search for occurrences.
    std::string withNul = lines(200, 16) + std::string("\0", 1) + "--b\n" + lines(100, 16);
    Reader nul(withNul);
    nul.knownEol("\n");
    nul.setDelimiter("--b");
    EXPECT_EQ(nul.read(), static_cast<int32_t>(withNul.rfind('\n', 4094) + 1));
}

TEST(BlockReader, ShortReadHoldsNothingBackAndCarryComesFirst) {
    std::string text = lines(300, 16);
    Reader reader(text);
    ASSERT_EQ(reader.read(), 4080);
    ASSERT_EQ(reader.context->carryLength, 16);
    reader.stream->faults().shortRead = 100;
    reader.stream->applyFaults();
    ASSERT_EQ(reader.read(), 116);  // 16 held back, then 100 read, nothing held back
    EXPECT_EQ(reader.block(), text.substr(4080, 116));
    EXPECT_EQ(reader.context->carryLength, 0);
    EXPECT_EQ(reader.context->bytesRead, 4196);
}

TEST(BlockReader, HeldBackBytesServeASmallRequestWithoutReading) {
    std::string text = lines(300, 16);
    Reader reader(text);
    ASSERT_EQ(reader.read(), 4080);
    long reads = reader.stream->reads();
    ASSERT_EQ(reader.read(10), 10);
    EXPECT_EQ(reader.block(), text.substr(4080, 10));
    EXPECT_EQ(reader.carry(), text.substr(4090, 6));
    EXPECT_EQ(reader.stream->reads(), reads);
    EXPECT_EQ(reader.read(0), 0);
    EXPECT_EQ(reader.read(-3), 0);
    EXPECT_EQ(reader.context->bytesRead, 4090);
}

TEST(BlockReader, RawModeDeliversBlocksAsRead) {
    std::string text = "no line end here " + lines(300, 16) + "--b";
    Reader reader(text);
    reader.context->rawMode = 1;
    reader.setDelimiter("--b");
    std::vector<std::string> blocks = reader.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], text.substr(0, 4096));
    EXPECT_EQ(blocks[1], text.substr(4096));
    EXPECT_EQ(reader.context->eolLength, 0);
}

TEST(BlockReader, EndOfDataDeliversTheHeldBackBytes) {
    std::string text = crlf(lines(256, 16) + "tail\n");  // > 4096 bytes
    Reader reader(text);
    std::string joined;
    for (const std::string &block : reader.blocks()) joined += block;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(reader.read(), 0);
    EXPECT_EQ(reader.block(), "");
}

TEST(ReadByte, LimitBelowOneNeverTouchesTheStream) {
    Reader reader("ab\ncd\n");
    ASSERT_EQ(reader.read(), 6);
    reader.context->cursor = reader.context->buffer + 4;
    long reads = reader.stream->reads();
    EXPECT_EQ(eml::readByte(reader.context.get(), 0), 'd');
    EXPECT_EQ(eml::readByte(reader.context.get(), -1), '\n');
    EXPECT_EQ(eml::readByte(reader.context.get(), 0), -1);
    EXPECT_EQ(reader.stream->reads(), reads);
}

TEST(ReadByte, PositiveLimitBoundsWhatThePassTakes) {
    Reader reader("abc\ndefgh\n");
    std::string got;
    for (int c; (c = eml::readByte(reader.context.get(), 5)) >= 0;) got += static_cast<char>(c);
    // The 5-byte block "abc\nd" holds back "d" at its line end; the held
    // byte is then handed out, and nothing beyond the limit is taken.
    EXPECT_EQ(got, "abc\nd");
    EXPECT_EQ(reader.context->bytesRead, 5);
    EXPECT_EQ(eml::readByte(reader.context.get(), 5), -1);
    // The stream stands right after the limit.
    reader.context->bytesRead = 0;
    reader.context->carryLength = 0;
    EXPECT_EQ(reader.read(), 5);
    EXPECT_EQ(reader.block(), "efgh\n");
}

TEST(ReadByte, StartOfPassReadsAFreshBlock) {
    Reader reader("abc\n");
    static const char stale[] = "zz";
    std::memcpy(reader.context->buffer, stale, 3);
    reader.context->cursor = reader.context->buffer;
    reader.context->bufferEnd = reader.context->buffer + 2;
    EXPECT_EQ(eml::readByte(reader.context.get(), 100), 'a');
}

}  // namespace

// ---- crossing block ends in line mode -----------------------------------------

// The next line-mode block: the offset moves by the block used up, a
// section limit stops the pass without reading, the end leaves an empty
// block, and raw mode is set aside for the read.
TEST(NextLineBlock, OffsetLimitEndAndMode) {
    const std::string text = lines(300, 40);  // 12000 bytes: three line-mode blocks
    for (int32_t limit : {eml::kNoLimit, 4096, 4097, 8000}) {
        Reader reader(text);
        ReaderContext *c = reader.context.get();
        c->rawMode = 1;
        eml::resetPass(c);
        std::string read;
        std::vector<int32_t> offsets;
        while (eml::readNextLineBlock(c, limit) > 0) {
            offsets.push_back(c->bufferOffset);
            read += reader.block();
        }
        EXPECT_EQ(c->rawMode, 1);
        if (limit == eml::kNoLimit) {
            EXPECT_EQ(read, text);
            EXPECT_EQ(c->bufferOffset, static_cast<int32_t>(text.size()));
            EXPECT_EQ(c->bufferEnd, c->buffer);
        } else {
            // Every block read starts before the limit; the last one stays.
            EXPECT_LT(offsets.back(), limit) << limit;
            EXPECT_GE(offsets.back() + static_cast<int32_t>(reader.block().size()), limit) << limit;
            EXPECT_EQ(read, text.substr(0, read.size())) << limit;
        }
        for (size_t i = 1; i < offsets.size(); ++i) EXPECT_EQ(offsets[i] % 40, 0) << "line-mode blocks end at lines";
    }
}

// The next line across blocks: a line that a block end cuts is one line,
// and a CR LF split between blocks is one line end, its LF alone in a block
// included.
TEST(NextLineBlock, AdvanceLineAcrossBlockEnds) {
    const struct {
        const char *what;
        int32_t shortRead;  // every read this many bytes
        std::string text;
        std::vector<std::string> lineStarts;
    } cases[] = {
        {"lines inside one block", 0, "ab\r\ncd\r\nef\r\n", {"cd\r\nef\r\n", "ef\r\n", ""}},
        // Blocks "abc", "def", "gh\r", "\nij", "\r\n".
        {"a line cut by block ends, CR LF split", 3, "abcdefgh\r\nij\r\n", {"ij", ""}},
        // One byte a block: the LF of each line end is a block alone.
        {"the LF alone in its block", 1, "ab\r\ncd\r\n", {"c", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Reader reader(c.text, c.shortRead);
        reader.knownEol("\r\n");
        eml::resetPass(reader.context.get());
        ASSERT_GT(reader.read(), 0);
        uint8_t *p = reader.context->buffer;
        for (const std::string &start : c.lineStarts) {
            p = eml::advanceLine(reader.context.get(), p);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(p), static_cast<size_t>(reader.context->bufferEnd - p)),
                      start);
        }
    }
}
