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

// The host's identifiers (from the public header), not consecutive and
// not in table order; aliases share their charset's number.
constexpr CharsetName kCharsets[] = {
    {"shift-jis", EML_CHARSET_SHIFT_JIS},
    {"x-sjis", EML_CHARSET_SHIFT_JIS},
    {"shift_jis", EML_CHARSET_SHIFT_JIS},
    {"gb2312", EML_CHARSET_GB2312},
    {"gb_2312-80", EML_CHARSET_GB2312},
    {"big5", EML_CHARSET_BIG5},
    {"ks_c_5601", EML_CHARSET_KS_C_5601},
    {"ksc 5601", EML_CHARSET_KS_C_5601},
    {"ks-c-5601", EML_CHARSET_KS_C_5601},
    {"ks_c_5601-1987", EML_CHARSET_KS_C_5601},
    {"windows-1250", EML_CHARSET_WINDOWS_1250},
    {"iso-8859-2", EML_CHARSET_WINDOWS_1250},
    {"windows-1251", EML_CHARSET_WINDOWS_1251},
    {"iso-8859-5", EML_CHARSET_WINDOWS_1251},
    {"windows-1252", EML_CHARSET_WINDOWS_1252},
    {"us-ascii", EML_CHARSET_WINDOWS_1252},
    {"iso-8859-1", EML_CHARSET_WINDOWS_1252},
    {"windows-1253", EML_CHARSET_WINDOWS_1253},
    {"iso-8859-7", EML_CHARSET_WINDOWS_1253},
    {"windows-1254", EML_CHARSET_WINDOWS_1254},
    {"windows-1255", EML_CHARSET_WINDOWS_1255},
    {"windows-1256", EML_CHARSET_WINDOWS_1256},
    {"windows-1257", EML_CHARSET_WINDOWS_1257},
    {"windows-1258", EML_CHARSET_WINDOWS_1258},
    {"iso-8859-3", EML_CHARSET_ISO_8859_3},
    {"iso-8859-4", EML_CHARSET_ISO_8859_4},
    {"iso-8859-6", EML_CHARSET_ISO_8859_6},
    {"iso-8859-8", EML_CHARSET_ISO_8859_8},
    {"iso-8859-9", EML_CHARSET_ISO_8859_9},
    {"iso-2022-jp", EML_CHARSET_ISO_2022_JP},
    {"utf-8", EML_CHARSET_UTF_8},
    {"utf-7", EML_CHARSET_UTF_7},
    {"euc-jp", EML_CHARSET_EUC_JP},
    {"x-euc-jp", EML_CHARSET_EUC_JP},
    {"DOS-862", EML_CHARSET_DOS_862},
    // The other names mail programs write for these charsets or for a
    // superset of one. They come after the names above, so every name that
    // matched one of those keeps its number.
    {"euc-kr", EML_CHARSET_KS_C_5601},
    {"cp949", EML_CHARSET_KS_C_5601},
    {"windows-949", EML_CHARSET_KS_C_5601},
    {"ks_c_5601-1989", EML_CHARSET_KS_C_5601},
    {"ksc5601", EML_CHARSET_KS_C_5601},
    {"csksc56011987", EML_CHARSET_KS_C_5601},
    {"korean", EML_CHARSET_KS_C_5601},
    {"gbk", EML_CHARSET_GB2312},
    {"gb18030", EML_CHARSET_GB2312},
    {"cp936", EML_CHARSET_GB2312},
    {"windows-936", EML_CHARSET_GB2312},
    {"x-gbk", EML_CHARSET_GB2312},
    {"csgb2312", EML_CHARSET_GB2312},
    {"euc-cn", EML_CHARSET_GB2312},
    {"x-euc-cn", EML_CHARSET_GB2312},
    {"chinese", EML_CHARSET_GB2312},
    {"cp950", EML_CHARSET_BIG5},
    {"windows-950", EML_CHARSET_BIG5},
    {"x-x-big5", EML_CHARSET_BIG5},
    {"csbig5", EML_CHARSET_BIG5},
    {"windows-31j", EML_CHARSET_SHIFT_JIS},
    {"cp932", EML_CHARSET_SHIFT_JIS},
    {"ms_kanji", EML_CHARSET_SHIFT_JIS},
    {"csshiftjis", EML_CHARSET_SHIFT_JIS},
    {"sjis", EML_CHARSET_SHIFT_JIS},
    {"utf8", EML_CHARSET_UTF_8},
    {"unicode-1-1-utf-8", EML_CHARSET_UTF_8},
    {"latin1", EML_CHARSET_WINDOWS_1252},
    {"l1", EML_CHARSET_WINDOWS_1252},
    {"iso8859-1", EML_CHARSET_WINDOWS_1252},
    {"iso_8859-1", EML_CHARSET_WINDOWS_1252},
    {"cp1252", EML_CHARSET_WINDOWS_1252},
    {"x-cp1252", EML_CHARSET_WINDOWS_1252},
    {"cp819", EML_CHARSET_WINDOWS_1252},
    {"ibm819", EML_CHARSET_WINDOWS_1252},
    {"csisolatin1", EML_CHARSET_WINDOWS_1252},
    {"ascii", EML_CHARSET_WINDOWS_1252},
    {"ansi_x3.4-1968", EML_CHARSET_WINDOWS_1252},
    {"iso-ir-100", EML_CHARSET_WINDOWS_1252},
    {"cp1250", EML_CHARSET_WINDOWS_1250},
    {"x-cp1250", EML_CHARSET_WINDOWS_1250},
    {"iso8859-2", EML_CHARSET_WINDOWS_1250},
    {"iso_8859-2", EML_CHARSET_WINDOWS_1250},
    {"latin2", EML_CHARSET_WINDOWS_1250},
    {"l2", EML_CHARSET_WINDOWS_1250},
    {"csisolatin2", EML_CHARSET_WINDOWS_1250},
    {"cp1251", EML_CHARSET_WINDOWS_1251},
    {"x-cp1251", EML_CHARSET_WINDOWS_1251},
    {"cp1253", EML_CHARSET_WINDOWS_1253},
    {"iso8859-7", EML_CHARSET_WINDOWS_1253},
    {"iso_8859-7", EML_CHARSET_WINDOWS_1253},
    {"greek", EML_CHARSET_WINDOWS_1253},
    {"cp1254", EML_CHARSET_WINDOWS_1254},
    {"cp1255", EML_CHARSET_WINDOWS_1255},
    {"cp1256", EML_CHARSET_WINDOWS_1256},
    {"cp1257", EML_CHARSET_WINDOWS_1257},
    {"cp1258", EML_CHARSET_WINDOWS_1258},
    {"csiso2022jp", EML_CHARSET_ISO_2022_JP},
    {"cseucpkdfmtjapanese", EML_CHARSET_EUC_JP},
};
// The name equals the entry or begins it, ignoring ASCII case.
bool matches(std::string_view entry, const char *name, size_t length) {
    return length <= entry.size() &&
           text::equalsNoCase(reinterpret_cast<const uint8_t *>(name), entry.substr(0, length));
}

}  // namespace

