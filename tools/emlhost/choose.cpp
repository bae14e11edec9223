// choose.cpp - item choice, the extension-to-type table and the glob
// matcher.
#include "choose.h"

#include <algorithm>
#include <array>

#include "message_text.h"
#include "safe_names.h"
#include "utf8.h"

namespace emlhost::tool {

namespace {

struct TypeEntry {
    std::string_view extension;  // lower case, without the dot
    std::string_view type;
};

// The types people choose by most often; sorted by extension.
constexpr std::array<TypeEntry, 48> kTypes{{
    {"7z", "application/x-7z-compressed"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eml", "message/rfc822"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"md", "text/markdown"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tgz", "application/gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"vcf", "text/vcard"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
    {"p7s", "application/pkcs7-signature"},
    {"asc", "application/pgp-signature"},
}};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the character at the start of text (a broken byte counts as one).
size_t characterLength(std::string_view text) {
    const size_t length = utf8SequenceLength(text);
    return length == 0 ? 1 : length;
}

// A character as compared: its bytes, an ASCII letter in lower case.
std::string folded(std::string_view c) {
    std::string bytes(c);
    if (bytes.size() == 1) bytes[0] = lowerAscii(bytes[0]);
    return bytes;
}

// Matches a "[...]" set at pattern[0] against the character c; the set's
// length in setLength, 0 when the bracket opens no set (a plain '[').
// UTF-8 byte strings compare in code point order, so ranges of any
// characters work.
bool setMatches(std::string_view pattern, std::string_view c, size_t &setLength) {
    size_t at = 1;
    const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    if (negated) ++at;
    const std::string character = folded(c);
    bool matched = false;
    for (bool first = true; at < pattern.size() && (first || pattern[at] != ']'); first = false) {
        const std::string_view low = pattern.substr(at, characterLength(pattern.substr(at)));
        at += low.size();
        std::string_view high = low;
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
            high = pattern.substr(at + 1, characterLength(pattern.substr(at + 1)));
            at += 1 + high.size();
        }
        if (character >= folded(low) && character <= folded(high)) matched = true;
    }
    setLength = at < pattern.size() ? at + 1 : 0;
    return setLength != 0 && matched != negated;
}

std::string itemNames(const ItemListing &listing) {
    std::string names;
    size_t shown = 0;
    for (const ItemView &item : listing.items) {
        if (item.kind != ITEM_ATTACHMENT) continue;
        if (shown == 10) return names + ", ...";
        names += (shown++ ? ", " : "") + messageTextToUtf8(item.rawName, listing.charset);
    }
    return shown == 0 ? "none" : names;
}

std::string itemRange(const ItemListing &listing) {
    std::vector<int32_t> attachments;
    for (const ItemView &item : listing.items)
        if (item.kind == ITEM_ATTACHMENT) attachments.push_back(item.number);
    const std::string last = std::to_string(listing.items.empty() ? 0 : listing.items.back().number);
    return "its items are 0 to " + last + " (attachments: " + (attachments.empty() ? "none" : numberList(attachments)) +
           "; emlhost list shows them)";
}

bool isNumber(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether one -i value chooses the item: its number, or its name as the
// message gives it or as it is written to disk.
bool valueChooses(std::string_view value, const ItemView &item, const std::string &name, const std::string &fileName) {
    if (isNumber(value)) return std::stoi(std::string(value)) == item.number;
    if (isGlob(value)) return globMatches(value, name) || globMatches(value, fileName);
    return value == name || value == fileName || equalsIgnoringAsciiCase(value, name) ||
           equalsIgnoringAsciiCase(value, fileName);
}

}  // namespace

std::string_view typeOfName(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = name.substr(dot + 1);
        for (const TypeEntry &entry : kTypes)
            if (equalsIgnoringAsciiCase(entry.extension, extension)) return entry.type;
    }
    return "application/octet-stream";
}

bool isGlob(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// Backtracks only to the last '*': linear in the text for each star.
bool globMatches(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starT = t;
            continue;
        }
        const size_t length = characterLength(text.substr(t));
        const std::string_view c = text.substr(t, length);
        size_t step = 0;
        bool matched = false;
        if (p < pattern.size() && pattern[p] == '?') {
            matched = true;
            step = 1;
        } else if (p < pattern.size()) {
            if (pattern[p] == '[') matched = setMatches(pattern.substr(p), c, step);
            if (step == 0) {
                step = characterLength(pattern.substr(p));
                matched = folded(pattern.substr(p, step)) == folded(c);
            }
        }
        if (matched) {
            p += step;
            t += length;
        } else if (starP != std::string_view::npos) {
            p = starP;
            t = starT += characterLength(text.substr(starT));
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

ChosenItems chooseItems(const ItemListing &listing, const ItemChoice &choice) {
    ChosenItems chosen;
    std::vector<bool> matchedValue(choice.items.size(), false);
    const bool byName = !choice.items.empty() || !choice.types.empty();
    for (const ItemView &item : listing.items) {
        if (item.status != STATUS_OK) continue;
        // Names are decoded only when a choice looks at them.
        const std::string name = byName ? messageTextToUtf8(item.rawName, listing.charset) : std::string();
        const std::string fileName = byName ? makeSafeFileName(name, item.number) : std::string();
        bool wanted = choice.items.empty() ? item.kind == ITEM_ATTACHMENT : false;
        for (size_t i = 0; i < choice.items.size(); ++i) {
            if (!valueChooses(choice.items[i], item, name, fileName)) continue;
            matchedValue[i] = true;
            wanted = true;
        }
        if (!choice.types.empty()) {
            const std::string_view type = typeOfName(name);
            wanted = wanted && std::any_of(choice.types.begin(), choice.types.end(),
                                           [&](const std::string &glob) { return globMatches(glob, type); });
        }
        if (choice.attachments) wanted = wanted && !item.rawName.empty();
        if (choice.inlineParts) wanted = wanted && item.rawName.empty();
        if (wanted) chosen.numbers.push_back(item.number);
    }
    for (size_t i = 0; i < choice.items.size(); ++i) {
        const std::string &value = choice.items[i];
        if (matchedValue[i] || isGlob(value)) continue;
        if (isNumber(value))
            chosen.errors.push_back("no item " + value + "; " + itemRange(listing));
        else
            chosen.errors.push_back("no item named \"" + value + "\" (its attachments: " + itemNames(listing) + ")");
    }
    return chosen;
}

}  // namespace emlhost::tool
