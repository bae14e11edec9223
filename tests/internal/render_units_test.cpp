// render_units_test.cpp - the rendering pieces on a hand-made context:
// the body decoders' rules, the emitter's treatment of line ends, tabs and
// NUL bytes in both modes and at the output limit, the growth of the
// decoded buffer, the hand-out of staged tokens, and where block ends fall
// in a header that the long-header tests rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "frame/slots.h"
#include "render/render.h"
#include "render/render_internal.h"
#include "render/token_writer.h"
#include "structure/structure.h"
#include "support/token_text.h"

namespace {

// A zeroed context on the host library's services, writing tokens into
// `out`.
struct Bench {
    emlhost::Services services;
    std::unique_ptr<ReaderContext> context{new ReaderContext()};
    std::vector<uint8_t> out = std::vector<uint8_t>(65536);
    std::string input;

    Bench() {
        std::memset(context.get(), 0, sizeof(ReaderContext));
        context->host = services.raw();
        context->charsetId = 7;
        setOutput(out.size(), 0xffffffffu);
    }
    ~Bench() {
        eml::freeOwn(context.get(), context->decoded);
        eml::freeOwn(context.get(), context->staging.data);
    }
    void setOutput(size_t size, uint32_t limit) {
        context->outStart = context->outPos = out.data();
        context->outEnd = out.data() + size;
        context->outLimit = limit;
    }
    void window(const std::string &bytes) {
        input = bytes;
        context->cursor = reinterpret_cast<uint8_t *>(input.data());
        context->bufferEnd = context->cursor + input.size();
        context->bodyLength = 0;
        context->bufferOffset = 0;
    }
    std::string tokens() const {
        return std::string(reinterpret_cast<const char *>(context->outStart),
                           static_cast<size_t>(context->outPos - context->outStart));
    }
    std::string decoded() const {
        return std::string(reinterpret_cast<const char *>(context->decoded), static_cast<size_t>(context->bodyLength));
    }
};

// The body decoder on a body span read from a stream: the decoded bytes.
std::string decodeBody(Bench &bench, const std::string &text, bool base64) {
    auto input = emlhost::InputStream::fromBytes(text);
    ReaderContext *c = bench.context.get();
    c->stream = input->raw();
    c->rawMode = 1;
    c->bodyLength = static_cast<int32_t>(text.size());
    eml::resetPass(c);
    EXPECT_EQ(eml::renderDecodedBody(c, base64), STATUS_OK);
    c->stream = nullptr;
    return bench.decoded();
}

std::string decodeBody(const std::string &text, bool base64) {
    Bench bench;
    return decodeBody(bench, text, base64);
}

// An encoded word's text, decoded into a metadata value.
std::string decodeWord(const std::string &text, bool base64) {
    Bench bench;
    eml::ValueText value;
    eml::initValueText(&value);
    eml::renderWordText(bench.context.get(), reinterpret_cast<const uint8_t *>(text.data()), text.size(), base64, 1,
                        &value);
    std::string decoded(reinterpret_cast<char *>(value.data), static_cast<size_t>(value.length));
    eml::releaseValueText(bench.context.get(), &value);
    return decoded;
}

}  // namespace

