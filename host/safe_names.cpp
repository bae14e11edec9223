// safe_names.cpp - the file name safety rules and collision numbering.
#include "safe_names.h"

#include <algorithm>

#include "unicode_fold.h"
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

// Characters that may not stand in a name: ASCII controls and <>:"|?*,
// C1 controls, bidi controls and zero-width characters (which would show
// a name other than the file's) each become '_'.
std::string replaceForbidden(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x80) {
            out.push_back(isForbiddenByte(byte) ? '_' : name[at]);
            ++at;
            continue;
        }
        const size_t length = utf8SequenceLength(name.substr(at));
        const uint32_t c = utf8CodePoint(name.substr(at, length));
        if (isControlCharacter(c) || isHiddenFormatCharacter(c))
            out.push_back('_');
        else
            out.append(name.substr(at, length));
        at += length;
    }
    return out;
}

void collapseDots(std::string &name) {
    const auto end = std::unique(name.begin(), name.end(), [](char a, char b) { return a == '.' && b == '.'; });
    name.erase(end, name.end());
}

void stripTrailingDotsAndSpaces(std::string &name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

// The digits Windows takes after COM and LPT: 0-9 and the superscripts
// one, two and three.
bool isDeviceDigit(std::string_view text) {
    if (text.size() == 1) return text[0] >= '0' && text[0] <= '9';
    return text == "\u00b9" || text == "\u00b2" || text == "\u00b3";
}

bool isReservedDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);  // "CON .txt" is CON too
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equalsIgnoringAsciiCase(stem, device)) return true;
    }
    if (stem.size() < 4) return false;
    const std::string_view prefix = stem.substr(0, 3);
    return (equalsIgnoringAsciiCase(prefix, "COM") || equalsIgnoringAsciiCase(prefix, "LPT")) &&
           isDeviceDigit(stem.substr(3));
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

// The rules every final name keeps, applied until none changes it: a cut
// can join a dot of the stem to the extension's or end the name in a
// space, and a prefix can make a name too long.
std::string finishName(std::string name) {
    for (;;) {
        const std::string before = name;
        collapseDots(name);
        stripTrailingDotsAndSpaces(name);
        if (!name.empty() && name.front() == '.') name.front() = '_';  // no hidden file: ".bashrc" is "_bashrc"
        if (isReservedDeviceName(name)) name.insert(0, 1, '_');
        name = cutToLimit(name);
        if (name == before) return name;
    }
}

}  // namespace

std::string makeSafeFileName(std::string_view utf8Name, int32_t itemNumber) {
    std::string repaired;
    if (!isValidUtf8(utf8Name)) {
        appendSanitizedUtf8(utf8Name, repaired);
        utf8Name = repaired;
    }
    std::string name = finishName(replaceForbidden(lastPathComponent(utf8Name)));
    if (name.empty()) return "attachment-" + std::to_string(itemNumber);
    return name;
}

// FNV-1a over the caseless key: a name costs 8 bytes however long it is.
// Two different keys of equal hash (about one chance in 10^9 among
// 300,000 names) only make the second name numbered.
uint64_t NameAllocator::key(std::string_view name) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (char c : caselessKey(name)) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    return hash;
}

void NameAllocator::reserve(const std::string &name) { taken_.insert(key(name)); }

std::string NameAllocator::claim(const std::string &safeName) {
    const uint64_t firstKey = key(safeName);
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
        std::string candidate = finishName(fitName(stem, suffix, extension, kMaxFileNameBytes));
        if (taken_.insert(key(candidate)).second) return candidate;
    }
}

}  // namespace emlhost
