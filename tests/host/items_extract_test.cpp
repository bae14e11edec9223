// items_extract_test.cpp - attachment extraction through the tables: base64,
// quoted-printable and raw attachments against independently encoded
// bytes, the decoders' rules for malformed input, the CR rule of text
// attachments, the write sizes, and every failure of the output and input
// streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "support/loaded_plugin.h"
#include "support/items_support.h"

using namespace emlhost;
using itemstest::Part;

namespace {

const Plugin &plugin() { return emltest::loadedPlugin(); }

// A message whose only attachment (item 1, index 0) has the given type,
// transfer encoding (none when empty) and content.
std::string withAttachment(const std::string &type, const std::string &encoding, const std::string &content,
                           std::string_view eol = "\r\n", const std::string &body = "Body.") {
    std::vector<std::string> headers = {"Content-Type: " + type + "; name=\"file\""};
    if (!encoding.empty()) headers.push_back("Content-Transfer-Encoding: " + encoding);
    headers.push_back("Content-Disposition: attachment; filename=\"file\"");
    // The text part comes first and serves as the message body, which leaves the second part as
    // the single attachment that extract() expects.
    return itemstest::multipartMessage({"Subject: extraction"},
                                       {Part{{"Content-Type: text/plain"}, body}, Part{headers, content}}, eol);
}

// What one extraction left behind, copied out of the output stream so that it outlives the stream
// and the message.
struct Extracted {
    int32_t status;
    std::string bytes;
    std::vector<int32_t> writes;
    int32_t byteCount;
};

// Opens the message, extracts item 1 and reports the outcome. The content must not be empty: an
// empty attachment leaves the output unopened, and the check for one close would fail. Content
// that is present but decodes to nothing is fine, as the output is still opened and closed for it.
Extracted extract(const std::string &message, int32_t shortRead = 0) {
    auto input = InputStream::fromBytes(message);
    Message opened(plugin(), std::move(input), 0);
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return {-1, {}, {}, 0};
    EXPECT_EQ(opened.subfileCount(), 1);
    // The short reads are switched on after the message has been opened, so they fall on the
    // extraction and not on the reading of the headers. Zero leaves the reads at full length.
    if (shortRead) {
        opened.input().faults().shortRead = shortRead;
        opened.input().applyFaults();
    }
    OutputStream output;
    output.raw()->byteCount = -7;
    const int32_t status = opened.extract(1, output);
    EXPECT_EQ(output.closes(), 1);
    return {status, output.bytes(), output.writeSizes(), output.byteCount()};
}

// At 10000 bytes the content spans two full writes of 4096 and a rest of 1808, so decoding has to
// carry on across write boundaries.
const std::string kBinary = itemstest::byteRamp(10000);

// The expected bytes are given separately from the content, since text attachments do not always
// decode to exactly what was encoded; eol is the line end of the surrounding message.
struct ContentCase {
    const char *what;
    std::string type;
    std::string encoding;
    std::string content;
    std::string expected;
    std::string_view eol = "\r\n";
};

// The rows also fix how loosely names are matched: "BASE64" and "TEXT/html" work like their
// lower-case forms. In base64 text a whole run of CRs before a LF goes, so "two" CR CR LF becomes
// "two" LF. Content without a decoding stays as it is: "plain=41 text" keeps its "=41", and "QUJD"
// under "binary" does not turn into "ABC".
std::vector<ContentCase> contentCases() {
    return {
        {"base64, CR LF lines", "application/octet-stream", "base64", itemstest::base64Encode(kBinary), kBinary},
        {"base64, LF lines", "image/png", "base64", itemstest::base64Encode(kBinary, 76, "\n"), kBinary, "\n"},
        {"base64, one line longer than a block", "application/pdf", "BASE64",
         itemstest::base64Encode(kBinary, 1 << 20), kBinary},
        {"base64, lines of odd length", "application/octet-stream", "base64",
         itemstest::base64Encode(kBinary, 61), kBinary},
        {"quoted-printable", "application/octet-stream", "quoted-printable",
         itemstest::quotedPrintableEncode(kBinary), kBinary},
        {"quoted-printable, LF lines", "application/octet-stream", "quoted-printable",
         itemstest::quotedPrintableEncode(kBinary, "\n"), kBinary, "\n"},
        {"7bit", "application/x-text", "7bit", "line one\r\nline two\r\n\r\nlast", "line one\r\nline two\r\n\r\nlast"},
        {"8bit", "application/x-text", "8bit", "caf\xe9\r\nna\xefve", "caf\xe9\r\nna\xefve"},
        {"no transfer encoding", "application/x-text", "", "plain=41 text", "plain=41 text"},
        {"binary counts as none", "application/x-text", "binary", "QUJD", "QUJD"},
        // Text attachments lose the CR of their decoded line ends; other
        // types and other encodings keep every byte.
        {"base64 text/plain drops CR", "text/plain", "base64", itemstest::base64Encode("one\r\ntwo\r\r\n"),
         "one\ntwo\n"},
        {"base64 TEXT/html drops CR", "TEXT/html", "base64", itemstest::base64Encode("<p>\r\n"), "<p>\n"},
        {"base64 octet-stream keeps CR", "application/octet-stream", "base64",
         itemstest::base64Encode("one\r\ntwo\r\r\n"), "one\r\ntwo\r\r\n"},
        {"quoted-printable text keeps CR", "text/plain", "quoted-printable", "one=0D\r\ntwo", "one\r\r\ntwo"},
        {"7bit text keeps CR", "text/plain", "7bit", "one\r\ntwo", "one\r\ntwo"},
    };
}

}  // namespace