TEST(RenderDecoders, Base64Rules) {
    struct Case {
        const char *text;
        std::string decoded;
    } cases[] = {
        {"SGVsbG8=", "Hello"},
        {"SGVsbG8=SGVsbG8=", "Hello"},  // nothing after padding
        {"SGVs", "Hel"},
        {"SGVsbG", "Hel"},  // an incomplete group yields nothing
        {"SGVs\r\nbG8h\r\n", "Hello!"},
        {"SG Vs*bG8h", "Hello!"},
        {"SGVs\r\n--boundary\r\nbG8h", "Hel"},  // a hyphen where a group starts
        {"SG-Vs", "Hel"},                       // ...but not inside a group
        {"YQ0KYg==", "a\nb"},                   // decoded CR bytes are dropped
        {"", ""},
        // A group counts once four significant characters are in.
        {"QQ=", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD=", "ABC"},
        {"Q\r\nQ=\r\n=", "A"},
        // Padding in the first or second place ends the data with nothing.
        {"=QUJDQUJD", ""},
        {"Q=JDQUJD", ""},
        {"QU=A", "A"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decodeBody(c.text, true), c.decoded) << c.text;
        if (c.decoded.find_first_of("\r\n") == std::string::npos)
            EXPECT_EQ(decodeWord(c.text, true), c.decoded) << c.text;
    }
}

// Bodies (word 0) and encoded words (word 1), where "_" is a space.
TEST(RenderDecoders, QuotedPrintableRules) {
    struct Case {
        const char *text;
        int32_t word;
        std::string decoded;
    } cases[] = {
        {"a=3Db", 0, "a=b"},
        {"a=\r\nb", 0, "ab"},
        {"a=\nb", 0, "ab"},
        {"a=\rb", 0, "ab"},
        {"=0D=0A", 0, "\n"},
        {"a\r\nb", 0, "a\r\nb"},  // literal CR stays
        {"a_b", 0, "a_b"},
        {"a_b", 1, "a b"},
        {"=", 0, "\xff"},
        {"=G1", 0, "\xf1"},
        {"=e9", 0, "\xe9"},
        {"a\tb\0c", 0, std::string("a\tb\0c", 5)},
        // The end of the data counts as a byte that is no hex digit.
        {"ab=\r", 0, "ab"},
        {"abc=", 0, "abc\xff"},
        {"=A", 0, "\xff"},
        {"=4", 0, "\x7f"},
        {"=\r=41", 0, "A"},
        {"a=0Db", 0, "ab"},  // a CR an escape gives is dropped
        {"_=5F", 1, " _"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        if (text == "a\tb") text = std::string("a\tb\0c", 5);
        EXPECT_EQ(c.word ? decodeWord(text, false) : decodeBody(text, false), c.decoded) << c.text;
    }
}

TEST(RenderDecoders, DecodedBufferGrowsGeometrically) {
    Bench bench;
    std::string text;
    for (int i = 0; i < 10000 / 3 + 1; ++i) text += "YWJj";  // "abc"
    EXPECT_EQ(decodeBody(bench, text, true).size(), 10002u);
    EXPECT_EQ(bench.context->bodyLength, 10002);
    EXPECT_EQ(bench.context->decodedCapacity, 16384);
    EXPECT_EQ(bench.services.memory().allocCalls(), 3);  // 4096, 8192, 16384
    // The decoded text was emitted, and the window now covers it.
    EXPECT_EQ(bench.context->bufferOffset, 10002);
    EXPECT_EQ(bench.context->cursor, bench.context->decoded + 10002);
}

TEST(RenderEmitter, TokenModeWindows) {
    struct Case {
        std::string window;
        const char *expected;
    } cases[] = {
        {"ab\r\ncd", "ab[p]cd"},
        {"a\tb", "a[t]b"},
        {"\n\r", "[p][p]"},
        {"\r\n\r\n", "[p][p]"},
        {std::string("a\0b", 3), "ab"},
        {"\nx", "[p]x"},
    };
    for (const Case &c : cases) {
        Bench bench;
        bench.window(c.window);
        eml::emitBodyText(bench.context.get(), 0, nullptr);
        EXPECT_EQ(emltest::compact(bench.tokens()), c.expected);
        EXPECT_EQ(bench.context->bufferOffset, static_cast<int32_t>(c.window.size()));
        EXPECT_EQ(bench.context->cursor, bench.context->bufferEnd);
        EXPECT_EQ(bench.context->outputFull, 0);
    }
    // Two tokens for a NUL-split run: a and b.
    Bench bench;
    bench.window(std::string("a\0b", 3));
    eml::emitBodyText(bench.context.get(), 0, nullptr);
    std::vector<emlhost::Token> tokens;
    ASSERT_TRUE(emlhost::parseTokens(bench.tokens(), tokens));
    EXPECT_EQ(tokens.size(), 2u);
}

TEST(RenderEmitter, StringMode) {
    Bench bench;
    bench.window("ab\r\ncd\te\nf");
    eml::ValueText text;
    eml::initValueText(&text);
    eml::emitBodyText(bench.context.get(), 1, &text);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text.data), static_cast<size_t>(text.length)), "ab cde f");
    EXPECT_EQ(bench.tokens(), "");
    eml::releaseValueText(bench.context.get(), &text);
}

TEST(RenderEmitter, StopsAtTheLimitAndAtTheRoom) {
    {
        // Output already at the limit: nothing written, nothing consumed.
        Bench bench;
        bench.setOutput(8192, 0);
        bench.window("abc");
        eml::emitBodyText(bench.context.get(), 0, nullptr);
        EXPECT_EQ(bench.tokens(), "");
        EXPECT_EQ(bench.context->cursor, reinterpret_cast<uint8_t *>(bench.input.data()));
        EXPECT_EQ(bench.context->outputFull, 1);
        EXPECT_EQ(bench.context->resumePending, 1);
    }
    {
        // An empty window below the limit changes nothing.
        Bench bench;
        bench.window("");
        eml::emitBodyText(bench.context.get(), 0, nullptr);
        EXPECT_EQ(bench.context->outputFull, 0);
        EXPECT_EQ(bench.context->resumePending, 0);
    }
    {
        // A run and its line end are written past the soft limit; the next
        // run is not started.
        Bench bench;
        bench.setOutput(8192, 5);
        bench.window("abcdef\r\nxyz");
        eml::emitBodyText(bench.context.get(), 0, nullptr);
        EXPECT_EQ(emltest::compact(bench.tokens()), "abcdef[p]");
        EXPECT_EQ(bench.context->cursor, reinterpret_cast<uint8_t *>(bench.input.data()) + 8);
        EXPECT_EQ(bench.context->resumePending, 1);
    }
    {
        // Only 20 bytes of room: the run is cut, never written past the end.
        Bench bench;
        bench.setOutput(20, 0xffffffffu);
        bench.window(std::string(50, 'r'));
        eml::emitBodyText(bench.context.get(), 0, nullptr);
        EXPECT_EQ(bench.tokens().size(), 20u);
        EXPECT_EQ(emltest::compact(bench.tokens()), std::string(11, 'r'));
        EXPECT_EQ(bench.context->bufferOffset, 11);
        EXPECT_EQ(bench.context->outputFull, 1);
        bench.setOutput(8192, 0xffffffffu);
        eml::emitBodyText(bench.context.get(), 0, nullptr);
        EXPECT_EQ(emltest::compact(bench.tokens()), std::string(39, 'r'));
    }
}

