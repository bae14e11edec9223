// The scan's result does not depend on where blocks end: long top-level
// headers, delimiters near block ends, a delimiter line that ends the
// first block, and parameters on continuation lines. Each fixture is
// opened behind an extra header line padded to every length from 0 to
// 4200 bytes, so that every block end falls on every line of it; the
// tables must be those of the unpadded message, shifted by the padding.
// Also the refusal of a message of 2 GiB or more, in both views.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/structure_support.h"

namespace {

using structtest::crlf;
using structtest::openBytes;
using structtest::PartFacts;
using structtest::Structure;

// Builds `count` numbered lines, each filled to `width` characters before its LF; a prefix that is
// already longer is left uncut. The filler depends on column and line number, so neighbouring
// lines differ: "text 0 " has 7 characters, 49 % 26 is 23, and the next letter is X.
std::string repeatLines(int count, const std::string &prefix, size_t width) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string line = prefix + std::to_string(i) + " ";
        while (line.size() < width) line += static_cast<char>('A' + (line.size() * 7 + static_cast<size_t>(i)) % 26);
        out += line + "\n";
    }
    return out;
}

struct Fixture {
    const char *label;
    std::string lf;                  // LF line ends; the padding goes after the first line
    std::vector<std::string> names;  // expected attachment names
    // Size of the section table, which is not the number of attachments: the first fixture has two
    // sections and one name.
    int32_t sections;
    int32_t charsetId;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    std::string received;
    // These 45 folded fields alone take more than 6000 bytes, so the Content-Type field that
    // declares the boundary comes long after the start of the message.
    for (int i = 0; i < 45; ++i) {
        received += "Received: from mx" + std::to_string(i) + ".example.net (mx" + std::to_string(i) +
                    ".example.net [192.0.2." + std::to_string(i) + "])\n\tby relay.example.org with ESMTPS id " +
                    std::to_string(1000 + i) + "; Tue, 1 Jan 2030 00:00:00 +0000\n";
    }
    std::string dkim = "DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=s1;\n";
    // Twelve continuation lines of one field, each with its own letter, so that a block can also
    // begin in the middle of a field.
    for (int i = 0; i < 12; ++i) dkim += "\tb=" + std::string(70, static_cast<char>('a' + i)) + "\n";
    out.push_back({"long top-level header",
                   "Return-Path: <a@example.org>\n" + received + dkim +
                       "From: a@example.org\nSubject: long header\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed;\n\tboundary=\"=_long\"\n\n"
                       "--=_long\nContent-Type: text/plain; charset=utf-8\n\ntext\n"
                       "--=_long\nContent-Type: application/pdf; name=\"doc.pdf\"\nContent-Transfer-Encoding: base64\n"
                       "Content-Disposition: attachment; filename=\"doc.pdf\"\n\nQUJD\n--=_long--\n",
                   {"doc.pdf"}, 2, 53});

    // The preamble and the three part bodies are each longer than the largest padding, 4200 bytes;
    // the preamble, for one, is 70 lines of 73 bytes, or 5110. "one.bin" is named only by its
    // Content-Type, "two.png" by both fields, and both must be listed.
    out.push_back({"delimiters near every block end",
                   "Subject: straddle\nContent-Type: multipart/mixed; boundary=\"straddle\"\n\n" +
                       repeatLines(70, "preamble ", 72) +
                       "--straddle\nContent-Type: text/plain; charset=iso-8859-2\n\n" +
                       repeatLines(60, "text ", 70) + "\n" +
                       "--straddle\nContent-Type: application/octet-stream; name=\"one.bin\"\n"
                       "Content-Transfer-Encoding: base64\n\n" +
                       repeatLines(100, "QUJD", 76) +
                       "--straddle\nContent-Type: image/png; name=\"two.png\"\n"
                       "Content-Disposition: attachment; filename=\"two.png\"\nContent-Transfer-Encoding: base64\n\n" +
                       repeatLines(110, "iVBO", 76) + "--straddle--\n",
                   {"one.bin", "two.png"}, 3, 5});

