// safe_names.cpp - the file name safety rules and collision numbering.
#include "safe_names.h"

#include <array>
#include <cctype>

#include "utf8.h"

namespace emlhost {

namespace {

// Extensions longer than this are treated as part of the name when cutting.
constexpr size_t kMaxKeptExtension = 32;

bool isForbiddenByte(unsigned char byte) {
    if (byte < 0x20 || byte == 0x7F) return true;
    switch (byte) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*': return true;
    default: return false;
    }
}

std::string_view lastPathComponent(std::string_view name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string replaceForbidden(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '.' && !out.empty() && out.back() == '.') continue;  // ".." and longer runs become "."
        out.push_back(isForbiddenByte(static_cast<unsigned char>(c)) ? '_' : c);
    }
    return out;
}

void stripTrailingDotsAndSpaces(std::string &name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

bool isReservedDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);  // "CON .txt" is CON too
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (equalsIgnoringAsciiCase(stem, device)) return true;
    }
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
        const std::string_view prefix = stem.substr(0, 3);
        return equalsIgnoringAsciiCase(prefix, "COM") || equalsIgnoringAsciiCase(prefix, "LPT");
    }
    return false;
}

// Where the extension begins (the last '.'), or npos when the name has
// none worth keeping: no dot, a leading dot only, or a very long tail.
size_t extensionStart(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    if (name.size() - dot > kMaxKeptExtension) return std::string_view::npos;
    return dot;
}

// Cuts stem + suffix + extension to fit maxBytes, shortening the stem.
std::string fitName(std::string_view stem, std::string_view suffix, std::string_view extension, size_t maxBytes) {
    const size_t fixed = suffix.size() + extension.size();
    const size_t room = fixed < maxBytes ? maxBytes - fixed : 0;
    std::string out(stem.substr(0, utf8CutPoint(stem, room)));
    out.append(suffix);
    out.append(extension);
    return out;
}

std::string cutToLimit(const std::string &name) {
    if (name.size() <= kMaxFileNameBytes) return name;
    const size_t dot = extensionStart(name);
    if (dot == std::string_view::npos) return std::string(name.substr(0, utf8CutPoint(name, kMaxFileNameBytes)));
    const std::string_view view(name);
    return fitName(view.substr(0, dot), {}, view.substr(dot), kMaxFileNameBytes);
}

}  // namespace

std::string makeSafeFileName(std::string_view utf8Name, int32_t itemNumber) {
    std::string name = replaceForbidden(lastPathComponent(utf8Name));
    stripTrailingDotsAndSpaces(name);
    name = cutToLimit(name);
    stripTrailingDotsAndSpaces(name);
    if (name.empty()) return "attachment-" + std::to_string(itemNumber);
    if (isReservedDeviceName(name)) name = cutToLimit("_" + name);
    return name;
}

std::string NameAllocator::key(std::string_view name) {
    std::string out(name);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void NameAllocator::reserve(const std::string &name) { taken_.insert(key(name)); }

std::string NameAllocator::claim(const std::string &safeName) {
    const std::string firstKey = key(safeName);
    if (taken_.insert(firstKey).second) return safeName;
    // Numbering resumes where the last collision of this name stopped, so
    // n copies of one name cost O(n) probes in all.
    unsigned &next = nextSuffix_[firstKey];
    const size_t dot = extensionStart(safeName);
    const std::string_view view(safeName);
    const std::string_view stem = dot == std::string_view::npos ? view : view.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : view.substr(dot);
    for (;;) {
        ++next;
        const std::string suffix = std::string(1, '-').append(std::to_string(next));
        std::string candidate = fitName(stem, suffix, extension, kMaxFileNameBytes);
        if (taken_.insert(key(candidate)).second) return candidate;
    }
}

}  // namespace emlhost
