// tree_items_test.cpp - the tree view's structure and items as a host sees
// them through the table: one fixture per shape (tests/fixtures/tree), each
// listed item by item (kind, name, parent, children, encoded size) under
// OPEN_MIME_TREE; the same listing whatever the reads deliver; the root
// and attachments prefixes; the legacy slots; nesting past the depth
// limit; and a message of 300,000 parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "support/fixture_files.h"
#include "support/loaded_plugin.h"

using namespace emlhost;

namespace {

const Plugin &plugin() { return emltest::loadedPlugin(); }

std::string fixture(const std::string &name) { return emltest::fixtureBytes("tree/" + name); }

// One line per item: number, kind, name, parent, children, size.
std::string listing(const Message &message) {
    std::string out;
    const int32_t count = message.itemCount();
    for (int32_t item = 0; item < count; ++item) {
        Request request;
        const ItemRecord record = message.itemInfo(item, request);
        out += std::to_string(item) + " " + itemKindName(record.info.kind) + " " + record.name + " <" +
               std::to_string(record.info.parent);
        if (record.info.kind != ITEM_ATTACHMENT) {
            out += " [";
            for (size_t i = 0; i < record.children.size(); ++i) {
                out += (i ? "," : "") + std::to_string(record.children[i]);
            }
            out += "]";
        }
        if (record.info.kind != ITEM_FOLDER) out += " " + std::to_string(record.info.size);
        if (record.status != STATUS_OK) out += " status " + std::to_string(record.status);
        out += "\n";
    }
    return out;
}

std::string listTree(const std::string &bytes, uint32_t flags = 0, int32_t shortRead = 0) {
    auto input = InputStream::fromBytes(bytes);
    if (shortRead) {
        input->faults().shortRead = shortRead;
        input->applyFaults();
    }
    Message message(plugin(), std::move(input), flags | OPEN_MIME_TREE);
    if (!message.ok()) return "open failed " + std::to_string(message.status());
    return listing(message);
}

struct ShapeCase {
    const char *fixture;
    const char *items;
};

// The sizes are the parts' encoded bytes as Python's email package delimits
// them (the line end before a delimiter is not content).
const ShapeCase kShapes[] = {
    {"signed.eml",
     "0 message signed w.mail <-1 [1,2] 625\n1 attachment report.bin <0 8\n2 attachment signature.asc <0 74\n"},
    // The start parameter names the root; the image before it is an item.
    {"related.eml", "0 message related.mail <-1 [1] 359\n1 attachment part-1.png <0 8\n"},
    // text/plain is the body; the unchosen text/html is neither body nor item.
    {"alternative.eml", "0 message alternat.mail <-1 [1] 304\n1 attachment invite.ics <0 29\n"},
    {"mixed_three_deep.eml",
     "0 message three de.mail <-1 [1,2,3] 426\n1 attachment part-2.1.1.gif <0 6\n2 attachment deep.txt <0 15\n"
     "3 attachment mid.zip <0 2\n"},
    // Parts without a Content-Type are messages in a digest.
    {"digest.eml",
     "0 message digest.mail <-1 [1,2] 408\n1 message first en.mail <0 [] 77\n2 message second e.mail <0 [3] 183\n"
     "3 attachment entry.pdf <2 4\n"},
    // RFC 2231 continuations joined; a charset other than UTF-8 travels in
    // an encoded word; the file name beats the name, in any position.
    {"names_2231.eml",
     "0 message names.mail <-1 [1,2,3,4,5,6] 837\n1 attachment \xe6\x97\xa5\xe6\x9c\xac-long-\xc3\xa9.txt <0 3\n"
     "2 attachment =?iso-8859-1?B?Y2Fm6S50eHQ=?= <0 3\n3 attachment =?koi8-r?B?8NLJ18XULnR4dA==?= <0 3\n"
     "4 attachment photo.jpg <0 5\n5 attachment disposition wins.pdf <0 4\n"
     "6 attachment =?UTF-8?B?w6lsw6hyZS5iaW4=?= <0 4\n"},
    // Fields after the three keywords do not end the header.
    {"after_keywords.eml", "0 message keywords.mail <-1 [1] 329\n1 attachment note.txt <0 16\n"},
    // An enclosing delimiter ends the alternative whose own close is missing.
    {"missing_inner_close.eml", "0 message missing .mail <-1 [1] 329\n1 attachment after.pdf <0 3\n"},
    // --ab is a prefix of --abc, and --abcd and "--ab-- x" are content.
    {"boundary_prefix.eml",
     "0 message boundary.mail <-1 [1,2] 383\n1 attachment inner.bin <0 5\n2 attachment outer.bin <0 5\n"},
    {"trailing_blanks.eml", "0 message trailing.mail <-1 [1] 200\n1 attachment x.bin <0 2\n"},
    // A message that is one attachment.
    {"single_attachment.eml", "0 message one atta.mail <-1 [1] 194\n1 attachment whole.pdf <0 13\n"},
    {"top_rfc822.eml",
     "0 message forwarde.mail <-1 [1] 295\n1 message the orig.mail <0 [2] 226\n2 attachment orig.png <1 3\n"},
    // A part with an empty header is text/plain: the body here.
    {"empty_first_header.eml", "0 message empty pa.mail <-1 [1] 169\n1 attachment part-2.png <0 3\n"},
    {"folded_boundary.eml", "0 message folded b.mail <-1 [1] 218\n1 attachment f.bin <0 2\n"},
    {"uuencode.eml", "0 message uuencode.mail <-1 [1] 254\n1 attachment cat.txt <0 29\n"},
    {"utf8_subject.eml",
     "0 message Gr\xc3\xbc\xc3\x9f"
     "e .mail <-1 [] 132\n"},
};

}  // namespace