    // The parts are tiny, so several delimiters and headers lie close to any block end that falls
    // among them. The last part has an empty header, and the message inside "c.eml" must add no
    // name of its own.
    out.push_back({"delimiter line ending the first block",
                   "Subject: first block\nContent-Type: multipart/mixed; boundary=\"fb\"\n\n"
                   "Preamble.\n--fb\nContent-Type: text/plain\n\nshort\n"
                   "--fb\nContent-Type: application/zip; name=\"a.zip\"\n\nUEsD\n"
                   "--fb\nContent-Type: application/zip; name=\"b.zip\"\nContent-Transfer-Encoding: base64\n\nUEsE\n"
                   "--fb\nContent-Type: message/rfc822; name=\"c.eml\"\n\nSubject: inner\n\ninner body\n"
                   "--fb\n\nno header here\n\n--fb--\n",
                   {"a.zip", "b.zip", "c.eml"}, 5, 7});

    // Each tested parameter stands on the line after its field name. "e.txt" is of type text/plain
    // and is listed as an attachment all the same, with its name taken from the disposition.
    out.push_back({"parameters on continuation lines",
                   "Subject: folded\nMIME-Version: 1.0\nContent-Type: multipart/mixed;\n\tboundary=\"fold\"\n\n"
                   "--fold\nContent-Type: text/plain;\n\tcharset=\"windows-1252\"\nContent-Transfer-Encoding: "
                   "quoted-printable\n\nbody=20text\n"
                   "--fold\nContent-Type: application/msword;\n\tname=\"d.doc\"\nContent-Transfer-Encoding: base64\n\n"
                   "0M8R\n"
                   "--fold\nContent-Type: text/plain\nContent-Disposition: attachment;\n\tfilename=\"e.txt\"\n\nE\n"
                   "--fold--\n",
                   {"d.doc", "e.txt"}, 3, 7});
    return out;
}

// The field goes in after the first line, so that line keeps its place and all later ones move.
// `message` must contain `eol`, or the search result would wrap when the length is added. Padding
// 0 still inserts "X-Pad: " and a line end.
std::string padded(const std::string &message, const std::string &eol, size_t length) {
    size_t firstLine = message.find(eol) + eol.size();
    return message.substr(0, firstLine) + "X-Pad: " + std::string(length, 'p') + eol + message.substr(firstLine);
}

TEST(BlockEnds, SameTablesWhereverBlocksEnd) {
    for (const Fixture &fixture : fixtures()) {
        for (const std::string eol : {"\r\n", "\n"}) {
            SCOPED_TRACE(std::string(fixture.label) + (eol.size() == 2 ? " (CR LF)" : " (LF)"));
            std::string message = eol.size() == 2 ? crlf(fixture.lf) : fixture.lf;
            auto base = openBytes(message);
            ASSERT_NE(base->context, nullptr);
            Structure expected = structtest::structureOf(base->context);
            // The unpadded tables are checked against the fixture's own values first. Otherwise a
            // mistake made in the same way at every padding would compare equal and go unnoticed.
            std::vector<std::string> names;
            for (const PartFacts &part : expected.parts) names.push_back(part.name);
            EXPECT_EQ(names, fixture.names);
            EXPECT_EQ(static_cast<int32_t>(expected.sections.size()), fixture.sections);
            EXPECT_EQ(expected.charsetId, fixture.charsetId);
            for (const PartFacts &part : expected.parts) EXPECT_GT(part.length, 0) << part.name;

            int failures = 0;
            // ADD_FAILURE lets the loop go on, and the limit of three keeps one fault from
            // printing thousands of dumps. A message that fails to open ends the test at once,
            // since there is no context to read.
            for (size_t length = 0; length <= 4200 && failures < 3; ++length) {
                std::string text = padded(message, eol, length);
                auto opened = openBytes(text);
                ASSERT_NE(opened->context, nullptr) << "padding " << length;
                // Taken from the real sizes because the insertion is longer than `length`: with CR
                // LF, padding 0 already moves the tables by 9 bytes.
                int32_t shift = static_cast<int32_t>(text.size() - message.size());
                Structure got = structtest::structureOf(opened->context);
                if (got != expected.shifted(shift)) {
                    ++failures;
                    ADD_FAILURE() << "padding " << length << ":\n"
                                  << structtest::dumpOpen(*opened) << "expected (unpadded):\n"
                                  << structtest::dumpOpen(*base);
                }
            }
        }
    }
}

