// The part header parser as a table of header blocks, each run with CR LF
// and with LF line ends: content type, boundary delimiter, charset,
// transfer encoding, attachment name and the position after the block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "internal/structure_support.h"
#include "structure/structure.h"

namespace {

using structtest::crlf;
namespace host = structtest::host;

// Nonzero so that stream offsets and buffer indexes can't be confused: with content at index 49, a
// PartEntry must start at 1049, while the position handed back still counts from the buffer.
constexpr int32_t kOffset = 1000;  // stream offset given to the block
constexpr const char *kPrevious = "text/previous";

// A zeroed context whose block holds text, as after readBlock.
struct HeaderBlock {
    // Declared before context because context->host points into it. Members are destroyed in
    // reverse order, so the services outlive the context, and both still exist while the
    // destructor body frees the part table.
    host::Services services;
    std::unique_ptr<ReaderContext> context = std::make_unique<ReaderContext>();

    // For LF the second eol byte is 0 and the length 1. The text has to use the line ends that
    // crlfEol names, since nothing here converts it.
    HeaderBlock(const std::string &text, bool crlfEol) {
        context->host = services.raw();
        context->charsetId = eml::kDefaultCharset;
        std::strcpy(context->contentType, kPrevious);
        context->eol[0] = crlfEol ? '\r' : '\n';
        context->eol[1] = crlfEol ? '\n' : 0;
        context->eolLength = crlfEol ? 2 : 1;
        context->bufferOffset = kOffset;
        load(text);
    }
    ~HeaderBlock() { services.raw()->memory.free(&services.raw()->memory, context->parts); }
    // Replaces only the block: charset, parts and delimiter of an earlier parse stay. The text and
    // its closing NUL must fit the buffer; bufferEnd points at that NUL, so it isn't counted as
    // content.
    void load(const std::string &text) {
        std::memcpy(context->buffer, text.data(), text.size());
        context->buffer[text.size()] = 0;
        context->bufferEnd = context->buffer + text.size();
    }
    void setDelimiter(const char *delimiter) {
        std::strcpy(context->delimiter, delimiter);
        context->delimiterLength = static_cast<int32_t>(std::strlen(delimiter));
    }
    // position is both input and output: it names where to start and, on a result of 1, where the
    // content begins. A result of 0 leaves it unmoved. With record 0 no PartEntry is appended, and
    // a nested multipart/alternative may replace the delimiter.
    int32_t parse(int32_t record, uint8_t **position) { return eml::parsePartHeader(context.get(), position, record); }
};

// The defaults describe a header that parses but yields nothing, so a row names just what differs.
// Designated initialisers have to follow the order of the fields, so moving a field means
// reordering rows.
struct HeaderCase {
    const char *label;
    std::string text;               // LF line ends; "BODY" marks the first content byte
    int32_t record = 1;
    const char *delimiterBefore = nullptr;
    int32_t result = 1;
    const char *contentType = kPrevious;
    const char *delimiter = "";     // expected delimiter ("" = none)
    int32_t encoding = eml::ENC_NONE;
    const char *charsetName = nullptr;  // null = no charset taken
    int32_t charsetId = eml::kDefaultCharset;
    const char *partName = nullptr;     // null = no PartEntry appended
    const char *restAt = "BODY";        // text at the returned position
};

std::vector<HeaderCase> headerCases() {
    std::vector<HeaderCase> cases;
    auto add = [&](HeaderCase c) { cases.push_back(std::move(c)); };
    // Boundaries.
    add({.label = "boundary on the continuation line",
         .text = "Content-Type: multipart/mixed;\n\tboundary=\"----=_NextPart_000_0000\"\n\nBODY",
         .contentType = "multipart/mixed", .delimiter = "------=_NextPart_000_0000"});
    add({.label = "keywords in other letter cases",
         .text = "content-type: Multipart/Mixed; BOUNDARY=abc\n\nBODY", .contentType = "multipart/mixed",
         .delimiter = "--abc"});
    // An unquoted boundary ends at a space or the line end, not at a semicolon, so the semicolon
    // is taken along and stored behind the two dashes and abc.
    add({.label = "bare boundary keeps its semicolon",
         .text = "Content-Type: multipart/mixed; boundary=abc; charset=us-ascii\n\nBODY",
         .contentType = "multipart/mixed", .delimiter = "--abc;"});
    add({.label = "bare boundary runs over tabs and quotes",
         .text = "Content-Type: multipart/alternative;boundary=a\tb\"c d\n\nBODY",
         .contentType = "multipart/alternative", .delimiter = "--a\tb\"c"});
    // The boundary has to come directly after the type. The parse fails, yet the content type is
    // already stored by then, so a failed call can leave the context changed.
    add({.label = "boundary not the first parameter",
         .text = "Content-Type: multipart/mixed; charset=us-ascii; boundary=\"b\"\n\nBODY", .result = 0,
         .contentType = "multipart/mixed"});
    add({.label = "folded type line whose next line is no parameter",
         .text = "Content-Type: multipart/mixed\nMIME-Version: 1.0\n\nBODY text", .result = 0,
         .contentType = "multipart/mixed"});
    add({.label = "multipart/related captures no boundary",
         .text = "Content-Type: multipart/related; boundary=\"rel\"\n\nBODY", .contentType = "multipart/related"});
    // Recording needs one delimiter for the whole message: if the inner one replaced --outer, the
    // parts after the alternative would no longer be found.
    add({.label = "nested alternative in recording mode keeps the outer delimiter",
         .text = "Content-Type: multipart/alternative; boundary=\"inner\"\n\nBODY", .delimiterBefore = "--outer",
         .contentType = "multipart/alternative", .delimiter = "--outer"});
    add({.label = "nested alternative without recording switches to its boundary",
         .text = "Content-Type: multipart/alternative; boundary=\"inner\"\n\nBODY", .record = 0,
         .delimiterBefore = "--outer", .contentType = "multipart/alternative", .delimiter = "--inner"});
    add({.label = "nested mixed without recording keeps the delimiter",
         .text = "Content-Type: multipart/mixed; boundary=\"inner\"\n\nBODY", .record = 0,
         .delimiterBefore = "--outer", .contentType = "multipart/mixed", .delimiter = "--outer"});
    // The 200 letters are cut to 125, and with the two dashes the stored delimiter is 127 long.
    // The null delimiter selects that length check in the test.
    add({.label = "boundary cut at 125 characters",
         .text = "Content-Type: multipart/mixed; boundary=\"" + std::string(200, 'q') + "\"\n\nBODY",
         .contentType = "multipart/mixed", .delimiter = nullptr});
    // Charsets.
    add({.label = "quoted charset", .text = "Content-Type: text/plain; charset=\"iso-8859-1\"\n\nBODY",
         .contentType = "text/plain", .charsetName = "iso-8859-1", .charsetId = 7});
    add({.label = "charset on the continuation line", .text = "Content-Type: text/plain;\n\tcharset=utf-8\n\nBODY",
         .contentType = "text/plain", .charsetName = "utf-8", .charsetId = 53});
    add({.label = "unknown charset stored as 0", .text = "Content-Type: text/html; charset=koi8-r; format=x\n\nBODY",
         .contentType = "text/html", .charsetName = "koi8-r", .charsetId = 0});
    // The search stops at the first lower-case c followed by h, here in chart.txt. That isn't
    // charset=, and the search does not go on to the real parameter, so the default stays.
    add({.label = "first c-h pair is not the charset",
         .text = "Content-Type: text/plain; name=\"chart.txt\"; charset=utf-8\n\nBODY", .contentType = "text/plain"});
    add({.label = "capital C is not searched", .text = "Content-Type: text/plain; Charset=utf-8\n\nBODY",
         .contentType = "text/plain"});
    add({.label = "next line that is no continuation is not searched",
         .text = "Content-Type: text/plain\nX-Note: charset=utf-8\n\nBODY", .contentType = "text/plain"});
    add({.label = "the empty line ends the charset search",
         .text = "Content-Type: text/plain\n\nBODYcharset=utf-8", .contentType = "text/plain"});
    // The type word is read from the type line itself, where nothing follows the colon, so the
    // stored type becomes empty instead of staying text/previous. The parameter search does reach
    // the folded line and finds the charset.
    add({.label = "type word folded onto the next line",
         .text = "Content-Type:\n\ttext/plain; charset=us-ascii\n\nBODY", .contentType = "",
         .charsetName = "us-ascii", .charsetId = 7});
    // Transfer encodings.
    add({.label = "BASE64", .text = "Content-Transfer-Encoding: BASE64\n\nBODY", .encoding = eml::ENC_BASE64});
    add({.label = "7bit", .text = "Content-Transfer-Encoding: 7bit\n\nBODY", .encoding = eml::ENC_7BIT});
    add({.label = "8bit", .text = "Content-Transfer-Encoding:8bit\n\nBODY", .encoding = eml::ENC_8BIT});
    add({.label = "quoted-printable", .text = "Content-Transfer-Encoding: Quoted-Printable\n\nBODY",
         .encoding = eml::ENC_QUOTED_PRINTABLE});
    add({.label = "binary", .text = "Content-Transfer-Encoding: binary\n\nBODY", .encoding = eml::ENC_NONE});
    add({.label = "7-bit", .text = "Content-Transfer-Encoding: 7-bit\n\nBODY", .encoding = eml::ENC_NONE});
    add({.label = "second encoding line passed over",
         .text = "Content-Transfer-Encoding: base64\nContent-Transfer-Encoding: 8bit\n\nBODY",
         .encoding = eml::ENC_BASE64});
    // Names.
    add({.label = "inline disposition gives no name",
         .text = "Content-Disposition: inline; filename=\"a.txt\"\n\nBODY"});
    add({.label = "attachment file name on the continuation line",
         .text = "Content-Disposition: attachment;\n\tfilename=\"a report.txt\"\n\nBODY", .partName = "a report.txt"});
    add({.label = "empty quoted file name still counts",
         .text = "Content-Disposition: attachment; filename=\"\"\n\nBODY", .partName = ""});
    // An unquoted name runs to the line end, blanks and semicolons included, unlike an unquoted
    // boundary, which ends at a space.
    add({.label = "bare application name keeps its semicolons",
         .text = "Content-Type: application/octet-stream; name=a b;c.bin\n\nBODY",
         .contentType = "application/octet-stream", .partName = "a b;c.bin"});
    add({.label = "application name on the continuation line",
         .text = "Content-Type: application/pdf;\n name=\"x.pdf\"\n\nBODY", .contentType = "application/pdf",
         .partName = "x.pdf"});
    // The name= parameter counts for application types and message/rfc822 but not for an image;
    // such a part needs an attachment disposition to be listed.
    add({.label = "image name= is not read", .text = "Content-Type: image/gif; name=\"a.gif\"\n\nBODY",
         .contentType = "image/gif"});
    // A file name from an attachment disposition overrides the name= taken before it. The next row
    // has the two lines swapped and the disposition's name wins again, so the order of the lines
    // doesn't matter.
    add({.label = "disposition after the type wins",
         .text = "Content-Type: application/pdf; name=\"a.pdf\"\nContent-Disposition: attachment; "
                 "filename=\"b.pdf\"\n\nBODY",
         .contentType = "application/pdf", .partName = "b.pdf"});
    add({.label = "type name= only while no name is taken",
         .text = "Content-Disposition: attachment; filename=\"d.pdf\"\nContent-Type: application/pdf; "
                 "name=\"c.pdf\"\n\nBODY",
         .contentType = "application/pdf", .partName = "d.pdf"});
    add({.label = "no type keeps the previous content type",
         .text = "Content-Disposition: attachment; filename=x.bin\n\nBODY", .partName = "x.bin"});
    // The 300 letters are cut to 259. The test recognises this row by the 259 in its label, so the
    // label can't be reworded freely.
    add({.label = "name cut at 259 characters",
         .text = "Content-Disposition: attachment; filename=\"" + std::string(300, 'n') + "\"\n\nBODY",
         .partName = nullptr, .restAt = "BODY"});
    add({.label = "no recording appends nothing",
         .text = "Content-Disposition: attachment; filename=\"a.txt\"\n\nBODY", .record = 0});
    // message/rfc822.
    add({.label = "rfc822 subject behind Re:",
         .text = "Content-Type: message/rfc822\n\nSubject: Re: Minutes\n\nbody", .contentType = "message/rfc822",
         .partName = "Minutes", .restAt = "Subject: Re:"});
    // The upper-case RE: is kept, so the prefix match minds the case. Reading the subject for the
    // name doesn't move the position, which stays at the start of the enclosed message's header.
    add({.label = "rfc822 subject behind RE: keeps it",
         .text = "Content-Type: message/rfc822\n\nSubject:\tRE: Minutes\n\nbody", .contentType = "message/rfc822",
         .partName = "RE: Minutes", .restAt = "Subject:"});
    // One prefix and the blanks behind it go; the second Fw: and the quotes stay, since a subject
    // is not unquoted as a parameter is.
    add({.label = "rfc822 Fw: removed once",
         .text = "Content-Type: message/rfc822\n\nSubject: Fw:  Fw: \"x\"\n\nbody", .contentType = "message/rfc822",
         .partName = "Fw: \"x\"", .restAt = "Subject:"});
    add({.label = "rfc822 name= parameter",
         .text = "Content-Type: message/rfc822;\n\tname=\"fwd.eml\"\n\nSubject: x\n", .contentType = "message/rfc822",
         .partName = "fwd.eml", .restAt = "Subject: x"});
    // In contrast to a name= on the rfc822 line, a name from an earlier disposition does not hold
    // back the subject.
    add({.label = "rfc822 subject replaces an earlier file name",
         .text = "Content-Disposition: attachment; filename=\"f.eml\"\nContent-Type: message/rfc822\n\n"
                 "Subject: Minutes\n",
         .contentType = "message/rfc822", .partName = "Minutes", .restAt = "Subject:"});
    add({.label = "rfc822 without subject or name", .text = "Content-Type: message/rfc822\n\nBODY",
         .contentType = "message/rfc822"});
    // Where the block ends.
    add({.label = "all three keywords, then the empty line",
         .text = "Content-Type: application/pdf; name=\"a.pdf\"\nContent-Transfer-Encoding: base64\n"
                 "Content-Disposition: attachment; filename=\"b.pdf\"\n\nBODY",
         .contentType = "application/pdf",
         .encoding = eml::ENC_BASE64,
         .partName = "b.pdf"});
    // Type, encoding and disposition are complete before X-Attachment-Id. The parser must still
    // walk to the empty line, or the content would start at that header line and the part's offset
    // would be wrong.
    add({.label = "a line after the three keywords",
         .text = "Content-Type: text/plain; charset=utf-8; name=\"a.txt\"\nContent-Disposition: attachment; "
                 "filename=\"a.txt\"\nContent-Transfer-Encoding: base64\nX-Attachment-Id: f_k1\n\nBODY",
         .contentType = "text/plain",
         .encoding = eml::ENC_BASE64,
         .charsetName = "utf-8",
         .charsetId = 53,
         .partName = "a.txt"});
    add({.label = "lines after the three keywords, one repeating a keyword",
         .text = "Content-Type: image/png; name=\"p.png\"\nContent-Transfer-Encoding: base64\n"
                 "Content-Disposition: attachment; filename=\"p.png\"\nContent-ID: <p@x>\n"
                 "Content-Description: p.png\nContent-Type: text/plain; charset=utf-8\n\nBODY",
         .contentType = "image/png",
         .encoding = eml::ENC_BASE64,
         .partName = "p.png"});
    add({.label = "folded disposition as the third keyword",
         .text = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n"
                 "Content-Disposition: inline;\n\tfilename=\"b.txt\"\n\nBODY",
         .contentType = "text/plain",
         .encoding = eml::ENC_BASE64,
         .charsetName = "utf-8",
         .charsetId = 53});
    add({.label = "folded attachment file name as the third keyword",
         .text = "Content-Type: application/zip\nContent-Transfer-Encoding: base64\n"
                 "Content-Disposition: attachment;\n\tfilename=\"c.zip\";\n\tsize=12\n\nBODY",
         .contentType = "application/zip",
         .encoding = eml::ENC_BASE64,
         .partName = "c.zip"});
    add({.label = "rest of a delimiter line passed over",
         .text = "--b\nContent-Type: text/plain\n\nBODY", .contentType = "text/plain"});
    add({.label = "header running to the block end",
         .text = "Content-Type: application/zip; name=z.zip\nX-Other: 1\n", .contentType = "application/zip",
         .partName = "z.zip", .restAt = ""});
    // Finding the three keywords does not end the header by itself; without an empty line even
    // XYBODY counts as header and no content remains.
    add({.label = "the three keywords without an empty line run to the block end",
         .text = "Content-Transfer-Encoding: base64\nContent-Disposition: inline\nContent-Type: text/plain\nXYBODY",
         .contentType = "text/plain",
         .encoding = eml::ENC_BASE64,
         .restAt = ""});
    return cases;
}

// A fresh HeaderBlock for each run keeps charset, delimiter and parts of one row out of the next.
TEST(PartHeader, TableOfHeaderBlocks) {
    for (const HeaderCase &c : headerCases()) {
        for (bool crlfEol : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (crlfEol ? " (CR LF)" : " (LF)"));
            std::string text = crlfEol ? crlf(c.text) : c.text;
            HeaderBlock block(text, crlfEol);
            if (c.delimiterBefore) block.setDelimiter(c.delimiterBefore);
            uint8_t *position = block.context->buffer;
            ASSERT_EQ(block.parse(c.record, &position), c.result);
            ReaderContext *context = block.context.get();
            EXPECT_STREQ(context->contentType, c.contentType);
            if (c.delimiter) {
                EXPECT_STREQ(context->delimiter, c.delimiter);
                EXPECT_EQ(context->delimiterLength, static_cast<int32_t>(std::strlen(c.delimiter)));
            } else {
                EXPECT_EQ(context->delimiterLength, 127);
                EXPECT_EQ(std::strlen(context->delimiter), 127u);
            }
            if (c.result == 0) {
                EXPECT_EQ(position, context->buffer) << "position moved on failure";
                EXPECT_EQ(context->partCount, 0);
                continue;
            }
            EXPECT_EQ(context->encoding, c.encoding);
            EXPECT_EQ(context->charsetSeen, c.charsetName ? 1 : 0);
            EXPECT_STREQ(context->charsetName, c.charsetName ? c.charsetName : "");
            EXPECT_EQ(context->charsetId, c.charsetId);

            // Looked up in the converted text, so the CR LF run gets its larger offset by itself.
            // Finding an empty string would give 0, the start, so the block end is chosen
            // explicitly.
            size_t rest = std::string_view(c.restAt).empty() ? text.size() : text.find(c.restAt);
            ASSERT_NE(rest, std::string::npos);
            EXPECT_EQ(position - context->buffer, static_cast<ptrdiff_t>(rest));

            bool longName = std::string(c.label).find("259") != std::string::npos;
            if (!c.partName && !longName) {
                EXPECT_EQ(context->partCount, 0);
                continue;
            }
            ASSERT_EQ(context->partCount, 1);
            const eml::PartEntry &part = context->parts[0];
            // For the x.bin row the header line has 47 characters. With LF the content is at 49
            // and start is 1049; with CR LF it is at 51 and start is 1051.
            EXPECT_EQ(part.start, kOffset + static_cast<int32_t>(rest));
            // The value -1 marks an open length, as the header alone doesn't tell where the
            // content ends. The scan tests see real lengths once the next delimiter is found.
            EXPECT_EQ(part.length, -1);
            EXPECT_EQ(part.encoding, c.encoding);
            EXPECT_STREQ(part.contentType, c.contentType);
            EXPECT_STREQ(part.name, longName ? std::string(259, 'n').c_str() : c.partName);
            // The index equals the number of sections so far, which is the index the next section
            // will get; here it is 0.
            EXPECT_EQ(part.sectionIndex, context->sectionCount);
        }
    }
}