TEST(TreeItems, EachShapeListsItsItems) {
    for (const ShapeCase &c : kShapes) {
        SCOPED_TRACE(c.fixture);
        const std::string bytes = fixture(c.fixture);
        EXPECT_EQ(listTree(bytes), c.items);
        // Line ends do not change the items (the sizes shrink by the CRs).
        std::string crlf;
        for (char b : bytes) crlf += b == '\n' ? std::string("\r\n") : std::string(1, b);
        const std::string listed = listTree(crlf);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), std::count(c.items, c.items + strlen(c.items), '\n'))
            << listed;
    }
}

// The listing without the messages' names, which the header pass of the
// flat view derives (it needs a header line inside one read).
std::string withoutMessageNames(std::string listed) {
    for (size_t at = listed.find(" message "); at != std::string::npos; at = listed.find(" message ", at + 1)) {
        listed.erase(at + 9, listed.find(" <", at) - at - 9);
    }
    return listed;
}

// Reads of any size put the block ends everywhere: nothing changes. (The
// messages' names come from the flat view's header pass, which reads the
// subject from its first block: reads of a few bytes lose it.)
TEST(TreeItems, NoListingDependsOnWhereABlockEnds) {
    for (const ShapeCase &c : kShapes) {
        SCOPED_TRACE(c.fixture);
        const std::string bytes = fixture(c.fixture);
        for (int32_t shortRead : {1, 2, 3, 5, 7, 64, 4095}) {
            EXPECT_EQ(withoutMessageNames(listTree(bytes, 0, shortRead)), withoutMessageNames(c.items))
                << "reads of " << shortRead;
        }
    }
}

TEST(TreeItems, PrefixesApplyAtAnyDepth) {
    const std::string bytes = fixture("top_rfc822.eml");
    EXPECT_EQ(listTree(bytes, OPEN_ROOT_ITEM),
              "0 folder root/ <-1 [1]\n1 message root/forwarde.mail <0 [2] 295\n"
              "2 message root/the orig.mail <1 [3] 226\n3 attachment root/orig.png <2 3\n");
    EXPECT_EQ(listTree(bytes, OPEN_ROOT_ITEM | OPEN_ATTACHMENTS_FOLDER),
              "0 folder root/ <-1 [1]\n1 message root/forwarde.mail <0 [2] 295\n"
              "2 message Attachments/the orig.mail <1 [3] 226\n3 attachment Attachments/orig.png <2 3\n");
}

TEST(TreeItems, LegacySlotsCountAndNameEveryItem) {
    Message message(plugin(), InputStream::fromBytes(fixture("digest.eml")), OPEN_MIME_TREE, true);
    ASSERT_TRUE(message.ok());
    ASSERT_EQ(message.subfileCount(), 3);
    const char *names[] = {"first en.mail", "second e.mail", "entry.pdf"};
    const int32_t sizes[] = {77, 183, 4};
    for (int32_t index = 0; index < 3; ++index) {
        LegacyItemInfo info{};
        ASSERT_EQ(plugin().getSubfileInfo()(message.context(), index, &info), STATUS_OK);
        EXPECT_STREQ(info.name, names[index]);
        EXPECT_EQ(info.size, sizes[index]);
    }
    LegacyItemInfo info{};
    EXPECT_EQ(plugin().getSubfileInfo()(message.context(), 3, &info), STATUS_FAILED);
    EXPECT_EQ(plugin().getSubfileInfo()(message.context(), -1, &info), STATUS_FAILED);
}

