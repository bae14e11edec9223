// safe_names.h - safe file names for extracted attachments, and the numbering
// of names that collide.
#ifndef EMLHOST_SAFE_NAMES_H
#define EMLHOST_SAFE_NAMES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace emlhost {

inline constexpr size_t kMaxFileNameBytes = 200;

// Makes a UTF-8 name from a message safe to create in a chosen folder on
// any common file system, and to show: only the part after the last '/'
// or '\' is kept; control characters (C0, DEL, C1), bidi controls,
// zero-width characters and <>:"|?* become '_'. Then, on the final name
// (after every cut and prefix): runs of dots become one dot (so no ".."),
// trailing dots and spaces go, a leading dot becomes '_' (no hidden file),
// a reserved device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and
// LPT0-9 with the superscript digits too, with any extension, any case)
// gets a leading '_', and the name is cut to 200 bytes at a character
// boundary, keeping its extension. An empty result becomes
// "attachment-N". Ill-formed UTF-8 is read as U+FFFD.
std::string makeSafeFileName(std::string_view utf8Name, int32_t itemNumber);

// Hands out distinct names within one folder: a name already given out
// gets "-1", "-2", ... before its extension. Names are compared after
// Unicode case folding and normalisation (caselessKey), as case-insensitive
// and normalising file systems would: "\u00c4.txt" and "\u00e4.txt", or
// "\u00e9.txt" and "e\u0301.txt", are one name.
class NameAllocator {
public:
    void reserve(const std::string &name);  // a name that is never handed out
    std::string claim(const std::string &safeName);

private:
    static uint64_t key(std::string_view name);
    std::unordered_set<uint64_t> taken_;
    std::unordered_map<uint64_t, unsigned> nextSuffix_;  // by key of the name first asked for
};

}  // namespace emlhost

#endif
