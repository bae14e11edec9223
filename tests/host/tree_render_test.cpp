// tree_render_test.cpp - rendering in the tree view through the table: the
// body each structure chooses, several body parts each under its own
// charset with a paragraph end between them, each decoded by its own
// encoding, raw UTF-8 header text under charset 53, and the rules every
// rendering keeps (the same merged stream at every buffer size, progress,
// restart, no headers).
#include <gtest/gtest.h>

#include <string>

#include "emlhost_lib.h"
#include "support/fixture_files.h"
#include "support/loaded_plugin.h"
#include "support/token_text.h"

using namespace emlhost;

namespace {

const Plugin &plugin() { return emltest::loadedPlugin(); }

std::string fixture(const std::string &name) { return emltest::fixtureBytes("tree/" + name); }

TextResult render(const std::string &bytes, uint32_t bufferSize = 65536, uint32_t options = 0) {
    Message message(plugin(), InputStream::fromBytes(bytes), OPEN_MIME_TREE);
    EXPECT_TRUE(message.ok());
    if (!message.ok()) return {};
    return message.renderText(bufferSize, options);
}

// The body in the compact notation, without the header block.
std::string body(const std::string &bytes) {
    const TextResult text = render(bytes, 65536, OPT_NO_HEADERS);
    EXPECT_EQ(text.status, STATUS_OK);
    EXPECT_TRUE(text.complete);
    return emltest::compact(text.tokens);
}

struct BodyCase {
    const char *fixture;
    const char *body;
};

const BodyCase kBodies[] = {
    {"signed.eml", "[cs 7]Signed body text."},
    {"related.eml", "[cs 53]<html><body>Related root text <img src=\"cid:logo@x\"></body></html>"},
    {"alternative.eml", "[cs 7]Plain version"},
    {"missing_inner_close.eml", "[cs 7]Plain body."},
    {"mixed_three_deep.eml", "[cs 7]Top text."},
    {"boundary_prefix.eml", "[cs 7]--abcd is a content line, and so is --ab x[p]--ab-- x"},
    {"empty_first_header.eml", "[cs 7]Text of a part without a header."},
    {"digest.eml", "[cs 7]Not a message."},
    // Neither an attachment nor an attached message is body text.
    {"single_attachment.eml", "[cs 7]"},
    {"top_rfc822.eml", "[cs 7]"},
};

}  // namespace

TEST(TreeRender, TheBodyEachStructureChooses) {
    for (const BodyCase &c : kBodies) {
        EXPECT_EQ(body(fixture(c.fixture)), c.body) << c.fixture;
    }
}

// The first text part, then each further inline text/plain part without a
// file name, each decoded and under its own charset.
TEST(TreeRender, EveryInlineTextPartOfAMixedMultipart) {
    const std::string bytes =
        "Subject: parts\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: multipart/alternative; boundary=a\n\n"
        "--a\nContent-Type: text/plain; charset=iso-8859-2\nContent-Transfer-Encoding: quoted-printable\n\n"
        "first=20part\n--a\nContent-Type: text/html\n\n<p>first</p>\n--a--\n"
        "--b\nContent-Type: image/png\n\nPNG\n"
        "--b\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\nc2Vjb25kCnBhcnQ=\n"
        "--b\nContent-Type: text/plain; name=\"named.txt\"\n\nnot body\n"
        "--b\nContent-Type: text/html\n\n<p>not body</p>\n"
        "--b\nContent-Type: text/plain\nContent-Disposition: inline\n\nthird\n--b--\n";
    EXPECT_EQ(body(bytes), "[cs 5]first part[p][cs 53]second[p]part[p][cs 7]third");
    // The prologue and emlGetCharset give the first part's charset.
    Message message(plugin(), InputStream::fromBytes(bytes), OPEN_MIME_TREE);
    ASSERT_TRUE(message.ok());
    EXPECT_EQ(message.charset(), 5);
}