TEST(ItemExtraction, DecodesToTheBytesEncoded) {
    for (const ContentCase &c : contentCases()) {
        SCOPED_TRACE(c.what);
        Extracted out = extract(withAttachment(c.type, c.encoding, c.content, c.eol));
        EXPECT_EQ(out.status, STATUS_OK);
        // Comparing inside EXPECT_TRUE keeps up to 10000 binary bytes out of a failure report,
        // which shows the two sizes instead.
        EXPECT_TRUE(out.bytes == c.expected) << out.bytes.size() << " bytes, expected " << c.expected.size();
        EXPECT_EQ(out.byteCount, static_cast<int32_t>(out.bytes.size()));
        for (int32_t size : out.writes) EXPECT_TRUE(size >= 1 && size <= 4096) << size;
        // The same with the input arriving in short reads: block ends fall
        // everywhere, decoding does not change.
        for (int32_t shortRead : {1000, 77, 1}) {
            // Base64 of 10000 bytes is 13336 characters plus line ends, so the base64 rows stay
            // below the limit and do run byte by byte; longer content is left to the reads of 1000
            // and 77.
            if (shortRead == 1 && c.content.size() > 20000) continue;
            Extracted again = extract(withAttachment(c.type, c.encoding, c.content, c.eol), shortRead);
            EXPECT_EQ(again.status, STATUS_OK);
            EXPECT_TRUE(again.bytes == c.expected) << "short reads of " << shortRead;
        }
    }
}