// The block ends right behind the semicolon, so there is no parameter to reject. The call succeeds
// with an empty boundary, in contrast to a wrong first parameter, which fails.
TEST(PartHeader, EmptyBoundaryAtTheBlockEndGivesTwoDashes) {
    for (bool crlfEol : {true, false}) {
        std::string text = crlfEol ? "Content-Type: multipart/mixed;\r\n" : "Content-Type: multipart/mixed;\n";
        HeaderBlock block(text, crlfEol);
        uint8_t *position = block.context->buffer;
        ASSERT_EQ(block.parse(1, &position), 1);
        EXPECT_STREQ(block.context->delimiter, "--");
        EXPECT_EQ(block.context->delimiterLength, 2);
        EXPECT_EQ(position, block.context->bufferEnd);
    }
}

// Two parses on one context: charsetSeen from the first keeps the second charset out, so the first
// one in a message decides.
TEST(PartHeader, OnlyTheFirstCharsetCounts) {
    HeaderBlock block(crlf("Content-Type: text/plain; charset=big5\n\nBODY"), true);
    uint8_t *position = block.context->buffer;
    ASSERT_EQ(block.parse(1, &position), 1);
    EXPECT_EQ(block.context->charsetId, 3);
    block.load(crlf("Content-Type: text/plain; charset=utf-8\n\nBODY"));
    position = block.context->buffer;
    ASSERT_EQ(block.parse(1, &position), 1);
    EXPECT_STREQ(block.context->charsetName, "big5");
    EXPECT_EQ(block.context->charsetId, 3);
}

