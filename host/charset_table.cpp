// charset_table.cpp - the charset number table and the MIME name table.
#include "charset_table.h"

#include "utf8.h"

#include <array>
#include <cctype>

namespace emlhost {

namespace {

// Two fixed tables turn a charset number or a charset name into an Encoding: a label, an iconv
// name and a Windows code page. The number lookups scan one table and return a reference or view
// into it; the name lookup scans the other and builds a new Encoding. The tables can disagree:
// EML_CHARSET_WINDOWS_1250 gives ISO-8859-2, while the name windows-1250 gives CP1250. Neither
// table changes once built, so the lookups can be called in any order.
struct NumberEntry {
    int32_t number;
    Encoding encoding;
};

// Shift_JIS, GB2312, Big5 and KS C 5601 are read through the Windows code
// pages that extend them, as mail from Windows programs needs.
const std::array<NumberEntry, 24> &numberTable() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The array size must match the rows: a larger one still compiles, but adds rows with number 0
    // and blank names, which a lookup of 0 could then return instead of the default.
    static const std::array<NumberEntry, 24> table{{
        {EML_CHARSET_SHIFT_JIS, {"Shift_JIS", "CP932", 932}},
        {EML_CHARSET_GB2312, {"GB2312", "GB18030", 54936}},
        {EML_CHARSET_BIG5, {"Big5", "CP950", 950}},
        {EML_CHARSET_KS_C_5601, {"ks_c_5601-1987", "CP949", 949}},
        {EML_CHARSET_WINDOWS_1250, {"iso-8859-2", "ISO-8859-2", 28592}},
        {EML_CHARSET_WINDOWS_1251, {"windows-1251", "CP1251", 1251}},
        {EML_CHARSET_WINDOWS_1252, {"windows-1252", "CP1252", 1252}},
        {EML_CHARSET_WINDOWS_1253, {"iso-8859-7", "ISO-8859-7", 28597}},
        {EML_CHARSET_WINDOWS_1254, {"windows-1254", "CP1254", 1254}},
        {EML_CHARSET_WINDOWS_1255, {"windows-1255", "CP1255", 1255}},
        {EML_CHARSET_WINDOWS_1256, {"windows-1256", "CP1256", 1256}},
        {EML_CHARSET_WINDOWS_1257, {"windows-1257", "CP1257", 1257}},
        {EML_CHARSET_WINDOWS_1258, {"windows-1258", "CP1258", 1258}},
        {EML_CHARSET_ISO_8859_3, {"iso-8859-3", "ISO-8859-3", 28593}},
        {EML_CHARSET_ISO_8859_4, {"iso-8859-4", "ISO-8859-4", 28594}},
        {EML_CHARSET_ISO_8859_6, {"iso-8859-6", "ISO-8859-6", 28596}},
        {EML_CHARSET_ISO_8859_8, {"iso-8859-8", "ISO-8859-8", 28598}},
        {EML_CHARSET_ISO_8859_9, {"iso-8859-9", "ISO-8859-9", 28599}},
        {EML_CHARSET_DOS_862, {"DOS-862", "CP862", 862}},
        {EML_CHARSET_UTF_8, {"utf-8", "UTF-8", 65001}},
        {EML_CHARSET_UTF_7, {"utf-7", "UTF-7", 65000}},
        {EML_CHARSET_ISO_2022_JP, {"iso-2022-jp", "ISO-2022-JP", 50221}},
        {EML_CHARSET_EUC_JP, {"euc-jp", "EUC-JP", 20932}},
        {EML_CHARSET_UNKNOWN, {"unknown", "CP1252", 1252}},
    }};
    return table;
}

// Views over literals let the name table be a compile-time constant; std::string copies are made
// only for the row that matches.
struct NameEntry {
    // Both the key that is compared and the label handed back, so an alias keeps its own spelling
    // as its name.
    std::string_view mimeName;
    std::string_view iconvName;
    uint32_t codePage;
};

// Every name of the reader's charset table, each with its own encoding.
// us-ascii and iso-8859-1 are read as windows-1252, which extends both and
// is what 8-bit text labelled so almost always is. The table's aliases
// (from euc-kr on) are read as their charset's encoding, the Korean and
// Chinese ones as the supersets CP949 and GB18030.
constexpr std::array<NameEntry, 94> kNameTable{{
    {"shift-jis", "CP932", 932},
    {"x-sjis", "CP932", 932},
    {"shift_jis", "CP932", 932},
    {"gb2312", "GB18030", 54936},
    {"gb_2312-80", "GB18030", 54936},
    {"big5", "CP950", 950},
    {"ks_c_5601", "CP949", 949},
    {"ksc 5601", "CP949", 949},
    {"ks-c-5601", "CP949", 949},
    {"ks_c_5601-1987", "CP949", 949},
    {"windows-1250", "CP1250", 1250},
    {"iso-8859-2", "ISO-8859-2", 28592},
    {"windows-1251", "CP1251", 1251},
    {"iso-8859-5", "ISO-8859-5", 28595},
    {"windows-1252", "CP1252", 1252},
    {"us-ascii", "CP1252", 1252},
    {"iso-8859-1", "CP1252", 1252},
    {"windows-1253", "CP1253", 1253},
    {"iso-8859-7", "ISO-8859-7", 28597},
    {"windows-1254", "CP1254", 1254},
    {"windows-1255", "CP1255", 1255},
    {"windows-1256", "CP1256", 1256},
    {"windows-1257", "CP1257", 1257},
    {"windows-1258", "CP1258", 1258},
    {"iso-8859-3", "ISO-8859-3", 28593},
    {"iso-8859-4", "ISO-8859-4", 28594},
    {"iso-8859-6", "ISO-8859-6", 28596},
    {"iso-8859-8", "ISO-8859-8", 28598},
    {"iso-8859-9", "ISO-8859-9", 28599},
    {"iso-2022-jp", "ISO-2022-JP", 50221},
    {"utf-8", "UTF-8", 65001},
    {"utf-7", "UTF-7", 65000},
    {"euc-jp", "EUC-JP", 20932},
    {"x-euc-jp", "EUC-JP", 20932},
    {"DOS-862", "CP862", 862},
    {"euc-kr", "CP949", 949},
    {"cp949", "CP949", 949},
    {"windows-949", "CP949", 949},
    {"ks_c_5601-1989", "CP949", 949},
    {"ksc5601", "CP949", 949},
    {"csksc56011987", "CP949", 949},
    {"korean", "CP949", 949},
    {"gbk", "GB18030", 54936},
    {"gb18030", "GB18030", 54936},
    {"cp936", "GB18030", 54936},
    {"windows-936", "GB18030", 54936},
    {"x-gbk", "GB18030", 54936},
    {"csgb2312", "GB18030", 54936},
    {"euc-cn", "GB18030", 54936},
    {"x-euc-cn", "GB18030", 54936},
    {"chinese", "GB18030", 54936},
    {"cp950", "CP950", 950},
    {"windows-950", "CP950", 950},
    {"x-x-big5", "CP950", 950},
    {"csbig5", "CP950", 950},
    {"windows-31j", "CP932", 932},
    {"cp932", "CP932", 932},
    {"ms_kanji", "CP932", 932},
    {"csshiftjis", "CP932", 932},
    {"sjis", "CP932", 932},
    {"utf8", "UTF-8", 65001},
    {"unicode-1-1-utf-8", "UTF-8", 65001},
    {"latin1", "CP1252", 1252},
    {"l1", "CP1252", 1252},
    {"iso8859-1", "CP1252", 1252},
    {"iso_8859-1", "CP1252", 1252},
    {"cp1252", "CP1252", 1252},
    {"x-cp1252", "CP1252", 1252},
    {"cp819", "CP1252", 1252},
    {"ibm819", "CP1252", 1252},
    {"csisolatin1", "CP1252", 1252},
    {"ascii", "CP1252", 1252},
    {"ansi_x3.4-1968", "CP1252", 1252},
    {"iso-ir-100", "CP1252", 1252},
    {"cp1250", "CP1250", 1250},
    {"x-cp1250", "CP1250", 1250},
    {"iso8859-2", "ISO-8859-2", 28592},
    {"iso_8859-2", "ISO-8859-2", 28592},
    {"latin2", "ISO-8859-2", 28592},
    {"l2", "ISO-8859-2", 28592},
    {"csisolatin2", "ISO-8859-2", 28592},
    {"cp1251", "CP1251", 1251},
    {"x-cp1251", "CP1251", 1251},
    {"cp1253", "CP1253", 1253},
    {"iso8859-7", "ISO-8859-7", 28597},
    {"iso_8859-7", "ISO-8859-7", 28597},
    {"greek", "ISO-8859-7", 28597},
    {"cp1254", "CP1254", 1254},
    {"cp1255", "CP1255", 1255},
    {"cp1256", "CP1256", 1256},
    {"cp1257", "CP1257", 1257},
    {"cp1258", "CP1258", 1258},
    {"csiso2022jp", "ISO-2022-JP", 50221},
    {"cseucpkdfmtjapanese", "EUC-JP", 20932},
}};

}  // namespace

