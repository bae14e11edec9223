// charset.cpp - the host's charset numbers for MIME charset names. One
// fixed table, searched in order; a given name matches an entry that it
// equals or begins (ignoring ASCII case), so a name longer than the entry
// does not match it. 0 means the table does not list the name.
#include <string_view>

#include "structure/structure.h"
#include "structure/text.h"

namespace eml {

namespace {

struct CharsetName {
    std::string_view name;
    int32_t number;
};

// The host's identifiers, not consecutive and not in table order.
constexpr CharsetName kCharsets[] = {
    {"shift-jis", 1},    {"x-sjis", 1},       {"shift_jis", 1},      {"gb2312", 2},
    {"gb_2312-80", 2},   {"big5", 3},         {"ks_c_5601", 4},      {"ksc 5601", 4},
    {"ks-c-5601", 4},    {"ks_c_5601-1987", 4}, {"windows-1250", 5}, {"iso-8859-2", 5},
    {"windows-1251", 6}, {"iso-8859-5", 6},   {"windows-1252", 7},   {"us-ascii", 7},
    {"iso-8859-1", 7},   {"windows-1253", 8}, {"iso-8859-7", 8},     {"windows-1254", 9},
    {"windows-1255", 10}, {"windows-1256", 11}, {"windows-1257", 12}, {"windows-1258", 13},
    {"iso-8859-3", 16},  {"iso-8859-4", 17},  {"iso-8859-6", 19},    {"iso-8859-8", 21},
    {"iso-8859-9", 22},  {"iso-2022-jp", 55}, {"utf-8", 53},         {"utf-7", 54},
    {"euc-jp", 66},      {"x-euc-jp", 66},    {"DOS-862", 35},
};
static_assert(sizeof(kCharsets) / sizeof(kCharsets[0]) == 35);

bool matches(std::string_view entry, const char *name, size_t length) {
    if (length > entry.size()) return false;
    for (size_t i = 0; i < length; ++i) {
        if (text::lowerAscii(static_cast<uint8_t>(entry[i])) != text::lowerAscii(static_cast<uint8_t>(name[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int32_t charsetFromName(const char *name, int32_t length) {
    if (length < 0) length = 0;
    if (!name && length > 0) return 0;
    for (const CharsetName &entry : kCharsets) {
        if (matches(entry.name, name, static_cast<size_t>(length))) return entry.number;
    }
    return 0;
}

}  // namespace eml