// Parts whose lines end otherwise than the message's: each part ends
// before the line end written before its delimiter, wherever the blocks
// end (padding of every length in front).
TEST(BlockEnds, LineEndBeforeADelimiterWhereverBlocksEnd) {
    struct Mixed {
        const char *label;
        std::string eol;      // the message's
        std::string partEol;  // the attachments'
    };
    for (const Mixed &m :
         {Mixed{"CR LF message, LF parts", "\r\n", "\n"}, Mixed{"LF message, CR LF parts", "\n", "\r\n"}}) {
        SCOPED_TRACE(m.label);
        const std::string &e = m.eol;
        std::string content;
        // Ninety lines of 60 letters give 5490 bytes with LF and 5580 with CR LF. Only the content
        // uses the attachments' line end; the headers and delimiters around it use the message's.
        for (int i = 0; i < 90; ++i) content += std::string(60, static_cast<char>('A' + i % 26)) + m.partEol;
        const std::string message = "Subject: mixed line ends" + e + "Content-Type: multipart/mixed; boundary=\"mx\"" +
                                    e + e + "--mx" + e + "Content-Type: text/plain" + e + e + "text" + e + "--mx" + e +
                                    "Content-Type: application/zip; name=\"a.zip\"" + e + e + content + "--mx" + e +
                                    "Content-Type: application/zip; name=\"b.zip\"" + e + e + content + "--mx--" + e;
        auto base = openBytes(message);
        ASSERT_NE(base->context, nullptr);
        const Structure expected = structtest::structureOf(base->context);
        ASSERT_EQ(expected.parts.size(), 2u);
        // The last line end of the content belongs to the delimiter after it, and its size is the
        // part's own: 5490 - 1 = 5489 for LF parts, 5580 - 2 = 5578 for CR LF parts. Taking the
        // message's line end instead would be one byte off.
        const auto contentLength = static_cast<int32_t>(content.size() - m.partEol.size());
        EXPECT_EQ(expected.parts[0].length, contentLength);
        EXPECT_EQ(expected.parts[1].length, contentLength);
        int failures = 0;
        for (size_t length = 0; length <= 4200 && failures < 3; ++length) {
            std::string text = padded(message, e, length);
            auto opened = openBytes(text);
            ASSERT_NE(opened->context, nullptr) << "padding " << length;
            const Structure got = structtest::structureOf(opened->context);
            if (got != expected.shifted(static_cast<int32_t>(text.size() - message.size()))) {
                ++failures;
                ADD_FAILURE() << "padding " << length << ":\n" << structtest::dumpOpen(*opened);
            }
        }
    }
}

// Bytes of an endless plain message: a short header, then 64-byte lines.
struct LargeMessage {
    static constexpr char kHeader[] = "Subject: large\r\nContent-Type: text/plain\r\n\r\n";
    // `sizeof` counts the terminating NUL, which is no part of the message; 44 bytes remain.
    static constexpr size_t kHeaderLength = sizeof kHeader - 1;
    // The 64 spare bytes let a copy of 4096 start at any column: from column 63 it ends at index
    // 4158, inside the array.
    char pattern[4096 + 64];