const Encoding &encodingForCharsetNumber(int32_t number) {
    const auto &table = numberTable();
    for (const auto &entry : table) {
        if (entry.number == number) return entry.encoding;
    }
    // A number without a row is looked up again as the default. This ends after one more call only
    // because the default's number has a row; removing that row would make the function call
    // itself without end.
    return encodingForCharsetNumber(EML_CHARSET_DEFAULT);
}

// Unlike encodingForCharsetNumber, this does not fall back to the default, so a number without a
// row is not mislabelled as windows-1252. The view points into the static table and needs no copy.
std::string_view charsetNumberLabel(int32_t number) {
    for (const auto &entry : numberTable()) {
        if (entry.number == number) return entry.encoding.name;
    }
    return "unknown";
}

// The cut at the first star comes before the lookup, so "utf-8*en" is compared as "utf-8" and the
// language never reaches the result. Nothing else is trimmed: blanks or quotes around a name would
// keep it from matching.
Encoding encodingForMimeName(std::string_view name) {
    // RFC 2231 lets a language follow the charset: "utf-8*en".
    if (const size_t star = name.find('*'); star != std::string_view::npos) name = name.substr(0, star);
    for (const auto &entry : kNameTable) {
        // The first matching row wins, and the result takes the table's spelling, not the
        // message's: "Latin1" gives name "latin1", iconv name "CP1252" and code page 1252.
        if (equalsIgnoringAsciiCase(entry.mimeName, name))
            return Encoding{std::string(entry.mimeName), std::string(entry.iconvName), entry.codePage};
    }
    // An unlisted name is no error here: "KOI8-R*ru" gives "KOI8-R" as both label and iconv name.
    // Code page 0 marks that no Windows code page is known, so whether the text can be converted
    // is settled later.
    return Encoding{std::string(name), std::string(name), 0};
}

}  // namespace emlhost
