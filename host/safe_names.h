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
// any common file system: only the part after the last '/' or '\' is kept;
// runs of dots become one dot (so no ".."); control bytes and <>:"|?* become
// '_'; trailing dots and spaces go; a reserved device name (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, with any extension, any case) gets a leading '_';
// the name is cut to 200 bytes at a character boundary, keeping its
// extension; an empty result becomes "attachment-N".
std::string makeSafeFileName(std::string_view utf8Name, int32_t itemNumber);

// Hands out distinct names within one folder: a name already given out
// gets "-1", "-2", ... before its extension. Names are compared without
// regard to ASCII case, as case-insensitive file systems would.
class NameAllocator {
public:
    void reserve(const std::string &name);  // a name that is never handed out
    std::string claim(const std::string &safeName);

private:
    static std::string key(std::string_view name);
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, unsigned> nextSuffix_;  // by key of the name first asked for
};

}  // namespace emlhost

#endif