TEST(RenderTokenWriter, StagedTokensHandedOutInPieces) {
    Bench bench;
    ReaderContext *c = bench.context.get();
    eml::beginStaging(c);
    ASSERT_TRUE(eml::writePrologue(c, 7));
    const std::string text(100, 't');
    ASSERT_TRUE(eml::writeText(c, reinterpret_cast<const uint8_t *>(text.data()), text.size()));
    ASSERT_TRUE(eml::writeParaEnd(c));
    eml::endStaging(c, bench.out.data(), 54);
    ASSERT_EQ(c->staging.length, 132 + 109 + 5);

    std::string stream;
    std::vector<size_t> calls;
    for (int call = 0; call < 20; ++call) {
        c->outPos = c->outStart;
        bool done = eml::drainStaged(c);
        calls.push_back(static_cast<size_t>(c->outPos - c->outStart));
        stream += bench.tokens();
        if (done) break;
    }
    EXPECT_EQ(emltest::mergedDump(stream), emltest::mergedDump(emltest::prologueBytes(7) + std::string("\x00\x6d\0\0\0\x64\0\0\0", 9) + text + std::string("\x0d\x05\0\0\0", 5)));
    for (size_t length : calls) EXPECT_LE(length, 54u);
    // The fixed tokens go whole: 13 + 38, then 54, then 18 + 9 and a piece of text.
    EXPECT_EQ(calls[0], 51u);
    EXPECT_EQ(calls[1], 54u);
    EXPECT_EQ(calls[2], 54u);
}

TEST(RenderHeaderValue, FollowsAFoldAcrossTheBlockEnd) {
    // A field longer than a block: some block must begin with one of its
    // continuation lines, which the value decoder follows.
    std::string to = "To: r0@example.org,";
    for (int i = 1; i < 300; ++i) to += "\r\n r" + std::to_string(i) + "@example.org,";
    const std::string bytes = "From: f@example.org\r\n" + to + "\r\nSubject: s\r\n\r\nbody\r\n";
    emlhost::Services services;
    auto input = emlhost::InputStream::fromBytes(bytes);
    int32_t status = 0;
    ReaderContext *c = eml::emlOpenEx(input->raw(), services.raw(), 0, nullptr, nullptr, &status);
    ASSERT_NE(c, nullptr);

    ASSERT_TRUE(input->raw()->seek(input->raw(), 0, 0));
    eml::resetPass(c);
    bool continuationStartsABlock = false;
    while (eml::readBlock(c, eml::kBlockSize) > 0) continuationStartsABlock |= c->buffer[0] == ' ';
    EXPECT_TRUE(continuationStartsABlock);

    // Metadata mode on the field: the whole value, the pass left after it.
    std::vector<uint8_t> out(16384);
    c->outStart = c->outPos = out.data();
    c->outEnd = out.data() + out.size();
    c->outLimit = 0xffffffffu;
    ASSERT_TRUE(input->raw()->seek(input->raw(), 0, 0));
    eml::resetPass(c);
    uint8_t *p = nullptr;
    while (!p && eml::readBlock(c, eml::kBlockSize) > 0) {
        std::string_view block(reinterpret_cast<char *>(c->buffer), static_cast<size_t>(c->bufferEnd - c->buffer));
        if (size_t at = block.find("To:"); at != std::string_view::npos) p = c->buffer + at + 3;
        else c->bufferOffset += static_cast<int32_t>(c->bufferEnd - c->buffer);
    }
    ASSERT_NE(p, nullptr);
    const eml::HeaderValue value = eml::decodeHeaderValue(c, &p, 0, -1);
    EXPECT_EQ(value.status, STATUS_OK);
    std::string expected = " r0@example.org,";
    for (int i = 1; i < 300; ++i) expected += " r" + std::to_string(i) + "@example.org,";
    EXPECT_EQ(emltest::compact(std::string(reinterpret_cast<char *>(out.data()), static_cast<size_t>(c->outPos - out.data()))),
              expected + "[p]");
    // The field ended at a line end in a later block: the Subject line follows.
    EXPECT_EQ(value.end, eml::ValueEnd::LineEnd);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), 13), "\r\nSubject: s\r");
    EXPECT_GT(c->bufferOffset, 0);
    c->outStart = c->outPos = c->outEnd = nullptr;
    eml::emlClose(c);
}