// The legacy record's 260-byte name is cut at a character boundary and
// never inside an encoded word; the Ex name is whole.
TEST(TreeItems, LongNamesAreWholeInExAndCutCleanlyInLegacy) {
    const std::string utf8Name = std::string(258, 'a') + "\xc3\xa9\xc3\xa9.txt";
    const std::string encoded = "=?koi8-r?B?" + std::string(240, 'A') + "?=";
    const std::string wordName = std::string(20, 'b') + encoded;
    std::string bytes = "Subject: long names\nContent-Type: multipart/mixed; boundary=b\n\n";
    for (const std::string &name : {utf8Name, wordName}) {
        bytes += "--b\nContent-Type: application/octet-stream; name=\"" + name + "\"\n\nx\n";
    }
    bytes += "--b--\n";
    Message message(plugin(), InputStream::fromBytes(bytes), OPEN_MIME_TREE);
    ASSERT_TRUE(message.ok());
    Request request;
    EXPECT_EQ(message.itemInfo(1, request).name, utf8Name);
    EXPECT_EQ(message.itemInfo(2, request).name, wordName);
    LegacyItemInfo info{};
    ASSERT_EQ(plugin().getSubfileInfo()(message.context(), 0, &info), STATUS_OK);
    EXPECT_EQ(std::string(info.name), std::string(258, 'a'));
    ASSERT_EQ(plugin().getSubfileInfo()(message.context(), 1, &info), STATUS_OK);
    EXPECT_EQ(std::string(info.name), std::string(20, 'b'));
}

// Multiparts and attached messages nest 64 deep; below that a multipart is
// a text part.
TEST(TreeItems, NestingPastTheLimitIsText) {
    std::string bytes = "Subject: deep\n";
    for (int level = 0; level < 65; ++level) {
        bytes += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(level) + "\"\n\n--b" +
                 std::to_string(level) + "\n";
    }
    bytes += "Content-Type: image/png; name=\"bottom.png\"\n\nPNG\n";
    for (int level = 64; level >= 0; --level) bytes += "--b" + std::to_string(level) + "--\n";
    // The 65th multipart holds the image's header as text, and is the body:
    // nothing is left to list.
    EXPECT_EQ(listTree(bytes), "0 message deep.mail <-1 [] " + std::to_string(bytes.size()) + "\n");

    std::string shallower = bytes;
    shallower.erase(shallower.find("Content-Type: multipart/mixed; boundary=\"b64\""),
                    std::string("Content-Type: multipart/mixed; boundary=\"b64\"\n\n--b64\n").size());
    shallower.erase(shallower.find("--b64--\n"), 8);
    EXPECT_EQ(listTree(shallower),
              "0 message deep.mail <-1 [1] " + std::to_string(shallower.size()) + "\n1 attachment bottom.png <0 3\n");
}

// A first line longer than any block, as header or as content.
TEST(TreeItems, LinesOfAnyLength) {
    const std::string longValue(10 * 1024, 'x');
    const std::string bytes = "X-Long: " + longValue +
                              "\nSubject: long\nContent-Type: multipart/mixed; boundary=b\n\n" +
                              "--b\nContent-Type: application/pdf; name=\"" + longValue + ".pdf\"\n\n" + longValue +
                              "\n--b--\n";
    EXPECT_EQ(listTree(bytes), "0 message long.mail <-1 [1] " + std::to_string(bytes.size()) + "\n1 attachment " +
                                   longValue + ".pdf <0 10240\n");
    // The flat view refuses a message whose first block holds no line end.
    Message flat(plugin(), InputStream::fromBytes(bytes), 0);
    EXPECT_FALSE(flat.ok());
}

TEST(TreeItems, OnlyAnEmptyMessageIsRefused) {
    Message empty(plugin(), InputStream::fromBytes(""), OPEN_MIME_TREE);
    EXPECT_FALSE(empty.ok());
    EXPECT_EQ(empty.status(), STATUS_OPEN_FAILED);
    EXPECT_EQ(empty.lastError(), STATUS_BAD_FORMAT);
    for (const char *bytes : {"x", "\n", "--", "Content-Type: multipart/mixed; boundary=b", "\r\r\n--b--"}) {
        EXPECT_EQ(listTree(bytes).rfind("0 message", 0), 0u) << bytes;
    }
}

