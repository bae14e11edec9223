// structure_header_rules_test.cpp - the header rules the part header parser
// and the header block share: the keyword matchers' end rules, the
// transfer-encoding keywords, and the charset parameter search.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "structure/header_rules.h"
#include "structure/text.h"

namespace {

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

TEST(HeaderRules, KeywordMatchersEndRules) {
    const struct {
        std::string text;
        bool followed, within;
    } cases[] = {
        {"Date:x", true, true}, {"date:", false, true},  // the word touches the end: no byte follows
        {"DATE", false, false}, {"Dat", false, false},  {"Date;x", false, false},
    };
    for (const auto &c : cases) {
        const uint8_t *p = bytes(c.text);
        EXPECT_EQ(eml::text::keywordFollowedWithin(p, p + c.text.size(), "Date:"), c.followed) << c.text;
        EXPECT_EQ(eml::text::keywordWithin(p, p + c.text.size(), "Date:"), c.within) << c.text;
    }
    const std::string fw = "fw:";
    EXPECT_FALSE(eml::text::exactWithin(bytes(fw), bytes(fw) + fw.size(), "Fw:"));
    EXPECT_TRUE(eml::text::exactWithin(bytes(fw), bytes(fw) + fw.size(), "fw:"));
}

TEST(HeaderRules, TransferEncodingKeywords) {
    const struct {
        std::string value;
        int32_t encoding;
    } cases[] = {
        {"7bit\r\n", eml::ENC_7BIT},
        {"8BIT\r\n", eml::ENC_8BIT},
        {"Quoted-Printable\r\n", eml::ENC_QUOTED_PRINTABLE},
        {"base64\r\n", eml::ENC_BASE64},
        {"base64x", eml::ENC_BASE64},  // a prefix match
        {"base64", eml::ENC_NONE},     // no byte after the word
        {"binary\r\n", eml::ENC_NONE},
        {" base64\r\n", eml::ENC_NONE},  // the caller skips the blanks
    };
    for (const auto &c : cases) {
        EXPECT_EQ(eml::header::transferEncodingAt(bytes(c.value), bytes(c.value) + c.value.size()), c.encoding)
            << c.value;
    }
}

// After the type word: the first lowercase "ch" on the line, or on a folded
// continuation line only; the value taken once in the context's life.
TEST(HeaderRules, CharsetParameterSearch) {
    // What follows the type word; the charset taken; the block from the end
    // of the last line searched.
    const std::string cases[][4] = {
        {"on the line", "; charset=utf-8\r\nX: y\r\n", "utf-8", "\r\nX: y\r\n"},
        {"quoted, then a parameter", "; charset=\"iso-8859-1\"; format=flowed\r\n", "iso-8859-1", "\r\n"},
        {"on the continuation line", ";\r\n\tcharset=us-ascii\r\n", "us-ascii", "\r\n"},
        {"not on the next field", "\r\nX-Charset: charset=koi8-r\r\n", "", "\r\nX-Charset: charset=koi8-r\r\n"},
        {"the first marker only", "; chars=1; charset=utf-8\r\n", "", "\r\n"},
        {"an uppercase marker is not found", "; Charset=utf-8\r\n", "", "\r\n"},
        {"the name cut to 63 bytes", "; charset=" + std::string(70, 'x') + "\r\n", std::string(63, 'x'), "\r\n"},
    };
    for (const auto &row : cases) {
        const std::string &what = row[0], &rest = row[1], &charset = row[2], &lastLine = row[3];
        SCOPED_TRACE(what);
        auto context = std::make_unique<ReaderContext>();
        std::memset(context.get(), 0, sizeof(ReaderContext));
        std::string block = rest;
        auto *p = reinterpret_cast<uint8_t *>(block.data());
        const uint8_t *end = p + block.size();
        const eml::header::CharsetMarker found = eml::header::findCharsetMarker(p, end);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(found.lineEnd), static_cast<size_t>(end - found.lineEnd)),
                  lastLine);
        if (found.marker) eml::header::takeCharset(context.get(), found.marker, end);
        EXPECT_EQ(std::string(context->charsetName), charset);
        EXPECT_EQ(context->charsetSeen,
                  found.marker && std::strncmp(reinterpret_cast<char *>(found.marker), "charset=", 8) == 0 ? 1 : 0);
        // A second charset is not taken.
        std::string again = "charset=big5 ";
        eml::header::takeCharset(context.get(), bytes(again), bytes(again) + again.size());
        if (!charset.empty()) EXPECT_EQ(std::string(context->charsetName), charset);
    }
}

}  // namespace