// The type is 92 characters long, 12 for application/ and 80 letters, so 63 leaves the prefix and
// 51 letters. The cut is silent: the parse still succeeds.
TEST(PartHeader, ContentTypeCutAt63Characters) {
    std::string type = "application/" + std::string(80, 't');
    HeaderBlock block("Content-Type: " + type + "\n\nBODY", false);
    uint8_t *position = block.context->buffer;
    ASSERT_EQ(block.parse(1, &position), 1);
    EXPECT_EQ(std::string(block.context->contentType), type.substr(0, 63));
}

// The context is kept across the calls, so each parse of the same block appends one more entry.
// The 41st no longer fits in 40 and brings the fifth capacity, 80.
TEST(PartHeader, PartTableGrowsGeometricallyAndSurvivesAFailedGrowth) {
    HeaderBlock block("Content-Disposition: attachment; filename=a\n\nBODY", false);
    host::Memory &memory = block.services.memory();
    std::vector<int32_t> capacities;
    for (int i = 0; i < 41; ++i) {
        uint8_t *position = block.context->buffer;
        ASSERT_EQ(block.parse(1, &position), 1);
        if (capacities.empty() || capacities.back() != block.context->partCapacity) {
            capacities.push_back(block.context->partCapacity);
        }
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{5, 10, 20, 40, 80}));
    EXPECT_EQ(block.context->partCount, 41);

    // Fill to capacity, then fail the growth: the parse fails with the
    // position unchanged and the table kept for close to free.
    while (block.context->partCount < block.context->partCapacity) {
        uint8_t *position = block.context->buffer;
        ASSERT_EQ(block.parse(1, &position), 1);
    }
    // Taken before the failure to show that the old table is still the one in the context; its
    // pointer may be replaced only once the new block exists.
    eml::PartEntry *table = block.context->parts;
    memory.failNth(1);
    uint8_t *position = block.context->buffer;
    EXPECT_EQ(block.parse(1, &position), 0);
    EXPECT_EQ(position, block.context->buffer);
    EXPECT_EQ(block.context->parts, table);
    EXPECT_EQ(block.context->partCount, 80);
    // The one live block is the table. Smaller tables were released on growth, and the context
    // comes from make_unique, not from this service.
    EXPECT_EQ(memory.liveBlocks(), 1);
}

}  // namespace
