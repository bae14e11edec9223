// render_corpus_test.cpp - every corpus message rendered and asked for its
// default metadata: the merged token stream is the same at every buffer
// size, no call writes past its buffer, each call's output is whole
// tokens, and the result matches the committed golden dump
// (EML_UPDATE_GOLDEN=1 rewrites the dumps).
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "emlhost_lib.h"
#include "support/message_corpus.h"
#include "support/token_text.h"

using namespace emlhost;

namespace {

// The readable dump: the prologue's charset, the tokens one paragraph per
// line, and the default metadata.
std::string goldenText(const TextResult &rendering, const std::vector<MetadataField> &fields, int32_t metaStatus) {
    std::string out = "# rendering: status " + std::to_string(rendering.status) + "\n";
    std::string_view tokens = rendering.tokens;
    bool prologue = false;
    // Reads the charset back by building the prologue for each id from 0 to 99 and comparing
    // bytes. An id of 100 or more would be dumped as "no prologue".
    for (int charset = 0; charset < 100 && !prologue; ++charset) {
        if (tokens.substr(0, EML_PROLOGUE_SIZE) == emltest::prologueBytes(charset)) {
            out += "prologue charset " + std::to_string(charset) + "\n";
            prologue = true;
        }
    }
    if (!prologue) out += "no prologue\n";
    std::string text = emltest::compact(tokens);
    // The step of 4 passes the three characters of "[p]" and the inserted newline. In "[p]x[p]"
    // the first break goes in at 3 and the search resumes at 4, on the x; resuming at 0 would find
    // the same "[p]" forever.
    for (size_t at = 0; (at = text.find("[p]", at)) != std::string::npos; at += 4) text.insert(at + 3, "\n");
    out += text;
    if (!text.empty() && text.back() != '\n') out += "\n";
    out += "# metadata: status " + std::to_string(metaStatus) + "\n";
    for (const MetadataField &field : fields) {
        // A field that is present but empty prints = "", so it stays distinct from an absent one,
        // which prints a dash.
        out += field.name + (field.found ? " = \"" : " -");
        if (field.found) {
            std::string value;
            for (char c : field.value) {
                // Where char is signed, byte 0xe9 would reach the format as a negative int and
                // print as ffffffe9.
                auto byte = static_cast<unsigned char>(c);
                // Backslash and quote are escaped too, so a literal \x41 in a value is dumped as
                // \x5cx41 and can't be mistaken for an escaped byte.
                if (byte < 0x20 || byte >= 0x7f || c == '\\' || c == '"') {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                    value += hex;
                } else {
                    value += c;
                }
            }
            out += value + "\"";
        }
        out += "\n";
    }
    return out;
}

// Each call's output parses as whole tokens.
bool callsAreWholeTokens(const TextResult &rendering) {
    size_t offset = 0;
    std::vector<Token> tokens;
    for (uint32_t length : rendering.callLengths) {
        // Each slice is parsed alone, because a token split between two calls would still parse in
        // the joined stream.
        if (!parseTokens(std::string_view(rendering.tokens).substr(offset, length), tokens)) return false;
        offset += length;
    }
    return true;
}

}  // namespace

TEST(RenderCorpus, SameStreamAtEveryBufferSizeAndMatchesGolden) {
    const std::vector<std::string> messages = emltest::corpusMessages();
    ASSERT_GT(messages.size(), 300u);
    size_t rendered = 0;
    for (const std::string &relative : messages) {
        SCOPED_TRACE(relative);
        std::string bytes;
        ASSERT_TRUE(readFile(emltest::corpusPath(relative), bytes));

        std::string reference;
        std::string golden;
        // 65536 has to stay first: that pass sets the reference the other sizes are compared with,
        // and the golden text. Each size opens its own Message, so no rendering state carries
        // over.
        for (uint32_t size : {65536u, EML_MIN_TEXT_BUFFER, EML_MIN_TEXT_BUFFER + 1, 97u, 1000u, 4096u}) {
            Message message(defaultPlugin(), InputStream::fromBytes(bytes));
            if (!message.ok()) break;  // rejected at open: the structure tests cover it
            TextResult rendering = message.renderText(size);
            ASSERT_EQ(rendering.status, STATUS_OK) << size;
            ASSERT_TRUE(rendering.complete) << size;
            ASSERT_TRUE(rendering.guardIntact) << size;
            ASSERT_TRUE(callsAreWholeTokens(rendering)) << size;
            for (int32_t percent : rendering.percents) ASSERT_TRUE(percent >= 0 && percent <= 100);
            // A text run cut by a small buffer arrives as several tokens, so raw streams differ
            // between sizes and only merged ones compare.
            const std::string merged = emltest::mergedDump(rendering.tokens);
            if (size == 65536u) {
                reference = merged;
                int32_t metaStatus = -1;
                std::vector<MetadataField> fields = message.metadata({}, &metaStatus);
                golden = goldenText(rendering, fields, metaStatus);
                ++rendered;
            } else {
                ASSERT_EQ(merged, reference) << "buffer size " << size;
            }
        }
        // The dump starts with a status line, so an empty one means the message did not open.
        if (golden.empty()) continue;
        const std::string goldenName = "render/" + relative + ".txt";
        if (emltest::updatingGolden()) {
            emltest::writeGolden(goldenName, golden);
        } else {
            EXPECT_EQ(golden, emltest::readGolden(goldenName)) << "golden " << goldenName;
        }
    }
    // The earlier count covers messages listed; this one covers those that opened and rendered, so
    // mass rejection at open can't pass unnoticed.
    EXPECT_GT(rendered, 300u);
}
