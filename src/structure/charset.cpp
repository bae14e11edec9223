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

}  // namespace eml
