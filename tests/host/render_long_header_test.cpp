// render_long_header_test.cpp - header fields longer than a block: a folded
// To: whose continuation lines run into the next block is rendered and
// returned as metadata whole, and wherever the block ends fall (a padding
// line of every length in front) the rendering and the metadata stay the
// same. The body's own blocks move across its lines too (its first line
// padded to every length): a CR LF split between two body blocks is one
// line end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "support/token_text.h"

using namespace emlhost;

namespace {

const Plugin &plugin() { return defaultPlugin(); }

// A To: field of about 6 KB folded over 300 lines, so that no block can
// hold it and one block must begin with one of its continuation lines.
std::string longTo() {
    std::string to = "To: r0@example.org,";
    for (int i = 1; i < 300; ++i) to += "\r\n r" + std::to_string(i) + "@example.org,";
    return to;
}

std::string expectedToValue() {
    std::string value = " r0@example.org,";
    for (int i = 1; i < 300; ++i) value += " r" + std::to_string(i) + "@example.org,";
    return value;
}

// A body of about 8 KB, so that two of its blocks end inside it, after a
// first line of bodyPadding "q" bytes more.
std::string body(size_t bodyPadding) {
    std::string text = std::string(bodyPadding, 'q') + "The body.\r\n";
    for (int i = 0; i < 120; ++i) text += "Line " + std::to_string(i) + " of the body, where its blocks end.\r\n";
    return text + "Last line.\r\n";
}

std::string messageWithPadding(size_t padding, size_t bodyPadding = 0) {
    std::string bytes = "Received: from somewhere\r\n";
    if (padding > 0) bytes += "X-Pad: " + std::string(padding, 'p') + "\r\n";
    bytes += "From: sender@example.org\r\n" + longTo() +
             "\r\nSubject: =?utf-8?Q?after_the_long_field?=\r\nDate: Mon, 12 Jan 2005 10:20:30 +0100\r\n"
             "Cc: cc@example.org\r\n\r\n" +
             body(bodyPadding);
    return bytes;
}

// The body as rendered: each line a text run and a paragraph end.
std::string renderedBody() {
    std::string text = "The body.[p]";
    for (int i = 0; i < 120; ++i) text += "Line " + std::to_string(i) + " of the body, where its blocks end.[p]";
    return text + "Last line.[p]";
}

struct Outcome {
    std::string rendering;  // merged dump
    std::vector<MetadataField> fields;
    int32_t status = -1;
};

Outcome outcomeOf(const std::string &bytes) {
    Outcome outcome;
    Message message(plugin(), InputStream::fromBytes(bytes));
    EXPECT_TRUE(message.ok());
    if (!message.ok()) return outcome;
    TextResult result = message.renderText();
    EXPECT_TRUE(result.complete);
    outcome.rendering = emltest::mergedDump(result.tokens);
    outcome.fields = message.metadata({}, &outcome.status);
    return outcome;
}

}  // namespace

TEST(RenderLongHeader, FoldedToAcrossABlockIsRenderedAndReturnedWhole) {
    Outcome outcome = outcomeOf(messageWithPadding(0));
    Message message(plugin(), InputStream::fromBytes(messageWithPadding(0)));
    EXPECT_EQ(emltest::compact(message.renderText().tokens),
              "[b]From:[/b][t][t] sender@example.org[p][b]To:[/b][t][t]" + expectedToValue() +
                  "[p][b]Subject:[/b][t][t] [cs 53]after the long field[cs 7][p]"
                  "[b]Date:[/b][t][t] Mon, 12 Jan 2005 10:20:30 +0100[p][b]Cc:[/b][t][t] cc@example.org[p]"
                  "[cs 7][p]" +
                  renderedBody());
    ASSERT_EQ(outcome.status, STATUS_OK);
    ASSERT_EQ(outcome.fields.size(), 7u);
    EXPECT_EQ(outcome.fields[1].value, " cc@example.org");
    EXPECT_EQ(outcome.fields[5].value, " after the long field");
    EXPECT_EQ(outcome.fields[6].name, "To");
    EXPECT_EQ(outcome.fields[6].value, expectedToValue());
}

TEST(RenderLongHeader, PaddingOfEveryLengthGivesTheSameResult) {
    const Outcome reference = outcomeOf(messageWithPadding(0));
    ASSERT_EQ(reference.fields.size(), 7u);
    for (size_t padding = 1; padding <= 4200; ++padding) {
        Outcome outcome = outcomeOf(messageWithPadding(padding));
        ASSERT_EQ(outcome.rendering, reference.rendering) << "padding " << padding;
        ASSERT_EQ(outcome.status, reference.status) << "padding " << padding;
        ASSERT_EQ(outcome.fields.size(), reference.fields.size());
        for (size_t i = 0; i < outcome.fields.size(); ++i) {
            ASSERT_EQ(outcome.fields[i].found, reference.fields[i].found) << "padding " << padding << " " << i;
            ASSERT_EQ(outcome.fields[i].value, reference.fields[i].value) << "padding " << padding << " " << i;
        }
    }
}

TEST(RenderLongHeader, BodyPaddingOfEveryLengthGivesTheSameLines) {
    const Outcome reference = outcomeOf(messageWithPadding(0));
    const std::string firstLine = "TEXT \"The body.";
    const size_t at = reference.rendering.find(firstLine);
    ASSERT_NE(at, std::string::npos);
    for (size_t padding = 1; padding <= 300; ++padding) {
        Outcome outcome = outcomeOf(messageWithPadding(0, padding));
        std::string expected = reference.rendering;
        expected.insert(at + 6, std::string(padding, 'q'));
        ASSERT_EQ(outcome.rendering, expected) << "body padding " << padding;
        ASSERT_EQ(outcome.fields.size(), reference.fields.size());
        for (size_t i = 0; i < outcome.fields.size(); ++i) {
            ASSERT_EQ(outcome.fields[i].value, reference.fields[i].value) << "body padding " << padding << " " << i;
        }
    }
}
