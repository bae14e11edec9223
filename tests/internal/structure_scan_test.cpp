// The structure scan through the plug-in's open: the section and
// attachment tables of the typical message shapes with CR LF and LF line
// ends, the rejections, and the table growth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/structure_support.h"

namespace {

using structtest::crlf;
using structtest::openBytes;
using structtest::PartFacts;
using structtest::SectionFacts;
using structtest::Structure;

// Offset of the n-th occurrence (0-based) of what in text.
int32_t nth(const std::string &text, const std::string &what, int n = 0) {
    // Matches are counted without overlap. A delimiter is also found inside its closing form, so
    // the last match can be the closing line. A failed search is reported but doesn't stop the
    // test, and the caller then gets -1.
    size_t at = text.find(what);
    while (n-- > 0 && at != std::string::npos) at = text.find(what, at + what.size());
    EXPECT_NE(at, std::string::npos) << what;
    return static_cast<int32_t>(at);
}

// eol is the length of one line end, 2 or 1. Expected section ends subtract it, because the line
// end before a delimiter belongs to neither of the sections around it.
struct Message {
    std::string text;
    int32_t eol;
};

std::vector<Message> bothEols(const std::string &lf) { return {{crlf(lf), 2}, {lf, 1}}; }

// The boundary value starts with four dashes and the delimiter lines with six, as two are put in
// front. A search for the delimiter therefore doesn't match the header line.
const std::string kMixed =
    "From: a@example.com\n"
    "Subject: test\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed;\n"
    "\tboundary=\"----=_NextPart_000_0000\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "\n"
    "------=_NextPart_000_0000\n"
    "Content-Type: text/plain;\n"
    "\tcharset=\"iso-8859-1\"\n"
    "Content-Transfer-Encoding: 7bit\n"
    "\n"
    "Hello.\n"
    "\n"
    "------=_NextPart_000_0000\n"
    "Content-Type: application/pdf;\n"
    "\tname=\"a.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment;\n"
    "\tfilename=\"a.pdf\"\n"
    "\n"
    "QUJD\n"
    "\n"
    "------=_NextPart_000_0000\n"
    "Content-Type: image/gif;\n"
    "\tname=\"b.gif\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment;\n"
    "\tfilename=\"b.gif\"\n"
    "\n"
    "R0lG\n"
    "\n"
    "------=_NextPart_000_0000--\n";

// Four delimiter lines give three sections, each from its delimiter up to the line end before the
// next; the closing one opens none. The two attachments point back to sections 1 and 2, as section
// 0 is the text.
TEST(Scan, MixedWithTextAndTwoAttachments) {
    for (const Message &m : bothEols(kMixed)) {
        SCOPED_TRACE(m.eol);
        auto opened = openBytes(m.text);
        ASSERT_NE(opened->context, nullptr);
        const std::string d = "------=_NextPart_000_0000";
        int32_t d0 = nth(m.text, d, 0), d1 = nth(m.text, d, 1), d2 = nth(m.text, d, 2), close = nth(m.text, d, 3);
        Structure s = structtest::structureOf(opened->context);
        EXPECT_EQ(s.fileSize, static_cast<int32_t>(m.text.size()));
        EXPECT_EQ(s.delimiter, d);
        EXPECT_EQ(s.charsetId, 7);
        EXPECT_STREQ(opened->context->charsetName, "iso-8859-1");
        EXPECT_EQ(s.bodySection, 0);
        EXPECT_EQ(s.sections, (std::vector<SectionFacts>{{d0, d1 - m.eol}, {d1, d2 - m.eol}, {d2, close - m.eol}}));
        int32_t a = nth(m.text, "QUJD"), b = nth(m.text, "R0lG");
        // Content runs to the end of the part's section. An empty line stands before the
        // delimiter, so one line end stays in the length: QUJD gives 4 + 2 = 6 with CR LF and 4 +
        // 1 = 5 with LF.
        EXPECT_EQ(s.parts, (std::vector<PartFacts>{{a, d2 - m.eol - a, 4, 1, "application/pdf", "a.pdf"},
                                                   {b, close - m.eol - b, 4, 2, "image/gif", "b.gif"}}));
        // After the scan the input has been read to its end, and no bytes are left over for a next
        // block.
        EXPECT_EQ(opened->context->bytesRead, s.fileSize);
        EXPECT_EQ(opened->context->bufferOffset, s.fileSize);
        EXPECT_EQ(opened->context->carryLength, 0);
    }
}

// The first line end decides the terminator: a later CR LF line or lone
// CR in the first block leaves an LF message's tables as they are.
TEST(Scan, TheFirstLineEndIsTheTerminator) {
    const Structure reference = structtest::structureOf(openBytes(kMixed)->context);
    for (const std::string &line : {std::string("X-Store: 12\r\n"), std::string("X-Store: 1\r2\n")}) {
        SCOPED_TRACE(structtest::quoted(line));
        std::string text = kMixed;
        // Goes in before Subject:, thus after the LF of the From line, which has already settled
        // the line end. Both inserted lines are 13 bytes long, so the offsets move by 13.
        text.insert(text.find("Subject:"), line);
        auto opened = openBytes(text);
        ASSERT_NE(opened->context, nullptr);
        EXPECT_EQ(opened->context->eolLength, 1);
        EXPECT_EQ(opened->context->eol[0], '\n');
        EXPECT_EQ(structtest::structureOf(opened->context), reference.shifted(static_cast<int32_t>(line.size())));
    }
}

TEST(Scan, AlternativeBodyIsOneSection) {
    const std::string lf =
        "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
        "--alt\nContent-Type: text/plain; charset=us-ascii\n\nplain\n"
        "--alt\nContent-Type: text/html; charset=utf-8\n\n<p>html</p>\n"
        "--alt--\n";
    for (const Message &m : bothEols(lf)) {
        auto opened = openBytes(m.text);
        ASSERT_NE(opened->context, nullptr);
        Structure s = structtest::structureOf(opened->context);
        // The second --alt line doesn't split the section: nothing in the message is an
        // attachment, so text and HTML stay together, from the first delimiter to the line end
        // before the closing one.
        EXPECT_EQ(s.sections, (std::vector<SectionFacts>{{nth(m.text, "--alt"), nth(m.text, "--alt--") - m.eol}}));
        EXPECT_TRUE(s.parts.empty());
        EXPECT_EQ(s.charsetId, 7);  // the first charset taken, us-ascii
    }
}

// The nested header is read while recording, so --outer stays the delimiter and the --inner lines
// are ordinary content. The body section thus holds the whole alternative, its closing line
// included.
TEST(Scan, AlternativeInsideMixedIsTheBodySection) {
    const std::string lf =
        "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
        "--outer\nContent-Type: multipart/alternative; boundary=\"inner\"\n\n"
        "--inner\nContent-Type: text/plain\n\nplain\n"
        "--inner\nContent-Type: text/html\n\nhtml\n"
        "--inner--\n\n"
        "--outer\nContent-Type: application/octet-stream; name=\"data.bin\"\nContent-Transfer-Encoding: base64\n\n"
        "AAAA\n"
        "--outer--\n";
    for (const Message &m : bothEols(lf)) {
        auto opened = openBytes(m.text);
        ASSERT_NE(opened->context, nullptr);
        Structure s = structtest::structureOf(opened->context);
        int32_t o0 = nth(m.text, "--outer", 0), o1 = nth(m.text, "--outer", 1), o2 = nth(m.text, "--outer--");
        EXPECT_EQ(s.delimiter, "--outer");
        EXPECT_EQ(s.sections, (std::vector<SectionFacts>{{o0, o1 - m.eol}, {o1, o2 - m.eol}}));
        int32_t a = nth(m.text, "AAAA");
        EXPECT_EQ(s.parts,
                  (std::vector<PartFacts>{{a, o2 - m.eol - a, 4, 1, "application/octet-stream", "data.bin"}}));
    }
}

// The body section is the first one even if it holds an attachment: bodySection is 0 and the PDF
// has section index 0 too. The text behind it gets a section of its own, unlike the second text in
// a message without attachments.
TEST(Scan, AttachmentFirstIsTheBodySection) {
    const std::string lf =
        "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
        "--b\nContent-Type: application/pdf; name=\"first.pdf\"\nContent-Transfer-Encoding: base64\n\nQUJD\n"
        "--b\nContent-Type: text/plain\n\ntext\n"
        "--b--\n";
    for (const Message &m : bothEols(lf)) {
        auto opened = openBytes(m.text);
        ASSERT_NE(opened->context, nullptr);
        Structure s = structtest::structureOf(opened->context);
        int32_t b0 = nth(m.text, "--b"), b1 = nth(m.text, "--b", 1), close = nth(m.text, "--b--");
        EXPECT_EQ(s.sections, (std::vector<SectionFacts>{{b0, b1 - m.eol}, {b1, close - m.eol}}));
        EXPECT_EQ(s.bodySection, 0);
        int32_t a = nth(m.text, "QUJD");
        EXPECT_EQ(s.parts, (std::vector<PartFacts>{{a, b1 - m.eol - a, 4, 0, "application/pdf", "first.pdf"}}));
    }
}

// An attachment earlier in the message decides what happens to text behind the closing delimiter:
// it becomes a further section, or it extends the only one.
TEST(Scan, EpilogueAfterTheClosingDelimiter) {
    const std::string withAttachment =
        "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
        "--b\nContent-Type: text/plain\n\ntext\n"
        "--b\nContent-Type: application/zip; name=\"z.zip\"\n\nUEsD\n"
        "--b--\nThe epilogue.\nMore.\n";
    for (const Message &m : bothEols(withAttachment)) {
        auto opened = openBytes(m.text);
        ASSERT_NE(opened->context, nullptr);
        Structure s = structtest::structureOf(opened->context);
        int32_t b0 = nth(m.text, "--b"), b1 = nth(m.text, "--b", 1), close = nth(m.text, "--b--");
        int32_t size = static_cast<int32_t>(m.text.size());
        // The epilogue is read as a part header and opens a further section
        // with the content type of the part before it.
        EXPECT_EQ(s.sections, (std::vector<SectionFacts>{{b0, b1 - m.eol}, {b1, close - m.eol}, {close, size}}));
        int32_t z = nth(m.text, "UEsD");
        // The encoding is 0 because the part names none. The length ends before the closing
        // delimiter, so the epilogue doesn't count as attachment content.
        EXPECT_EQ(s.parts, (std::vector<PartFacts>{{z, close - m.eol - z, 0, 1, "application/zip", "z.zip"}}));
        EXPECT_STREQ(opened->context->contentType, "application/zip");
    }
    // Without attachments the epilogue merges into the body section.
    const std::string textOnly =
        "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
        "--b\nContent-Type: text/plain\n\ntext\n"
        "--b--\nThe epilogue.\n";
    for (const Message &m : bothEols(textOnly)) {
        auto opened = openBytes(m.text);
        ASSERT_NE(opened->context, nullptr);
        Structure s = structtest::structureOf(opened->context);
        EXPECT_EQ(s.sections, (std::vector<SectionFacts>{{nth(m.text, "--b"), static_cast<int32_t>(m.text.size())}}));
    }
}

TEST(Scan, ClosingDelimiterAtTheEnd) {
    // With or without line ends after it, with several, and with the
    // message's last byte being the closing delimiter's last dash.
    const std::string head = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n";
    std::vector<Message> messages;
    // The last tail lacks the closing dashes; a plain delimiter with nothing behind it must not
    // open an empty section either.
    for (const std::string tail : {"--b--", "--b--\n", "--b\n"}) {
        for (const Message &m : bothEols(head + tail)) messages.push_back(m);
    }
    messages.push_back({crlf(head + "--b--\n\n\n"), 2});  // CR LF pairs are all stepped over
    for (const Message &m : messages) {
        SCOPED_TRACE(m.text);
        auto opened = openBytes(m.text);
        ASSERT_NE(opened->context, nullptr);
        Structure s = structtest::structureOf(opened->context);
        int32_t last = static_cast<int32_t>(m.text.rfind("--b"));
        EXPECT_EQ(s.sections, (std::vector<SectionFacts>{{nth(m.text, "--b"), last - m.eol}}));
    }
}

// A context without tables is a valid result, so a caller must check the counts before reading
// sections or parts.
TEST(Scan, SinglePartMessages) {
    // No boundary and no name: accepted without tables.
    const std::string text = crlf("Subject: hi\nContent-Type: text/plain; charset=utf-8\n\nHello\n");
    auto plain = openBytes(text);
    ASSERT_NE(plain->context, nullptr);
    EXPECT_EQ(plain->context->sectionCount, 0);
    EXPECT_EQ(plain->context->partCount, 0);
    EXPECT_EQ(plain->context->charsetId, 53);
    EXPECT_EQ(plain->context->fileSize, static_cast<int32_t>(text.size()));

    // multipart/related captures no boundary: single-part as well.
    auto related = openBytes(crlf(
        "Content-Type: multipart/related; boundary=\"rel\"\n\n--rel\nContent-Type: text/html\n\nx\n--rel--\n"));
    ASSERT_NE(related->context, nullptr);
    EXPECT_STREQ(related->context->contentType, "multipart/related");
    EXPECT_EQ(related->context->delimiterLength, 0);
    EXPECT_EQ(related->context->sectionCount, 0);
}

// status is the same for each rejection; lastError tells them apart. It is STATUS_BAD_FORMAT where
// the message has no usable structure, and stays 0 where the header parser refuses the boundary.
TEST(Scan, Rejections) {
    struct Case {
        const char *label;
        std::string text;
        int32_t lastError;
    };
    // In the single-part row the name makes the difference: a message with neither boundary nor
    // name is accepted in the test above.
    const Case cases[] = {
        {"empty message", "", STATUS_BAD_FORMAT},
        {"no line end in the first block", std::string(5000, 'x'), STATUS_BAD_FORMAT},
        {"single part naming an attachment",
         crlf("Content-Type: application/pdf; name=\"x.pdf\"\nContent-Transfer-Encoding: base64\n\nQUJD\n"),
         STATUS_BAD_FORMAT},
        {"boundary not the first parameter",
         crlf("Content-Type: multipart/mixed; charset=us-ascii; boundary=\"b\"\n\n--b\n\nx\n--b--\n"), 0},
        {"part header with a boundary not first",
         crlf("Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: multipart/alternative; "
              "type=x; boundary=c\n\nx\n--b--\n"),
         0},
    };
    for (const Case &c : cases) {
        auto opened = openBytes(c.text);
        EXPECT_EQ(opened->context, nullptr) << c.label;
        EXPECT_EQ(opened->status, STATUS_OPEN_FAILED) << c.label;
        EXPECT_EQ(opened->lastError(), c.lastError) << c.label;
        // A rejected open must give back the context and whatever tables it had begun, because the
        // caller gets no pointer to close.
        EXPECT_EQ(opened->services->memory().liveBlocks(), 0) << c.label;
    }
}

TEST(Scan, DelimiterStepsPastLineEndsAndNulStopsTheSearch) {
    // With CR LF, empty lines right after a delimiter are stepped over and
    // the part's first content line is read as its header.
    const std::string lf =
        "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nContent-Type: application/x\n"
        "Content-Disposition: attachment; filename=q\n\nQ\n--b--\n";
    // The empty line behind --b is skipped, so both header lines are parsed and the file name q
    // makes a part.
    auto withCrlf = openBytes(crlf(lf));
    ASSERT_NE(withCrlf->context, nullptr);
    EXPECT_EQ(withCrlf->context->partCount, 1);
    // With LF the empty line ends the (empty) header.
    auto withLf = openBytes(lf);
    ASSERT_NE(withLf->context, nullptr);
    EXPECT_EQ(withLf->context->partCount, 0);

    // A NUL byte ends the delimiter search for the rest of its block.
    std::string nul = crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nx") +
                      std::string(1, '\0') +
                      crlf("\n--b\nContent-Type: application/pdf; name=p.pdf\n\nQ\n--b--\n");
    auto opened = openBytes(nul);
    ASSERT_NE(opened->context, nullptr);
    // The second --b line lies behind the NUL and isn't found. Its p.pdf header is never parsed,
    // and the first section runs on to the end of the message.
    EXPECT_EQ(opened->context->partCount, 0);
    EXPECT_EQ(opened->context->sectionCount, 1);
    EXPECT_EQ(opened->context->sections[0].end, static_cast<int32_t>(nul.size()));
}

// The text part comes first so that the counts differ: 3000 attachments with section indexes 1 to
// 3000, and 3001 sections.
TEST(Scan, ManyPartsGrowTheTablesGeometrically) {
    std::string lf = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nbody\n";
    for (int i = 0; i < 3000; ++i) {
        lf += "--b\nContent-Type: application/octet-stream; name=\"f" + std::to_string(i) + "\"\n\nAA\n";
    }
    lf += "--b--\n";
    auto opened = openBytes(crlf(lf));
    ASSERT_NE(opened->context, nullptr);
    EXPECT_EQ(opened->context->partCount, 3000);
    EXPECT_EQ(opened->context->sectionCount, 3001);
    // The tables hold every record, and doubling keeps them under twice
    // what they hold.
    EXPECT_GE(opened->context->partCapacity, 3000);
    // Doubling from 5 gives 2560, then 5120, the first capacity that holds 3000 and still under
    // 6000. That is 11 allocations for the part table, against 600 in steps of five.
    EXPECT_LT(opened->context->partCapacity, 2 * 3000);
    EXPECT_GE(opened->context->sectionCapacity, 3001);
    EXPECT_LT(opened->context->sectionCapacity, 2 * 3001);
    EXPECT_STREQ(opened->context->parts[2999].name, "f2999");
    EXPECT_EQ(opened->context->parts[2999].sectionIndex, 3000);
    // Growing doubles: a few dozen allocations, not one per five parts.
    EXPECT_LT(opened->services->memory().allocCalls(), 40);
}

// Failing the allocations of an open one by one, by number, reaches the growths of both tables
// without having to know the order in which they happen.
TEST(Scan, FailedTableGrowthFailsTheOpenWithoutLeaks) {
    std::string lf = "Content-Type: multipart/mixed; boundary=b\n\n";
    // With 30 parts the part table grows from 5 through 10 and 20 to 40, so growths that already
    // have records to keep are tried too.
    for (int i = 0; i < 30; ++i) lf += "--b\nContent-Type: application/x; name=\"f\"\n\nAA\n";
    lf += "--b--\n";
    // Count the allocations of a good open, then fail each one in turn.
    long calls = 0;
    {
        auto opened = openBytes(lf);
        ASSERT_NE(opened->context, nullptr);
        calls = opened->services->memory().allocCalls();
    }
    for (long n = 2; n <= calls; ++n) {  // the first allocation is the context
        // Opened step by step instead of through openBytes, because the failure has to be set
        // before the open makes its first request.
        structtest::Opened opened;
        opened.services->memory().failNth(n);
        structtest::openStream(opened, structtest::host::InputStream::fromBytes(lf));
        EXPECT_EQ(opened.context, nullptr) << n;
        EXPECT_EQ(opened.status, STATUS_OPEN_FAILED) << n;
        // The value is 0 and not STATUS_BAD_FORMAT: the message itself is well formed, only the
        // memory was refused.
        EXPECT_EQ(opened.lastError(), 0) << n;
        EXPECT_EQ(opened.services->memory().liveBlocks(), 0) << n;
    }
}

}  // namespace
