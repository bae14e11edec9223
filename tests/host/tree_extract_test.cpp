// tree_extract_test.cpp - extraction in the tree view through the table:
// every item decoded by its own transfer encoding to the bytes Python's
// email package decodes (CRs of text attachments kept), x-uuencode with
// Python's fallback to the part as it stands, an attached message as its
// bytes that open again as a message, and the same bytes whatever the
// reads deliver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "support/fixture_files.h"
#include "support/items_support.h"
#include "support/loaded_plugin.h"

using namespace emlhost;

namespace {

const Plugin &plugin() { return emltest::loadedPlugin(); }

std::string fixture(const std::string &name) { return emltest::fixtureBytes("tree/" + name); }

std::string extracted(const std::string &bytes, int32_t item, int32_t shortRead = 0) {
    auto input = InputStream::fromBytes(bytes);
    if (shortRead) {
        input->faults().shortRead = shortRead;
        input->applyFaults();
    }
    Message message(plugin(), std::move(input), OPEN_MIME_TREE);
    EXPECT_TRUE(message.ok());
    if (!message.ok()) return {};
    OutputStream output;
    EXPECT_EQ(message.extract(item, output), STATUS_OK) << item;
    EXPECT_EQ(output.byteCount(), static_cast<int32_t>(output.bytes().size()));
    return output.bytes();
}

struct ExtractCase {
    const char *fixture;
    int32_t item;
    std::string bytes;  // get_payload(decode=True)
};

const std::vector<ExtractCase> &cases() {
    static const std::vector<ExtractCase> all = {
        {"signed.eml", 1, std::string("\x00\x01\x02\x03\x04\x05", 6)},
        {"signed.eml", 2, "-----BEGIN PGP SIGNATURE-----\niQEzBAEBCAAdFiEE\n-----END PGP SIGNATURE-----"},
        {"after_keywords.eml", 1, "Hello world"},
        {"uuencode.eml", 1, "cat"},
        {"single_attachment.eml", 1, "%PDF-1.4"},
        {"related.eml", 1, "\x89PNG\r\n"},
        {"names_2231.eml", 3, "koi"},
        {"digest.eml", 3, "%PDF"},
    };
    return all;
}

}  // namespace

TEST(TreeExtract, EachItemDecodedByItsOwnEncoding) {
    for (const ExtractCase &c : cases()) {
        EXPECT_EQ(extracted(fixture(c.fixture), c.item), c.bytes) << c.fixture << " item " << c.item;
        for (int32_t shortRead : {1, 3, 7, 4095}) {
            EXPECT_EQ(extracted(fixture(c.fixture), c.item, shortRead), c.bytes)
                << c.fixture << " item " << c.item << " reads of " << shortRead;
        }
    }
}

// A text attachment keeps its CRs, decoded or raw, at any length.
TEST(TreeExtract, TextAttachmentsKeepEveryByte) {
    const std::string text = itemstest::byteRamp(20000) + "one\r\ntwo\r\r\nthree\r";
    const std::string qpText = "a=0D=0Ab\r\n=0D";
    const std::string raw = "line one\r\nline two\r\n";
    const std::string bytes =
        "Subject: text files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nBody.\r\n"
        "--b\r\nContent-Type: text/plain; name=a.txt\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        itemstest::base64Encode(text) +
        "\r\n--b\r\nContent-Type: text/plain; name=b.txt\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
        qpText + "\r\n--b\r\nContent-Type: text/plain; name=c.txt\r\n\r\n" + raw + "\r\n--b--\r\n";
    EXPECT_TRUE(extracted(bytes, 1) == text);
    EXPECT_EQ(extracted(bytes, 2), "a\r\nb\r\n\r");
    EXPECT_EQ(extracted(bytes, 3), raw);
}

// Python hands over a part whose uuencoding it cannot read as it stands.
TEST(TreeExtract, BrokenUuencodeIsThePartAsItStands) {
    std::string bytes = fixture("uuencode.eml");
    const std::string good = "#8V%T\n";
    const size_t at = bytes.find(good);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, good.size(), "#8V%T\n\n");  // an empty line before "end"
    EXPECT_EQ(extracted(bytes, 1), "begin 644 cat.txt\n#8V%T\n\n`\nend");
}

// An attached message extracts as its bytes, and opens again as a message.
TEST(TreeExtract, AnAttachedMessageOpensAgain) {
    const std::string bytes = fixture("top_rfc822.eml");
    const std::string inner = extracted(bytes, 1);
    EXPECT_EQ(inner, bytes.substr(bytes.find("From: b@example.org")));
    Message again(plugin(), InputStream::fromBytes(inner), OPEN_MIME_TREE);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.itemCount(), 2);
    Request request;
    EXPECT_EQ(again.itemInfo(0, request).name, "the orig.mail");
    EXPECT_EQ(again.itemInfo(1, request).name, "orig.png");
    // A digest entry is the same: a message of its own.
    const std::string entry = extracted(fixture("digest.eml"), 2);
    EXPECT_EQ(entry.rfind("Subject: second entry\n", 0), 0u);
    EXPECT_EQ(entry.substr(entry.size() - 6), "--in--");
}

TEST(TreeExtract, OutOfRangeItemsAndEmptyParts) {
    Message message(plugin(), InputStream::fromBytes(fixture("signed.eml")), OPEN_MIME_TREE);
    ASSERT_TRUE(message.ok());
    OutputStream output;
    EXPECT_EQ(message.extract(3, output), STATUS_FAILED);
    EXPECT_EQ(plugin().extractSubfile()(message.context(), 2, output.raw()), STATUS_FAILED);
    EXPECT_EQ(plugin().extractSubfile()(message.context(), -1, output.raw()), STATUS_FAILED);
    EXPECT_EQ(output.opens(), 0);
    // An empty part leaves the output untouched, as in the flat view.
    Message empty(plugin(),
                  InputStream::fromBytes("Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                                         "Content-Type: image/png\n\n--b--\n"),
                  OPEN_MIME_TREE);
    ASSERT_TRUE(empty.ok());
    OutputStream nothing;
    EXPECT_EQ(empty.extract(1, nothing), STATUS_OK);
    EXPECT_EQ(nothing.opens(), 0);
}