// A part header ends at its empty line, not once its three keywords were
// read: the lines after them (and the folded rest of the last of them) are
// header, so the content starts after the empty line.
TEST(ItemExtraction, HeaderLinesAfterTheThreeKeywords) {
    const std::string payload = kBinary.substr(0, 3000);
    const struct {
        const char *what;
        std::vector<std::string> headers;  // "|" stands for a line end inside a folded field
        const char *name;
    } cases[] = {
        {"X-Attachment-Id after them",
         {"Content-Type: application/octet-stream; name=\"a.bin\"",
          "Content-Disposition: attachment; filename=\"a.bin\"", "Content-Transfer-Encoding: base64",
          "X-Attachment-Id: f_kx1sq0a20"},
         "a.bin"},
        {"Content-ID and Content-Description after them",
         {"Content-Type: image/png; name=\"b.png\"", "Content-Transfer-Encoding: base64",
          "Content-Disposition: attachment; filename=\"b.png\"", "Content-ID: <b.png@01D2>",
          "Content-Description: b.png"},
         "b.png"},
        {"a folded Content-Disposition as the third keyword",
         {"Content-Type: application/pdf; name=\"c.pdf\"", "Content-Transfer-Encoding: base64",
          "Content-Disposition: inline;|\tfilename=\"c.pdf\""},
         "c.pdf"},
    };
    for (const auto &c : cases) {
        for (std::string_view eol : {"\r\n", "\n"}) {
            SCOPED_TRACE(std::string(c.what) + (eol.size() == 2 ? " (CR LF)" : " (LF)"));
            std::vector<std::string> headers;
            // The line is taken by value because the folding marks are replaced in it, once for
            // each line end, while the table keeps its marks.
            for (std::string line : c.headers) {
                // With CR LF, "inline;|" and the tab after it become "inline;", CR LF and the tab,
                // and a line that starts with a tab continues the field before it. The search
                // restarts from the front each time and ends because a line end holds no "|". A
                // header that needs a real "|" cannot be written in this table.
                for (size_t at; (at = line.find('|')) != std::string::npos;) line.replace(at, 1, eol);
                headers.push_back(line);
            }
            const std::string bytes = itemstest::multipartMessage(
                {"Subject: after the keywords"},
                {Part{{"Content-Type: text/plain"}, "Body."}, Part{headers, itemstest::base64Encode(payload, 76, eol)}},
                eol);
            Message message(plugin(), InputStream::fromBytes(bytes), 0);
            ASSERT_TRUE(message.ok());
            Request request;
            // In the folded case the name stands in the continuation line as well as in
            // Content-Type.
            EXPECT_EQ(message.itemInfo(1, request).name, c.name);
            OutputStream output;
            EXPECT_EQ(message.extract(1, output), STATUS_OK);
            // Were the content taken to start right after the third keyword, the remaining header
            // text would go through the base64 decoder too, since most of its letters are valid
            // digits, and would put stray bytes ahead of the payload.
            EXPECT_TRUE(output.bytes() == payload) << output.bytes().size() << " bytes";
        }
    }
}

// A message with line ends eol whose attachment's content, and the line
// end before the closing delimiter, stand as written: a part whose own
// lines end otherwise than the message's.
std::string withContentAsWritten(std::string_view eol, const std::string &encoding, const std::string &content) {
    const std::string e(eol);
    // Nothing is inserted between content and "--b--", so content has to bring its own final line
    // end. Without one the delimiter would not stand at the start of a line.
    return "Subject: line ends" + e + "MIME-Version: 1.0" + e + "Content-Type: multipart/mixed; boundary=\"b\"" + e +
           e + "--b" + e + "Content-Type: text/plain" + e + e + "Body." + e + "--b" + e +
           "Content-Type: application/octet-stream; name=\"file\"" + e + "Content-Transfer-Encoding: " + encoding + e +
           e + content + "--b--" + e;
}

