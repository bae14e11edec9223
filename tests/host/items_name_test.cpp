// items_name_test.cpp - the message item's name and date as a host sees
// them: names from subjects (excluded characters, the 8-character cut, the
// fallback name, encoded words), which header lines count, dates through
// the host's convertTime, headers longer than a block, and the failures of
// the header pass.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "support/items_support.h"
#include "support/loaded_plugin.h"
#include "support/token_text.h"

using namespace emlhost;

namespace {

const Plugin &plugin() { return emltest::loadedPlugin(); }

constexpr uint32_t kUnsetDate = 0x5a5a5a5au;

struct NameAndDate {
    int32_t status = -1;
    std::string name;
    std::optional<int64_t> date;  // none: convertTime never wrote
};

NameAndDate nameAndDate(Message &message) {
    Request request;
    ItemInfo info;
    std::memset(&info, 0x5a, sizeof info);
    NameAndDate result;
    result.status = plugin().getItemInfo()(message.context(), 0, &info, request.raw());
    if (result.status != STATUS_OK) return result;
    result.name = info.name;
    if (info.date[0] != kUnsetDate || info.date[1] != kUnsetDate) result.date = dateSeconds(info.date);
    return result;
}

NameAndDate nameAndDate(const std::string &bytes, uint32_t flags = 0) {
    Message message(plugin(), InputStream::fromBytes(bytes), flags);
    EXPECT_TRUE(message.ok());
    if (!message.ok()) return {};
    return nameAndDate(message);
}

std::string header(const std::vector<std::string> &lines, std::string_view eol = "\r\n") {
    return itemstest::plainMessage(lines, "Body text.\r\nSubject: not a header line\r\n", eol);
}

}  // namespace