    LargeMessage() {
        for (size_t i = 0; i < sizeof pattern; ++i) {
            size_t column = i % 64;
            pattern[i] = column == 62 ? '\r' : column == 63 ? '\n' : static_cast<char>('a' + column % 26);
        }
    }
    // Works out the bytes from the position alone, so reads may come in any order and nothing of
    // the message is stored. It always fills `count` bytes; the end of the message is set by the
    // size given to the stream.
    static size_t generate(void *state, uint64_t position, void *destination, size_t count) {
        auto *self = static_cast<LargeMessage *>(state);
        auto *out = static_cast<char *>(destination);
        size_t done = 0;
        while (done < count && position + done < kHeaderLength) {
            out[done] = kHeader[position + done];
            ++done;
        }
        // A read of 50 bytes at position 40 takes 4 from the header and 46 from column 0 of the
        // pattern. The column is worked out again for each piece, so lines stay 64 bytes long
        // across pieces and across reads.
        while (done < count) {
            size_t n = std::min<size_t>(count - done, 4096);
            std::memcpy(out + done, self->pattern + (position + done - kHeaderLength) % 64, n);
            done += n;
        }
        return count;
    }
};

// A block that ends right after a delimiter line, here made by a short
// read, gives the tables of the message read in one block. With LF line
// ends the stepping past the delimiter has consumed the line end, so the
// empty line that starts the next block ends the part's (empty) header.
TEST(BlockEnds, DelimiterLineEndingAShortBlock) {
    const std::string first = "Content-Type: multipart/mixed; boundary=fb\n\n--fb\nContent-Type: text/plain\n\nbody\n--fb\n";
    const std::string rest = "\nno header\n--fb\nContent-Type: application/zip; name=a.zip\n\nUEsD\n--fb--\n";
    for (bool withCrlf : {false, true}) {
        std::string a = withCrlf ? crlf(first) : first;
        std::string message = a + (withCrlf ? crlf(rest) : rest);
        auto whole = openBytes(message);
        ASSERT_NE(whole->context, nullptr);
        structtest::Opened split;
        auto stream = structtest::host::InputStream::fromBytes(message);
        // The short read is as long as `a`, so the first block stops right after the delimiter's
        // line end and the next one starts with the empty line. It has to be set before the stream
        // is moved into the open call.
        stream->faults().shortRead = static_cast<int32_t>(a.size());
        stream->applyFaults();
        structtest::openStream(split, std::move(stream));
        ASSERT_NE(split.context, nullptr);
        EXPECT_EQ(structtest::structureOf(split.context), structtest::structureOf(whole->context))
            << structtest::dumpOpen(split) << structtest::dumpOpen(*whole);
        // The count is fixed for LF line ends only; with CR LF the test asks just that both ways
        // of reading agree.
        if (!withCrlf) EXPECT_EQ(whole->context->sectionCount, 2);
    }
}

TEST(LargeMessages, TwoGibibytesOrMoreAreRefused) {
    if (sizeof(void *) < 8) GTEST_SKIP() << "native 64-bit builds only";
    // The streams keep a pointer to this object, so it is declared outside the loops and outlives
    // each of them.
    LargeMessage state;
    // The two sides of the limit: 2^31 must be refused, while 2^31 - 1 is the largest size a
    // signed 32-bit `fileSize` can hold and must open.
    const uint64_t sizes[] = {uint64_t{1} << 31, (uint64_t{1} << 31) - 1};
    for (uint32_t view : {0u, OPEN_MIME_TREE}) {
        for (uint64_t size : sizes) {
            structtest::Opened opened;
            structtest::openStream(
                opened, std::make_unique<structtest::host::GeneratedStream>(size, &LargeMessage::generate, &state),
                view);
            if (size >= (uint64_t{1} << 31)) {
                // A refusal shows in three places: no context, the general status from the open
                // call, and the precise reason as the last error. No block may stay allocated,
                // because without a context the caller has nothing to close.
                EXPECT_EQ(opened.context, nullptr);
                EXPECT_EQ(opened.status, STATUS_OPEN_FAILED);
                EXPECT_EQ(opened.lastError(), STATUS_BAD_FORMAT);
                EXPECT_EQ(opened.services->memory().liveBlocks(), 0);
            } else {
                ASSERT_NE(opened.context, nullptr);
                EXPECT_EQ(opened.context->fileSize, INT32_MAX);
                EXPECT_EQ(opened.context->sectionCount, 0);
            }
        }
    }
}

}  // namespace
