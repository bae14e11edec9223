// The charset name table as a host sees it: the names mail uses give the
// numbers the public header defines for them, aliases give their
// charset's number, and the match rules (case folding, prefixes, names
// longer than an entry, the length bound) hold.
#include <gtest/gtest.h>

#include <cstring>

#include "structure/structure.h"

namespace {

struct CharsetCase {
    const char *name;
    int32_t number;
};

void expectCases(const CharsetCase *begin, const CharsetCase *end) {
    for (const CharsetCase *c = begin; c < end; ++c) {
        EXPECT_EQ(eml::charsetFromName(c->name, static_cast<int32_t>(std::strlen(c->name))), c->number) << c->name;
    }
}

// Each charset number of the header, by the name a message carries for it,
// and the spellings and aliases that stand for the same charset.
TEST(CharsetFromName, NamesGiveTheHeadersNumbers) {
    // As messages write them: in any case, most as their MIME names.
    const CharsetCase cases[] = {
        {"Shift_JIS", EML_CHARSET_SHIFT_JIS},
        {"X-SJIS", EML_CHARSET_SHIFT_JIS},
        {"GB2312", EML_CHARSET_GB2312},
        {"BIG5", EML_CHARSET_BIG5},
        {"KS_C_5601-1987", EML_CHARSET_KS_C_5601},
        {"KSC 5601", EML_CHARSET_KS_C_5601},
        {"Windows-1250", EML_CHARSET_WINDOWS_1250},
        {"ISO-8859-2", EML_CHARSET_WINDOWS_1250},
        {"Windows-1251", EML_CHARSET_WINDOWS_1251},
        {"ISO-8859-5", EML_CHARSET_WINDOWS_1251},
        {"Windows-1252", EML_CHARSET_WINDOWS_1252},
        {"US-ASCII", EML_CHARSET_DEFAULT},
        {"ISO-8859-1", EML_CHARSET_DEFAULT},
        {"Windows-1253", EML_CHARSET_WINDOWS_1253},
        {"ISO-8859-7", EML_CHARSET_WINDOWS_1253},
        {"Windows-1254", EML_CHARSET_WINDOWS_1254},
        {"Windows-1255", EML_CHARSET_WINDOWS_1255},
        {"Windows-1256", EML_CHARSET_WINDOWS_1256},
        {"Windows-1257", EML_CHARSET_WINDOWS_1257},
        {"Windows-1258", EML_CHARSET_WINDOWS_1258},
        {"ISO-8859-3", EML_CHARSET_ISO_8859_3},
        {"ISO-8859-4", EML_CHARSET_ISO_8859_4},
        {"ISO-8859-6", EML_CHARSET_ISO_8859_6},
        {"ISO-8859-8", EML_CHARSET_ISO_8859_8},
        {"ISO-8859-9", EML_CHARSET_ISO_8859_9},
        {"UTF-8", EML_CHARSET_UTF_8},
        {"UTF-7", EML_CHARSET_UTF_7},
        {"ISO-2022-JP", EML_CHARSET_ISO_2022_JP},
        {"EUC-JP", EML_CHARSET_EUC_JP},
        {"X-EUC-JP", EML_CHARSET_EUC_JP},
        {"dos-862", EML_CHARSET_DOS_862},
    };
    expectCases(std::begin(cases), std::end(cases));
}

// The other names mail programs write for a listed charset or a superset
// of it give that charset's number.
TEST(CharsetFromName, AliasesGiveTheirCharsetsNumber) {
    const CharsetCase cases[] = {
        {"EUC-KR", EML_CHARSET_KS_C_5601},
        {"cp949", EML_CHARSET_KS_C_5601},
        {"ks_c_5601-1989", EML_CHARSET_KS_C_5601},
        {"korean", EML_CHARSET_KS_C_5601},
        {"GBK", EML_CHARSET_GB2312},
        {"GB18030", EML_CHARSET_GB2312},
        {"x-gbk", EML_CHARSET_GB2312},
        {"EUC-CN", EML_CHARSET_GB2312},
        {"Windows-950", EML_CHARSET_BIG5},
        {"x-x-big5", EML_CHARSET_BIG5},
        {"windows-31j", EML_CHARSET_SHIFT_JIS},
        {"SJIS", EML_CHARSET_SHIFT_JIS},
        {"UTF8", EML_CHARSET_UTF_8},
        {"unicode-1-1-utf-8", EML_CHARSET_UTF_8},
        {"latin1", EML_CHARSET_WINDOWS_1252},
        {"ISO8859-1", EML_CHARSET_WINDOWS_1252},
        {"iso_8859-1", EML_CHARSET_WINDOWS_1252},
        {"ascii", EML_CHARSET_WINDOWS_1252},
        {"ANSI_X3.4-1968", EML_CHARSET_WINDOWS_1252},
        {"cp1250", EML_CHARSET_WINDOWS_1250},
        {"latin2", EML_CHARSET_WINDOWS_1250},
        {"x-cp1251", EML_CHARSET_WINDOWS_1251},
        {"greek", EML_CHARSET_WINDOWS_1253},
        {"CP1254", EML_CHARSET_WINDOWS_1254},
        {"Cp1258", EML_CHARSET_WINDOWS_1258},
        {"csISO2022JP", EML_CHARSET_ISO_2022_JP},
        {"csEUCPkdFmtJapanese", EML_CHARSET_EUC_JP},
        // Longer than every alias it begins with: still not listed.
        {"iso8859-15", EML_CHARSET_UNKNOWN},
        {"latin9", EML_CHARSET_UNKNOWN},
        {"Big5-HKSCS", EML_CHARSET_UNKNOWN},
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST(CharsetFromName, MatchRules) {
    const CharsetCase cases[] = {
        // Longer than every entry it begins with: no match.
        {"iso-8859-15", EML_CHARSET_UNKNOWN},
        {"utf-8x", EML_CHARSET_UNKNOWN},
        // A longer entry is found past the shorter one it extends.
        {"KS_C_5601-1987", EML_CHARSET_KS_C_5601},
        // A prefix of several entries takes the first of them in table order,
        // the first 35 before the aliases after them.
        {"windows-125", EML_CHARSET_WINDOWS_1250},
        {"windows-", EML_CHARSET_WINDOWS_1250},
        {"utf", EML_CHARSET_UTF_8},
        {"u", EML_CHARSET_DEFAULT},
        {"iso", EML_CHARSET_WINDOWS_1250},
        {"ks", EML_CHARSET_KS_C_5601},
        {"x-", EML_CHARSET_SHIFT_JIS},
        {"cp125", EML_CHARSET_WINDOWS_1252},
        {"", EML_CHARSET_SHIFT_JIS},
        // Not listed.
        {"koi8-r", EML_CHARSET_UNKNOWN},
        {"windows-874", EML_CHARSET_UNKNOWN},
        {"utf-16", EML_CHARSET_UNKNOWN},
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST(CharsetFromName, LengthBoundsTheComparedName) {
    // Only the given count of characters is compared: "utf-8" cut to 3 is "utf".
    EXPECT_EQ(eml::charsetFromName("utf-8", 3), EML_CHARSET_UTF_8);
    EXPECT_EQ(eml::charsetFromName("big5;junk", 4), EML_CHARSET_BIG5);
    EXPECT_EQ(eml::charsetFromName(nullptr, 0), EML_CHARSET_SHIFT_JIS);
    EXPECT_EQ(eml::charsetFromName(nullptr, 5), EML_CHARSET_UNKNOWN);
}

}  // namespace