// The part ends before the line end that precedes its delimiter, the one
// written there (LF, CR LF or CR), not one as long as the message's.
TEST(ItemExtraction, TheLineEndBeforeTheDelimiterIsTheOneWritten) {
    // 768 bytes make 256 whole groups, 1024 characters without padding, so a cut at the wrong
    // place shows. Taking two bytes off before the delimiter where a single LF was written would
    // remove the last character as well; the unfinished group is dropped and 765 bytes remain.
    const std::string payload = itemstest::byteRamp(768);
    const struct {
        const char *what;
        std::string_view eol;
        const char *encoding;
        std::string content;
        std::string expected;
    } cases[] = {
        {"CR LF message, base64 in LF lines", "\r\n", "base64", itemstest::base64Encode(payload, 76, "\n") + "\n",
         payload},
        {"LF message, base64 in CR LF lines", "\n", "base64", itemstest::base64Encode(payload) + "\r\n", payload},
        {"CR LF message, 7bit in LF lines", "\r\n", "7bit", "one\ntwo\n", "one\ntwo"},
        {"LF message, 7bit in CR LF lines", "\n", "7bit", "one\r\ntwo\r\n", "one\r\ntwo"},
        {"CR LF message, a CR before the delimiter", "\r\n", "7bit", "one\r\ntwo\r", "one\r\ntwo"},
        {"LF message, a CR before the delimiter", "\n", "7bit", "one\ntwo\r", "one\ntwo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The short reads move the ends of the input blocks, so that the final line end and the
        // delimiter can fall into different reads.
        for (int32_t shortRead : {0, 1000, 77}) {
            Extracted out = extract(withContentAsWritten(c.eol, c.encoding, c.content), shortRead);
            EXPECT_EQ(out.status, STATUS_OK);
            EXPECT_TRUE(out.bytes == c.expected) << out.bytes.size() << " bytes, expected " << c.expected.size();
        }
    }
}

// Malformed content is not an error: each row expects STATUS_OK and whatever could be decoded. In
// base64 a group counts once it has four places filled, padding included. "QU=A" gives "A",
// because the "=" in third place leaves one byte and the fourth character merely completes the
// group, while "QQ=" gives nothing. After a padded group the rest is ignored. A hyphen ends the
// data where a group would start, but inside a group it is skipped like other stray bytes.
TEST(ItemExtraction, MalformedEncodings) {
    // For quoted-printable the expected bytes match a rule in which an invalid or absent digit
    // counts as 0x3F, is combined by OR and the result cut to one byte. "=G1" is 0x3F0 | 1, cut to
    // 0xF1; "=4G" is 0x40 | 0x3F, which is 0x7F; "=GG" and a lone "=" at the end both give 0xFF.
    // After "=" a CR is dropped even when no LF follows, and the byte behind it is read normally,
    // so it may begin an escape.
    const struct {
        const char *what;
        const char *encoding;
        std::string content;
        std::string expected;
        std::string_view eol = "\r\n";
        std::string body = "Body.";
    } cases[] = {
        {"base64 padding", "base64", "QQ==", "A"},
        {"base64 incomplete last group", "base64", "QUJDRA", "ABC"},
        {"base64 after the padding", "base64", "QQ==QUJD\r\nQUJD", "A"},
        {"base64 hyphen at a group start ends it", "base64", "QUJD\r\n--inner--\r\nQUJD", "ABC"},
        {"base64 hyphen inside a group is passed over", "base64", "QU-JD", "ABC"},
        {"base64 stray bytes between groups", "base64", "QUJD!!*!RUZH", "ABCEFG"},
        {"base64 blanks inside a group", "base64", "Q U J\tD", "ABC"},
        {"base64 padding in the third place", "base64", "QU=A", "A"},
        {"base64 padding in the second place", "base64", "Q===QUJD", ""},
        {"base64 padding in the first place", "base64", "=QUJDQUJD", ""},
        {"base64 padding in the fourth place", "base64", "QUI=", "AB"},
        {"base64 padding with the group unfinished", "base64", "QQ=", ""},
        {"quoted-printable escape", "quoted-printable", "=41=62c", "Abc"},
        {"quoted-printable lower-case escape", "quoted-printable", "=4a=4A", "JJ"},
        {"quoted-printable soft break CR LF", "quoted-printable", "ab=\r\ncd", "abcd"},
        {"quoted-printable soft break LF", "quoted-printable", "ab=\ncd", "abcd", "\n"},
        {"quoted-printable CR and a letter", "quoted-printable", "ab=\rcd", "abcd"},
        {"quoted-printable CR and an escape", "quoted-printable", "ab=\r=41", "abA"},
        // The part ends in "=" CR, then the CR LF that belongs to the delimiter.
        {"quoted-printable CR ending the part", "quoted-printable", "ab=\r", "ab\r"},
        {"quoted-printable invalid first digit", "quoted-printable", "=G1", "\xf1"},
        {"quoted-printable invalid second digit", "quoted-printable", "=4G", "\x7f"},
        {"quoted-printable no digits", "quoted-printable", "=GG", "\xff"},
        {"quoted-printable = ending the part", "quoted-printable", "abc=", "abc\xff"},
        {"quoted-printable one digit ending the part", "quoted-printable", "abc=4", "abc\x7f"},
        {"quoted-printable escaped CR stays", "quoted-printable", "a=0Db", "a\rb"},
        {"quoted-printable underscores and 8-bit bytes stay", "quoted-printable", "a_b\xe9", "a_b\xe9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The type is not text, so no CR is removed after decoding and the CRs in the expected
        // bytes come from the transfer decoding alone.
        Extracted out = extract(withAttachment("application/octet-stream", c.encoding, c.content, c.eol, c.body));
        EXPECT_EQ(out.status, STATUS_OK);
        EXPECT_EQ(out.bytes, c.expected);
        EXPECT_EQ(out.byteCount, static_cast<int32_t>(c.expected.size()));
    }
}

// The limit applies to decoded bytes: 4096 of them take 5464 base64 characters and still leave in
// one write. A size that is an exact multiple must not be followed by an empty write, and one byte
// more makes a write of its own.
TEST(ItemExtraction, WritesChunksOfAtMost4096Bytes) {
    // Each line is 98 letters and CR LF, 100 bytes, so a hundred lines reach 10000 exactly. The
    // letter changes with the position (a, then w at 100), which makes neighbouring lines differ.
    std::string raw;
    while (raw.size() < 10000) raw += std::string(98, static_cast<char>('a' + raw.size() % 26)) + "\r\n";
    raw.resize(10000);
    const struct {
        const char *what;
        const char *encoding;
        std::string content;
        // The exact sequence of write sizes; their sum is the size of the decoded content.
        std::vector<int32_t> writes;
    } cases[] = {
        {"10000 raw bytes", "7bit", raw, {4096, 4096, 1808}},
        {"4096 decoded bytes", "base64", itemstest::base64Encode(kBinary.substr(0, 4096)), {4096}},
        {"8192 decoded bytes", "base64", itemstest::base64Encode(kBinary.substr(0, 8192)), {4096, 4096}},
        {"4097 decoded bytes", "quoted-printable", itemstest::quotedPrintableEncode(kBinary.substr(0, 4097)),
         {4096, 1}},
        {"4095 decoded bytes", "quoted-printable", itemstest::quotedPrintableEncode(kBinary.substr(0, 4095)),
         {4095}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Extracted out = extract(withAttachment("application/octet-stream", c.encoding, c.content));
        EXPECT_EQ(out.status, STATUS_OK);
        EXPECT_EQ(out.writes, c.writes);
    }
}

TEST(ItemExtraction, ItemNumbersEmptyPartsAndOutOfRange) {
    const Plugin &p = plugin();
    const std::string bytes = itemstest::multipartMessage(
        {"Subject: two"},
        {Part{{"Content-Type: text/plain"}, "Body."},
         Part{{"Content-Type: application/octet-stream", "Content-Disposition: attachment; filename=\"empty\""}, ""},
         Part{{"Content-Type: application/octet-stream", "Content-Disposition: attachment; filename=\"x\""}, "x"}});
    // The same bytes are opened under both numberings. Without the root item the message is 0, the
    // empty part 1 and "x" 2; with it each of these moves up by one and 0 is the root folder.
    for (uint32_t flags : {0u, OPEN_ROOT_ITEM}) {
        SCOPED_TRACE(flags);
        Message message(p, InputStream::fromBytes(bytes), flags);
        ASSERT_TRUE(message.ok());
        ASSERT_EQ(message.subfileCount(), 2);
        const int32_t first = flags ? 2 : 1;  // Ex item of attachment 0
        // Two kinds of refusal are told apart: a negative number and the message itself are bad
        // arguments, while first + 2, one past the last attachment, is a plain failure. The empty
        // attachment succeeds without touching the output.
        const struct {
            int32_t item;
            int32_t status;
            bool opened;
        } cases[] = {
            {-1, STATUS_BAD_ARGUMENT, false},
            {first - 1, STATUS_BAD_ARGUMENT, false},  // the message
            {first, STATUS_OK, false},                                              // empty: untouched
            {first + 1, STATUS_OK, true},
            {first + 2, STATUS_FAILED, false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.item);
            OutputStream output;
            output.raw()->byteCount = -7;
            EXPECT_EQ(message.extract(c.item, output), c.status);
            EXPECT_EQ(output.opens(), c.opened ? 1 : 0);
            // The content "x" is one byte, hence 1; in the other rows the preset -7 must survive,
            // the successful empty one included.
            EXPECT_EQ(output.byteCount(), c.opened ? 1 : -7);
        }
        if (flags) {
            OutputStream output;
            // Unlike the message, the root folder is accepted, and like an empty attachment it
            // produces no output.
            EXPECT_EQ(message.extract(0, output), STATUS_OK);  // the root folder
            EXPECT_EQ(output.opens(), 0);
        }
        OutputStream output;
        // This entry takes the index of an attachment, counted from 0 whatever the flags, so 2 is
        // already one past the end.
        EXPECT_EQ(p.extractSubfile()(message.context(), 2, output.raw()), STATUS_FAILED);
        EXPECT_EQ(p.extractSubfile()(message.context(), -1, output.raw()), STATUS_FAILED);
        // Index 1, and item first + 1 below, are both the attachment "x", which is valid and not
        // empty. The null output is thus the reason for the refusal, and the two entries report it
        // with different codes.
        EXPECT_EQ(p.extractSubfile()(message.context(), 1, nullptr), STATUS_FAILED);
        EXPECT_EQ(p.extractItem()(message.context(), first + 1, nullptr, nullptr, nullptr, 0), STATUS_BAD_ARGUMENT);
        EXPECT_EQ(output.opens(), 0);
    }
}

TEST(ItemExtraction, OutputStreamFailures) {
    const Plugin &p = plugin();
    const std::string content = itemstest::base64Encode(kBinary);
    const struct {
        const char *what;
        // A plain function pointer suffices because the lambdas capture nothing; each one sets its
        // fault on a fresh output stream.
        void (*fault)(StreamFaults &);
        int32_t status;
        // The expected number of closes goes with written: a row that expects no bytes expects no
        // close either, and the last two rows expect both.
        long closes;
        // A failing close comes after the data, so that row keeps the full bytes and the byte
        // count although the status is a failure. A missing close function, in contrast, is
        // refused before anything is written.
        bool written;
    } cases[] = {
        {"no open", [](StreamFaults &f) { f.noOpen = true; }, STATUS_FAILED, 0, false},
        {"open fails", [](StreamFaults &f) { f.failOpen = true; }, STATUS_FAILED, 0, false},
        {"no seek", [](StreamFaults &f) { f.noSeek = true; }, STATUS_FAILED, 0, false},
        {"seek fails", [](StreamFaults &f) { f.failSeekNth = 1; }, STATUS_FAILED, 0, false},
        {"no write", [](StreamFaults &f) { f.noWrite = true; }, STATUS_FAILED, 0, false},
        {"no close", [](StreamFaults &f) { f.noClose = true; }, STATUS_FAILED, 0, false},
        {"close fails", [](StreamFaults &f) { f.failClose = true; }, STATUS_FAILED, 1, true},
        {"all well", [](StreamFaults &) {}, STATUS_OK, 1, true},
    };
    for (const char *encoding : {"base64", "7bit"}) {
        // One open message serves every fault, so a failed extraction must leave it fit for the
        // next.
        Message message(p, InputStream::fromBytes(withAttachment("application/octet-stream", encoding, content)), 0);
        ASSERT_TRUE(message.ok());
        // Under "7bit" the base64 text is not decoded and has to come out character for character.
        const std::string expected = std::string(encoding) == "base64" ? kBinary : content;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(encoding) + ": " + c.what);
            OutputStream output;
            c.fault(output.faults());
            // The faults are set first and then applied to the stream, before the extraction gets
            // to see it.
            output.applyFaults();
            output.raw()->byteCount = -7;
            EXPECT_EQ(message.extract(1, output), c.status);
            EXPECT_EQ(output.closes(), c.closes);
            EXPECT_EQ(output.bytes(), c.written ? expected : std::string());
            EXPECT_EQ(output.byteCount(), c.written ? static_cast<int32_t>(expected.size()) : -7);
        }
    }
}

TEST(ItemExtraction, InputStreamFailures) {
    const Plugin &p = plugin();
    for (const char *encoding : {"base64", "quoted-printable", "7bit"}) {
        // The 7bit attachment carries base64 text, but as a raw part it is copied, so its expected
        // bytes are content and not kBinary.
        const bool raw = std::string(encoding) == "7bit";
        const std::string content = std::string(encoding) == "quoted-printable"
                                        ? itemstest::quotedPrintableEncode(kBinary)
                                        : itemstest::base64Encode(kBinary);
        Message message(p, InputStream::fromBytes(withAttachment("application/octet-stream", encoding, content)), 0);
        ASSERT_TRUE(message.ok());
        InputStream &input = message.input();
        {
            SCOPED_TRACE(std::string(encoding) + ": seek to the part fails");
            // The seek count runs on from the opening of the message, so the current count plus
            // one names the first seek of this extraction. If opening took five seeks, the sixth
            // fails.
            input.faults().failSeekNth = input.seeks() + 1;
            OutputStream output;
            output.raw()->byteCount = -7;
            EXPECT_EQ(message.extract(1, output), STATUS_FAILED);
            // The output is already open when the input seek fails, so it has to be closed again,
            // though nothing was written and the byte count stays as preset.
            EXPECT_EQ(output.closes(), 1);
            EXPECT_TRUE(output.bytes().empty());
            EXPECT_EQ(output.byteCount(), -7);
        }
        {
            // A raw part that reads as empty is no failure; a decoded one is.
            SCOPED_TRACE(std::string(encoding) + ": first read fails");
            // Reads are counted in the same running way, so this hits the first block of the part
            // after a seek that succeeds.
            input.faults().failReadNth = input.reads() + 1;
            OutputStream output;
            output.raw()->byteCount = -7;
            EXPECT_EQ(message.extract(1, output), raw ? STATUS_OK : STATUS_FAILED);
            EXPECT_EQ(output.closes(), 1);
            EXPECT_TRUE(output.bytes().empty());
            // A raw part ends as a normal extraction of zero bytes and gets its count set to 0; a
            // decoded one fails and leaves the count alone.
            EXPECT_EQ(output.byteCount(), raw ? 0 : -7);
        }
        {
            SCOPED_TRACE(std::string(encoding) + ": the stream ends early");
            // The first read delivers data and those from the second on fail. This is taken as the
            // end of the part, so the status is OK and the smaller byte count is what shows the
            // loss. The content has to be longer than one read for this to happen.
            input.faults().failReadFrom = input.reads() + 2;
            OutputStream output;
            EXPECT_EQ(message.extract(1, output), STATUS_OK);
            EXPECT_LT(output.bytes().size(), (raw ? content : kBinary).size());
            EXPECT_EQ(output.byteCount(), static_cast<int32_t>(output.bytes().size()));
            // This fault covers every later read, unlike the two numbered ones above, which the
            // running counts have already passed, so it has to be cleared before the closing
            // extraction.
            input.faults().failReadFrom = 0;
        }
        // Every failure was a pass of its own: the next extraction is whole.
        OutputStream output;
        EXPECT_EQ(message.extract(1, output), STATUS_OK);
        EXPECT_TRUE(output.bytes() == (raw ? content : kBinary));
    }
}
