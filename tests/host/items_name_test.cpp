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

using namespace emlhost;

namespace {

const Plugin &plugin() {
    const Plugin &loaded = defaultPlugin();
    if (!loaded.ok()) ADD_FAILURE() << "plug-in not loaded: " << loaded.error();
    return loaded;
}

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

NameAndDate nameAndDate(const std::string &bytes) {
    Message message(plugin(), InputStream::fromBytes(bytes), 0);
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
