// charset_table.h - what the reader's charset numbers and the charset names
// found in messages mean as encodings this program can convert from.
#ifndef EMLHOST_CHARSET_TABLE_H
#define EMLHOST_CHARSET_TABLE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "emlreader.h"

namespace emlhost {

struct Encoding {
    std::string name;       // the label people read, e.g. "windows-1252"
    std::string iconvName;  // the name iconv knows it by
    uint32_t codePage = 0;  // the Windows code page, 0 if there is none
};

// The encoding a charset number stands for. Where one number covers several
// encodings the one most used in mail is taken (the README's charset table);
// 0 and numbers the reader never reports mean its default, windows-1252.
const Encoding &encodingForCharsetNumber(int32_t number);

// A short label for a charset number ("windows-1252"), or "unknown".
std::string_view charsetNumberLabel(int32_t number);

// The encoding for a MIME charset name as a message writes it ("ISO-8859-2",
// "ks_c_5601-1987", "utf-8*en"), compared without regard to case. Names of
// the reader's charset table map to a fixed choice; any other name is
// passed on to the converter as it stands.
Encoding encodingForMimeName(std::string_view name);

}  // namespace emlhost

#endif