TEST(MessageName, FromTheSubject) {
    const struct {
        const char *subject;
        const char *name;
    } cases[] = {
        {"Re: Hello World", "Re Hello.mail"},
        {"Short", "Short.mail"},
        {"a/b\\c:d*e?f\"g<h>i|j", "abcdefgh.mail"},
        {"Tab\there\x01\x1f!", "Tabhere!.mail"},
        {"caf\xe9 au lait", "caf\xe9 au .mail"},
        {"   Leading blanks", "Leading .mail"},
        {"\"*/:<>?\\|", "zueml.mail"},
        {"", "zueml.mail"},
        {"12345678", "12345678.mail"},
        {"123456789", "12345678.mail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(nameAndDate(header({"From: a@example.org", std::string("Subject: ") + c.subject})).name, c.name);
        EXPECT_EQ(nameAndDate(header({std::string("Subject: ") + c.subject}, "\n")).name, c.name);
    }
    const std::string longSubject = "Subject: " + std::string(10000, 'x');
    const NameAndDate got = nameAndDate(header({"From: a", longSubject, "Date: Mon, 12 Jan 2005 10:20:30 +0100"}));
    EXPECT_EQ(got.name, "xxxxxxxx.mail");
    EXPECT_EQ(got.date, 1105521630);
}

TEST(MessageName, WhichLinesCount) {
    const struct {
        const char *what;
        std::vector<std::string> lines;
        const char *name;
        std::optional<int64_t> date;
    } cases[] = {
        {"label in any case", {"SUBJECT:upper", "date: 12 jan 2005 10:20:30 +0100"}, "upper.mail", 1105521630},
        {"no subject, no date", {"From: a@example.org"}, "zueml.mail", std::nullopt},
        {"only the first Subject: line", {"Subject: First", "Subject: Second"}, "First.mail", std::nullopt},
        {"date before the subject", {"Date: 12 Jan 2005 10:20:30 +0100", "Subject: Late"}, "Late.mail", 1105521630},
        {"date after the subject", {"Subject: Early", "X-A: b", "Date: 12 Jan 2005 10:20:30 +0100"}, "Early.mail",
         1105521630},
        {"a date that is no date", {"Subject: Bad date", "Date: someday"}, "Bad date.mail", std::nullopt},
        {"labels only at a line start", {"X-Subject: no", "X-Date: 12 Jan 2005 10:20:30 +0100"}, "zueml.mail",
         std::nullopt},
        {"a label without its colon", {"Subjects are many", "Dated: 12 Jan 2005 10:20:30 +0100"}, "zueml.mail",
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NameAndDate got = nameAndDate(header(c.lines));
        EXPECT_EQ(got.status, STATUS_OK);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.date, c.date);
    }
    // Lines after the header's empty line are never looked at.
    NameAndDate body = nameAndDate(itemstest::plainMessage(
        {"From: a@example.org"}, "Subject: in the body\r\nDate: 12 Jan 2005 10:20:30 +0100\r\n"));
    EXPECT_EQ(body.name, "zueml.mail");
    EXPECT_EQ(body.date, std::nullopt);
}

// A header of many lines puts the Subject: and Date: lines in a later
// block, wherever the padding makes the block end fall.
TEST(MessageName, LinesInLaterBlocks) {
    for (size_t padding = 4000; padding < 4200; padding += 7) {
        SCOPED_TRACE(padding);
        std::vector<std::string> lines;
        size_t size = 0;
        while (size < padding) {
            lines.push_back("X-Padding: " + std::string(40, 'p'));
            size += lines.back().size() + 2;
        }
        lines.push_back("Subject: Far away");
        lines.push_back("Date: Mon, 12 Jan 2005 10:20:30 +0100");
        NameAndDate got = nameAndDate(header(lines));
        EXPECT_EQ(got.name, "Far away.mail");
        EXPECT_EQ(got.date, 1105521630);
    }
}

TEST(MessageName, FailuresOfTheHeaderPass) {
    const std::string bytes = header({"Subject: Named", "Date: Mon, 12 Jan 2005 10:20:30 +0100"});
    Message message(plugin(), InputStream::fromBytes(bytes), 0);
    ASSERT_TRUE(message.ok());
    Memory &memory = message.services().memory();
    const long blocks = memory.liveBlocks();

    // The temporary buffer cannot be allocated.
    memory.failNth(1);
    NameAndDate got = nameAndDate(message);
    EXPECT_EQ(got.status, STATUS_OK);
    EXPECT_EQ(got.name, "zueml.mail");
    EXPECT_EQ(got.date, std::nullopt);
    memory.failNth(0);

    // The input cannot be rewound.
    message.input().faults().failSeekNth = message.input().seeks() + 1;
    got = nameAndDate(message);
    EXPECT_EQ(got.name, "zueml.mail");
    EXPECT_EQ(got.date, std::nullopt);

    // The first read delivers nothing.
    message.input().faults().failReadNth = message.input().reads() + 1;
    got = nameAndDate(message);
    EXPECT_EQ(got.name, "zueml.mail");
    EXPECT_EQ(got.date, std::nullopt);

    // Every pass frees its buffer, and the next one answers in full.
    got = nameAndDate(message);
    EXPECT_EQ(got.name, "Named.mail");
    EXPECT_EQ(got.date, 1105521630);
    EXPECT_EQ(memory.liveBlocks(), blocks);
}

namespace {

// Bytes delivered so that no read crosses one of the given offsets: a
// block of the reader ends exactly there.
class CutStream : public InputStream {
public:
    CutStream(std::string bytes, std::vector<uint64_t> cuts) : bytes_(std::move(bytes)), cuts_(std::move(cuts)) {}

protected:
    size_t readAt(uint64_t position, void *destination, size_t count) override {
        if (position >= bytes_.size()) return 0;
        uint64_t end = std::min<uint64_t>(bytes_.size(), position + count);
        for (uint64_t cut : cuts_)
            if (cut > position && cut < end) end = cut;
        const auto length = static_cast<size_t>(end - position);
        std::memcpy(destination, bytes_.data() + position, length);
        return length;
    }
    uint64_t size() const override { return bytes_.size(); }

private:
    std::string bytes_;
    std::vector<uint64_t> cuts_;
};

}  // namespace

TEST(MessageName, EncodedWordsAndFolding) {
    const struct {
        const char *subject;
        const char *name;
    } cases[] = {
        {"=?utf-8?B?SGVsbG8=?=", "Hello.mail"},
        {"Re: =?iso-8859-1?Q?Caf=E9?= ok", "Re Caf\xe9 .mail"},
        {"=?iso-8859-2?Q?a?= =?iso-8859-2?Q?b?=", "ab.mail"},
        {"=?utf-8?Q?a/b:c?=", "abc.mail"},
        // Unfolding keeps the blank (a tab, which no name holds, or a space).
        {"Hello,\r\n\tWorld", "Hello,Wo.mail"},
        {"Hi\r\n you", "Hi you.mail"},
        {"=?utf-8?Q?Hi?=\r\n =?utf-8?Q?_you?=", "Hi you.mail"},
        {"=?utf-8?Q?Hi?=\r\n you", "Hi you.mail"},
        {"=?utf-8?Q?=0D=0A?=", "zueml.mail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(nameAndDate(header({std::string("Subject: ") + c.subject})).name, c.name);
    }
    // Far more decoded text than the temporary buffer holds.
    std::string words;
    for (int i = 0; i < 2000; ++i) words += " =?utf-8?Q?ab?=";
    NameAndDate got = nameAndDate(header({"From: a", "Subject:" + words, "Date: Mon, 12 Jan 2005 10:20:30 +0100"}));
    EXPECT_EQ(got.name, "abababab.mail");
    EXPECT_EQ(got.date, 1105521630);
}

// A Subject: line, or a line before it, that ends where a block ends: the
// header walk goes on in the next block, with the continuation or with the
// next line.
TEST(MessageName, SubjectEndingAtABlockEnd) {
    const std::string date = "Date: Mon, 12 Jan 2005 10:20:30 +0100\r\n";
    const struct {
        const char *what;
        std::string before;  // up to the cut
        std::string after;
        const char *name;
        std::optional<int64_t> date;
        size_t secondCut = 0;  // a further block end this far after the first
    } cases[] = {
        {"continued in the next block", "From: a\r\nSubject: Hello\r\n", "\tWorld\r\n" + date + "\r\nbody\r\n",
         "HelloWor.mail", 1105521630},
        {"the next block begins with the next field", "From: a\r\nSubject: Hello\r\n", date + "\r\nbody\r\n",
         "Hello.mail", 1105521630},
        {"the next block begins with the empty line", "From: a\r\nSubject: Hello\r\n", "\r\n" + date, "Hello.mail",
         std::nullopt},
        {"the cut between CR and LF", "From: a\r\nSubject: Hello\r", "\n" + date + "\r\nbody\r\n", "Hello.mail",
         1105521630},
        {"a continuation and a second block end", "From: a\r\nSubject: One\r\n",
         " Two\r\n" + std::string(" Three\r\n") + date + "\r\nbody\r\n", "One Two .mail", 1105521630, 6},
        {"the cut between CR and LF of the line before", "From: a\r\nTo: b\r",
         "\nSubject: Hello\r\n" + date + "\r\nbody\r\n", "Hello.mail", 1105521630},
        {"the LF of the line before alone in its block", "From: a\r\nTo: b\r",
         "\nSubject: Hello\r\n" + date + "\r\nbody\r\n", "Hello.mail", 1105521630, 1},
        {"the cut between CR and LF before the empty line", "From: a\r\nTo: b\r",
         "\n\r\nSubject: in the body\r\n" + date, "zueml.mail", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = c.before + c.after;
        std::vector<uint64_t> cuts = {c.before.size()};
        if (c.secondCut) cuts.push_back(c.before.size() + c.secondCut);
        Message message(plugin(), std::make_unique<CutStream>(bytes, cuts), 0);
        ASSERT_TRUE(message.ok());
        NameAndDate got = nameAndDate(message);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.date, c.date);
    }
}

// The name pass and the header block go from line to line across block
// ends alike: a line that a block end cuts is one line, and a CR LF split
// between two blocks is one line end even when its LF is a block alone.
TEST(MessageName, CrossesBlockEndsAsTheHeaderBlockDoes) {
    const struct {
        const char *what;
        std::vector<std::string> pieces;  // a block end after each but the last
        const char *name;
        const char *header;  // the rendered header block, compact
    } cases[] = {
        {"a line cut by a block end",
         {"From: a\r\nX-Note: see ", "Subject: Wrong\r\nSubject: Right\r\n\r\nbody\r\n"},
         "Right.mail",
         "[b]From:[/b][t][t] a[p][b]Subject:[/b][t][t] Right[p]"},
        {"the LF of the line before alone in its block",
         {"From: a\r\nTo: b\r", "\n", "Subject: Hello\r\n\r\nbody\r\n"},
         "Hello.mail",
         "[b]From:[/b][t][t] a[p][b]To:[/b][t][t] b[p][b]Subject:[/b][t][t] Hello[p]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        std::vector<uint64_t> cuts;
        for (const std::string &piece : c.pieces) {
            if (!bytes.empty()) cuts.push_back(bytes.size());
            bytes += piece;
        }
        Message message(plugin(), std::make_unique<CutStream>(bytes, cuts), 0);
        ASSERT_TRUE(message.ok());
        EXPECT_EQ(nameAndDate(message).name, c.name);
        EXPECT_EQ(emltest::compact(message.renderText().tokens), std::string(c.header) + "[cs 7][p]body[p]");
    }
}

// While a rendering is unfinished the header pass stands aside: the name
// is the fallback one, and the rendering goes on as if nothing happened.
TEST(MessageName, StandsAsideWhileARenderingIsUnfinished) {
    std::string body;
    for (int i = 0; i < 200; ++i) body += "Line " + std::to_string(i) + " of a body that needs many calls.\r\n";
    const std::string bytes =
        itemstest::plainMessage({"Subject: Rendered", "Date: Mon, 12 Jan 2005 10:20:30 +0100"}, body);
    constexpr uint32_t kBufferSize = 512;

    Message reference(plugin(), InputStream::fromBytes(bytes), 0);
    ASSERT_TRUE(reference.ok());
    const TextResult whole = reference.renderText(kBufferSize);
    ASSERT_TRUE(whole.complete);

    Message message(plugin(), InputStream::fromBytes(bytes), 0);
    ASSERT_TRUE(message.ok());
    std::vector<uint8_t> buffer(kBufferSize);
    std::string tokens;
    int32_t percent = 0;
    uint32_t length = 0;
    ASSERT_EQ(plugin().getTextEx()(message.context(), 0, buffer.data(), &length, &percent, kBufferSize, 0),
              STATUS_OK);
    ASSERT_LT(percent, 100);
    tokens.append(reinterpret_cast<const char *>(buffer.data()), length);

    NameAndDate got = nameAndDate(message);
    EXPECT_EQ(got.status, STATUS_OK);
    EXPECT_EQ(got.name, "zueml.mail");
    EXPECT_EQ(got.date, std::nullopt);

    while (percent < 100) {
        ASSERT_EQ(plugin().getTextEx()(message.context(), 0, buffer.data(), &length, &percent, kBufferSize, 0),
                  STATUS_OK);
        tokens.append(reinterpret_cast<const char *>(buffer.data()), length);
    }
    EXPECT_TRUE(tokens == whole.tokens);
    // Once the rendering is complete the message has its name again.
    EXPECT_EQ(nameAndDate(message).name, "Rendered.mail");
}

// The tree view cuts the name after 8 characters, never inside one: UTF-8
// and the multi-byte charsets are counted in the charset of each run (raw
// header text in the message's charset, an encoded word in its own), and a
// name cut inside ISO-2022-JP text goes back to ASCII with ESC ( B. The
// flat view keeps its cut after 8 bytes.
TEST(MessageName, TheTreeViewCutsWholeCharacters) {
    const struct {
        const char *subject;
        const char *charset;  // of the message's body
        const char *name;
    } cases[] = {
        // Nine UTF-8 characters of three bytes, raw and encoded.
        {"\xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xae\xe8\xb3\x87\xe6\x96\x99\xe3\x82\x92\xe9\x80\x81\xe3\x82"
         "\x8a\xe3\x81\xbe",
         "utf-8",
         "\xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xae\xe8\xb3\x87\xe6\x96\x99\xe3\x82\x92\xe9\x80\x81\xe3\x82"
         "\x8a.mail"},
        {"=?UTF-8?B?w6TDtsO8w6TDtsO8w6TDtsO8?=", "us-ascii",
         "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4"
         "\xc3\xb6.mail"},
        // A character split between two encoded words is one character.
        {"=?UTF-8?B?YcOkww==?= =?UTF-8?B?pMO2?=", "us-ascii", "a\xc3\xa4\xc3\xa4\xc3\xb6.mail"},
        // Shift_JIS, with a trail byte that is a backslash in ASCII.
        {"=?Shift_JIS?B?g1yDXINcg1yDXINcg1yDXINc?=", "us-ascii",
         "\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c.mail"},
        {"a\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c", "shift_jis",
         "a\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c\x83\x5c.mail"},
        // A lead byte whose next byte cannot follow it is no character.
        {"a\x83\x0b\x83\x5c", "shift_jis", "a\x83\x5c.mail"},
        // GB2312: ten characters, and one of GB18030's four-byte ones.
        {"=?GB2312?B?1tDOxNbQzsTW0M7E1tDOxNbQzsQ=?=", "us-ascii",
         "\xd6\xd0\xce\xc4\xd6\xd0\xce\xc4\xd6\xd0\xce\xc4\xd6\xd0\xce\xc4.mail"},
        {"x\x81\x30\x81\x30yz1234567", "gb18030", "x\x81\x30\x81\x30yz1234.mail"},
        // ISO-2022-JP: escape sequences are no characters, and the cut
        // inside the two-byte set is closed.
        {"=?ISO-2022-JP?B?GyRCMnE1RCROO3FOQSRyQXckaiReJDkbKEI=?=", "us-ascii", "\x1b$B2q5D$N;qNA$rAw$j\x1b(B.mail"},
        {"=?ISO-2022-JP?B?GyRCMnEbKEJhYhskQjVEGyhC?=", "us-ascii", "\x1b$B2q\x1b(Bab\x1b$B5D\x1b(B.mail"},
        {"=?ISO-2022-JP?B?YWJjZGVmZxskQjJxNUQbKEI=?=", "us-ascii", "abcdefg\x1b$B2q\x1b(B.mail"},
        // An escape sequence that chooses no set is left out.
        {"=?ISO-2022-JP?B?GyRCMnEbig41RBsoQg==?=", "us-ascii", "\x1b$B2q5D\x1b(B.mail"},
    };
    for (const auto &c : cases) {
        const std::string bytes = std::string("Subject: ") + c.subject +
                                  "\r\nContent-Type: text/plain; charset=" + c.charset + "\r\n\r\nbody\r\n";
        EXPECT_EQ(nameAndDate(bytes, OPEN_MIME_TREE).name, c.name) << c.subject;
    }
    // The flat view: 8 bytes.
    EXPECT_EQ(nameAndDate("Subject: \xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\r\n\r\nb\r\n").name,
              "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4.mail");
}