int32_t charsetFromName(const char *name, int32_t length) {
    if (length < 0) length = 0;
    if (!name && length > 0) return EML_CHARSET_UNKNOWN;
    for (const CharsetName &entry : kCharsets) {
        if (matches(entry.name, name, static_cast<size_t>(length))) return entry.number;
    }
    return EML_CHARSET_UNKNOWN;
}

int32_t characterLength(int32_t charset, uint8_t lead, int32_t second) {
    if (lead < 0x80) return 1;
    switch (charset) {
    case EML_CHARSET_UTF_8:
        if (lead >= 0xc2 && lead <= 0xdf) return 2;
        if (lead >= 0xe0 && lead <= 0xef) return 3;
        if (lead >= 0xf0 && lead <= 0xf4) return 4;
        return 0;
    case EML_CHARSET_SHIFT_JIS: return (lead >= 0x81 && lead <= 0x9f) || (lead >= 0xe0 && lead <= 0xfc) ? 2 : 1;
    case EML_CHARSET_GB2312:
        if (lead < 0x81 || lead > 0xfe) return 1;
        return second >= '0' && second <= '9' ? 4 : 2;
    case EML_CHARSET_BIG5:
    case EML_CHARSET_KS_C_5601: return lead >= 0x81 && lead <= 0xfe ? 2 : 1;
    case EML_CHARSET_EUC_JP:
        if (lead == 0x8f) return 3;
        return lead == 0x8e || (lead >= 0xa1 && lead <= 0xfe) ? 2 : 1;
    default: return 1;
    }
}

bool continuesCharacter(int32_t charset, uint8_t byte) {
    if (charset == EML_CHARSET_UTF_8) return (byte & 0xc0) == 0x80;
    // GB18030's four-byte characters have digits in second and fourth place.
    return byte >= (charset == EML_CHARSET_GB2312 ? 0x30 : 0x40) && byte != 0x7f && byte != 0xff;
}

}  // namespace eml