TEST(TreeItems, ThreeHundredThousandTinyParts) {
    constexpr int32_t kParts = 300000;
    std::string bytes = "Subject: tiny\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n";
    bytes.reserve(bytes.size() + 40 * static_cast<size_t>(kParts));
    for (int32_t i = 0; i < kParts; ++i) bytes += "--b\nContent-Type: image/gif\n\nG\n";
    bytes += "--b--\n";
    Message message(plugin(), InputStream::fromBytes(bytes), OPEN_MIME_TREE);
    ASSERT_TRUE(message.ok());
    EXPECT_EQ(message.itemCount(), kParts + 1);
    Request request;
    for (int32_t item : {1, kParts / 2, kParts}) {
        const ItemRecord record = message.itemInfo(item, request);
        EXPECT_EQ(record.name, "part-" + std::to_string(item + 1) + ".gif");
        EXPECT_EQ(record.info.size, 1);
        EXPECT_EQ(record.info.parent, 0);
    }
}

// A message of many shapes, padded in front by 0 to 4200 bytes: every byte
// of its structure takes every place in a block, and the items, their
// bytes, the messages' names and the body stay the same.
TEST(TreeItems, PaddingSweepChangesNothing) {
    const std::string shapes =
        "Subject: shapes\r\nContent-Type: multipart/mixed; boundary=\"=_outer\"\r\n\r\npreamble\r\n"
        "--=_outer\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n"
        "--alt\r\nContent-Type: text/plain\r\n\r\nPlain text of the body.\r\n--alt\r\nContent-Type: text/html\r\n\r\n"
        "<p>Html</p>\r\n--alt--\r\n"
        "--=_outer\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: multipart/mixed; "
        "boundary=in\r\n\r\n--in\r\nContent-Type: image/gif; name=\"in.gif\"\r\nContent-Transfer-Encoding: base64\r\n"
        "\r\nR0lGODlh\r\n--in--\r\n"
        "--=_outer \t\r\nContent-Type: application/octet-stream; name=\"u.bin\"\r\nContent-Transfer-Encoding: "
        "x-uuencode\r\n\r\nbegin 644 u.bin\r\n#8V%T\r\n`\r\nend\r\n"
        "--=_outer\r\nContent-Type: text/plain; name=\"q.txt\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "a=3Db=\r\nc\r\n--=_outer--\r\nepilogue\r\n";
    auto observe = [](const std::string &bytes) {
        Message message(plugin(), InputStream::fromBytes(bytes), OPEN_MIME_TREE);
        if (!message.ok()) return std::string("open failed");
        std::string seen = listing(message);
        for (int32_t item = 1; item < message.itemCount(); ++item) {
            OutputStream output;
            seen += std::to_string(message.extract(item, output)) + " " + output.bytes() + "\n";
        }
        return seen + message.renderText(65536, OPT_NO_HEADERS).tokens;
    };
    const std::string expected = observe(shapes);
    EXPECT_NE(expected.find("1 message inner.mail <0 [2] 161\n2 attachment in.gif"), std::string::npos) << expected;
    for (size_t pad = 0; pad <= 4200; ++pad) {
        const std::string padded = "X-Pad: " + std::string(pad, 'p') + "\r\n" + shapes;
        std::string seen = observe(padded);
        // The message's size grows with the pad.
        const std::string size = " " + std::to_string(padded.size()) + "\n";
        seen.replace(seen.find(size), size.size(), " " + std::to_string(shapes.size()) + "\n");
        ASSERT_EQ(seen, expected) << "pad " << pad;
    }
}

// An inner multipart with the boundary of an enclosing one: in its
// preamble (and right after a separator) a line is tested against the
// enclosing boundaries first, as feedparser tests it, so the inner one
// never sees its first delimiter and is a text leaf of its preamble.
TEST(TreeItems, TheEnclosingBoundaryComesFirstBetweenParts) {
    const std::string preamble =
        "Subject: same\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nBody.\n"
        "--b\nContent-Type: multipart/mixed; boundary=b\n\npreamble\n"
        "--b\nContent-Type: image/png; name=a.png\n\nPNG\n--b--\n";
    // The leaf is inline text after the body: body text too.
    EXPECT_EQ(listTree(preamble),
              "0 message same.mail <-1 [1] " + std::to_string(preamble.size()) + "\n1 attachment a.png <0 3\n");
    const std::string deeper =
        "Subject: same\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nBody.\n"
        "--b\nContent-Type: multipart/mixed; boundary=c\n\n--c\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: image/gif; name=in.gif\n\nGIF\n--b--\n--c--\n--b--\n";
    EXPECT_EQ(listTree(deeper), "0 message same.mail <-1 [1,2] " + std::to_string(deeper.size()) +
                                    "\n1 attachment part-2.1.txt <0 0\n2 attachment in.gif <0 3\n");
}