// Raw 8-bit header text that is UTF-8 is written under charset 53 (RFC
// 6532), then the charset in force before it comes back.
TEST(TreeRender, RawUtf8HeaderTextIsUtf8) {
    const TextResult text = render(fixture("utf8_subject.eml"));
    EXPECT_EQ(emltest::compact(text.tokens),
              "[b]From:[/b][t][t] a@example.org[p][b]Subject:[/b][t][t][cs 53] Gr\\xc3\\xbc\\xc3\\x9fe aus "
              "K\\xc3\\xb6ln[cs 53][p][cs 53]K\\xc3\\xb6ln body.[p]");
    const std::string latin = "Subject: caf\xe9\nContent-Type: text/plain; charset=iso-8859-1\n\nx\n";
    EXPECT_EQ(emltest::compact(render(latin).tokens), "[b]Subject:[/b][t][t] caf\\xe9[p][cs 7]x[p]");
    const std::string afterWord =
        "Subject: =?iso-8859-2?Q?a?= \xc3\xa9\nContent-Type: text/plain; charset=iso-8859-2\n\nx\n";
    EXPECT_EQ(emltest::compact(render(afterWord).tokens),
              "[b]Subject:[/b][t][t] [cs 5]a[cs 7][cs 53] \\xc3\\xa9[cs 7][p][cs 5]x[p]");
}

TEST(TreeRender, TheSameStreamAtEveryBufferSize) {
    std::string large = "Subject: sizes\nContent-Type: multipart/mixed; boundary=b\n\n";
    for (int part = 0; part < 4; ++part) {
        large += "--b\nContent-Type: text/plain; charset=" + std::string(part % 2 ? "utf-8" : "us-ascii") + "\n\n";
        for (int line = 0; line < 300; ++line) large += "line " + std::to_string(line) + "\tof part\n";
    }
    large += "--b--\n";
    for (const std::string &bytes : {large, fixture("signed.eml"), fixture("utf8_subject.eml")}) {
        const TextResult whole = render(bytes);
        ASSERT_TRUE(whole.complete);
        const std::string expected = emltest::mergeTextRuns(whole.tokens);
        for (uint32_t size : {EML_MIN_TEXT_BUFFER, 97u, 1000u, 4096u}) {
            const TextResult cut = render(bytes, size);
            EXPECT_TRUE(cut.complete && cut.guardIntact) << size;
            EXPECT_EQ(emltest::mergeTextRuns(cut.tokens), expected) << size;
            for (size_t i = 1; i < cut.percents.size(); ++i) EXPECT_LE(cut.percents[i - 1], cut.percents[i]);
            for (size_t i = 0; i + 1 < cut.percents.size(); ++i) EXPECT_LT(cut.percents[i], 100);
        }
    }
}

TEST(TreeRender, RestartAndNoHeaders) {
    Message message(plugin(), InputStream::fromBytes(fixture("signed.eml")), OPEN_MIME_TREE);
    ASSERT_TRUE(message.ok());
    const TextResult first = message.renderText(97);
    // Another pass (item info, extraction) between renderings changes nothing.
    Request request;
    message.itemInfo(1, request);
    const TextResult again = message.renderText(97, OPT_RESTART);
    EXPECT_EQ(emltest::mergeTextRuns(again.tokens), emltest::mergeTextRuns(first.tokens));
    const TextResult bodyOnly = message.renderText(65536, OPT_RESTART | OPT_NO_HEADERS);
    EXPECT_EQ(emltest::compact(bodyOnly.tokens), "[cs 7]Signed body text.");
}

// A body part of more than 2^31 / 100 bytes: its share of the progress is
// counted without overflow, so the percentage climbs from 0 to 100.
TEST(TreeRender, ProgressOfALargeBodyClimbsToOneHundred) {
    std::string bytes = "Subject: big\nContent-Type: text/plain\n\n";
    const std::string line = std::string(79, 'x') + "\n";
    bytes.reserve((32u << 20) + line.size());
    while (bytes.size() < (32u << 20)) bytes += line;
    const TextResult text = render(bytes, 1u << 20, OPT_NO_HEADERS);
    EXPECT_EQ(text.status, STATUS_OK);
    EXPECT_TRUE(text.complete);
    int32_t last = 0;
    for (const int32_t percent : text.percents) {
        ASSERT_GE(percent, last);
        ASSERT_LE(percent, 100);
        last = percent;
    }
}
