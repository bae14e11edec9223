// The charset name table: every entry, case folding, prefixes and names
// longer than an entry.
#include <gtest/gtest.h>

#include <cstring>

#include "structure/structure.h"

namespace {

struct CharsetCase {
    const char *name;
    int32_t number;
};

TEST(CharsetFromName, TableOfCases) {
    const CharsetCase cases[] = {
        // Every entry as stored.
        {"shift-jis", 1}, {"x-sjis", 1}, {"shift_jis", 1}, {"gb2312", 2}, {"gb_2312-80", 2}, {"big5", 3},
        {"ks_c_5601", 4}, {"ksc 5601", 4}, {"ks-c-5601", 4}, {"ks_c_5601-1987", 4}, {"windows-1250", 5},
        {"iso-8859-2", 5}, {"windows-1251", 6}, {"iso-8859-5", 6}, {"windows-1252", 7}, {"us-ascii", 7},
        {"iso-8859-1", 7}, {"windows-1253", 8}, {"iso-8859-7", 8}, {"windows-1254", 9}, {"windows-1255", 10},
        {"windows-1256", 11}, {"windows-1257", 12}, {"windows-1258", 13}, {"iso-8859-3", 16},
        {"iso-8859-4", 17}, {"iso-8859-6", 19}, {"iso-8859-8", 21}, {"iso-8859-9", 22}, {"iso-2022-jp", 55},
        {"utf-8", 53}, {"utf-7", 54}, {"euc-jp", 66}, {"x-euc-jp", 66}, {"DOS-862", 35},
        // Case does not matter.
        {"UTF-8", 53}, {"Big5", 3}, {"dos-862", 35}, {"ISO-2022-JP", 55},
        // Longer than every entry it begins with: no match.
        {"iso-8859-15", 0}, {"utf-8x", 0},
        // ks_c_5601-1987 passes over the shorter entry 7.
        {"KS_C_5601-1987", 4},
        // A prefix of several entries takes the first of them.
        {"windows-125", 5}, {"iso", 5}, {"u", 7}, {"utf", 53}, {"", 1},
        // Not listed.
        {"koi8-r", 0}, {"windows-874", 0}, {"utf8", 0},
    };
    for (const CharsetCase &c : cases) {
        EXPECT_EQ(eml::charsetFromName(c.name, static_cast<int32_t>(std::strlen(c.name))), c.number) << c.name;
    }
}

TEST(CharsetFromName, LengthBoundsTheComparedName) {
    // Only the given count of characters is compared: "utf-8" cut to 3 is "utf".
    EXPECT_EQ(eml::charsetFromName("utf-8", 3), 53);
    EXPECT_EQ(eml::charsetFromName("big5;junk", 4), 3);
    EXPECT_EQ(eml::charsetFromName(nullptr, 0), 1);
    EXPECT_EQ(eml::charsetFromName(nullptr, 5), 0);
}

}  // namespace
