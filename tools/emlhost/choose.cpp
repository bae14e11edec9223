// choose.cpp - item choice, the extension-to-type table and the glob
// matcher.
#include "choose.h"

#include <algorithm>
#include <array>

#include "message_text.h"
#include "safe_names.h"
#include "status_text.h"
#include "utf8.h"

namespace emlhost::tool {

namespace {

// One row of kTypes. typeOfName returns type as a view, so both fields have to point at storage
// that lasts as long as the program, as the string literals in the table do.
struct TypeEntry {
    std::string_view extension;  // lower case, without the dot
    std::string_view type;
};

// The types people choose by most often; sorted by extension.
constexpr std::array<TypeEntry, 49> kTypes{{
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
    {"mail", "message/rfc822"},  // an attached message, as the reader names it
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
    // Falling back to 1 keeps both matchers moving: a zero step would leave globMatches or
    // setMatches standing at the same byte for good.
    const size_t length = utf8SequenceLength(text);
    return length == 0 ? 1 : length;
}

// A character as compared: its bytes, an ASCII letter in lower case.
std::string folded(std::string_view c) {
    std::string bytes(c);
    // Only a single-byte character can be an ASCII letter. Longer sequences are compared as they
    // are, so an accented capital and its small letter stay different.
    if (bytes.size() == 1) bytes[0] = lowerAscii(bytes[0]);
    return bytes;
}

// Matches a "[...]" set at pattern[0] against the character c; the set's
// length in setLength, 0 when the bracket opens no set (a plain '[').
// UTF-8 byte strings compare in code point order, so ranges of any
// characters work.
bool setMatches(std::string_view pattern, std::string_view c, size_t &setLength) {
    // With "[!a-c]x" against 'B', the '!' sets negated and the range a to c holds the folded 'b',
    // so matched is true. setLength becomes 6, just past the ']', and the result is false because
    // matched equals negated.
    size_t at = 1;
    const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    if (negated) ++at;
    const std::string character = folded(c);
    bool matched = false;
    // A ']' directly after the opening (or after '!' or '^') is a member and not the end, so
    // "[]a]" holds ']' and 'a'; first is there for that case.
    for (bool first = true; at < pattern.size() && (first || pattern[at] != ']'); first = false) {
        const std::string_view low = pattern.substr(at, characterLength(pattern.substr(at)));
        at += low.size();
        std::string_view high = low;
        // A '-' makes a range only when something other than ']' follows it; in "[a-]" it is an
        // ordinary member. Both bounds are taken as whole characters, so a multi-byte one is not
        // cut in the middle.
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
            high = pattern.substr(at + 1, characterLength(pattern.substr(at + 1)));
            at += 1 + high.size();
        }
        if (character >= folded(low) && character <= folded(high)) matched = true;
    }
    // Running off the pattern without a ']' gives 0, which tells globMatches to compare the '[' as
    // a plain character.
    setLength = at < pattern.size() ? at + 1 : 0;
    return setLength != 0 && matched != negated;
}

// What the error of a choice that matches nothing says of the message:
// its last item, the numbers of its attachments and their first names.
class ItemSummary {
public:
    // Called for the items in rising order, so last_ ends as the highest number. The numbers of
    // all attachments are kept, but only the first kNamesShown names are decoded and stored.
    void add(const ItemView &item, bool attachment, int32_t charset) {
        last_ = item.number;
        if (!attachment) return;
        numbers_.push_back(item.number);
        if (names_.size() < kNamesShown) names_.push_back(messageTextToUtf8(item.rawName, charset));
    }
    std::string names() const {
        if (names_.empty()) return "none";
        std::string text;
        for (const std::string &name : names_) text += (text.empty() ? "" : ", ") + name;
        // More numbers than names means the list was cut: with 12 attachments, ten names are
        // followed by ", ...".
        return numbers_.size() > names_.size() ? text + ", ..." : text;
    }
    std::string range() const {
        return "its items are 0 to " + std::to_string(last_) +
               " (attachments: " + (numbers_.empty() ? "none" : numberList(numbers_)) + "; emlhost list shows them)";
    }

private:
    static constexpr size_t kNamesShown = 10;
    int32_t last_ = 0;
    std::vector<int32_t> numbers_;
    std::vector<std::string> names_;
};

// Nine digits (at most 999999999) fit an int, so the std::stoi in valueChooses cannot overflow. A
// longer run of digits is taken for a name.
bool isNumber(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether one -i value chooses the item: its number, or its name as the
// message gives it or as it is written to disk.
bool valueChooses(std::string_view value, const ItemView &item, const std::string &name, const std::string &fileName) {
    // Digits are tested first and settle the matter: "007" chooses item 7, and the value "7" is
    // not compared with an item's name.
    if (isNumber(value)) return std::stoi(std::string(value)) == item.number;
    if (isGlob(value)) return globMatches(value, name) || globMatches(value, fileName);
    return value == name || value == fileName || equalsIgnoringAsciiCase(value, name) ||
           equalsIgnoringAsciiCase(value, fileName);
}

// In the tree view the reader names a part that has no name of its own by
// its position and type ("part-2.1.png"); such a name is not the message's.
bool isPositionName(std::string_view name) {
    constexpr std::string_view kPrefix = "part-";
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    const size_t dot = name.rfind('.');
    // The last dot must leave at least one character of position before it and one of extension
    // after it. This also makes front() and back() below valid, since position is not empty.
    if (dot == std::string_view::npos || dot == name.size() - 1 || dot <= kPrefix.size()) return false;
    const std::string_view position = name.substr(kPrefix.size(), dot - kPrefix.size());
    const std::string_view extension = name.substr(dot + 1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto lowerOrDigit = [&](char c) { return digit(c) || (c >= 'a' && c <= 'z'); };
    // "part-2.1.png" splits into position "2.1" and extension "png" and passes; "part-a.png",
    // "part-1..2.png" and "part-1.PNG" do not.
    return digit(position.front()) && digit(position.back()) &&
           std::all_of(position.begin(), position.end(), [&](char c) { return digit(c) || c == '.'; }) &&
           position.find("..") == std::string_view::npos &&
           std::all_of(extension.begin(), extension.end(), lowerOrDigit);
}

// Works on the raw name, before any charset decoding, as a position name is plain ASCII.
bool hasOwnName(const ItemView &item) { return !item.rawName.empty() && !isPositionName(item.rawName); }

}  // namespace

// The text after the last dot decides: "a.tar.gz" gives application/gzip, while a name that ends
// in a dot or has none gets the fallback. The view returned points at a string literal, so it does
// not depend on name staying alive.
std::string_view typeOfName(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = name.substr(dot + 1);
        // A plain scan, so the lookup does not rely on the order of the table.
        for (const TypeEntry &entry : kTypes)
            if (equalsIgnoringAsciiCase(entry.extension, extension)) return entry.type;
    }
    return "application/octet-stream";
}

bool isGlob(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// Backtracks only to the last '*': linear in the text for each star.
bool globMatches(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0;
    // starP is the pattern position after the last '*', and starT is where that star's run ends in
    // the text for now. While starP is npos no star has been seen, and a mismatch is final.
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
            // A step of 0 means that no set was read: an ordinary character, or a '[' that opens
            // none. A set that was read but did not match keeps its step, so it is not compared
            // again as text.
            if (step == 0) {
                step = characterLength(pattern.substr(p));
                matched = folded(pattern.substr(p, step)) == folded(c);
            }
        }
        if (matched) {
            p += step;
            t += length;
        } else if (starP != std::string_view::npos) {
            // Lets the last star take one more whole character and tries the rest again. For
            // "*.pdf" on "a.b.pdf" the first '.' matches but 'b' is not 'p', so starT goes from 1
            // to 2 and then to 3, where ".pdf" fits.
            p = starP;
            t = starT += characterLength(text.substr(starT));
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so only stars may have been left over: an empty text matches "" and
    // "**" but not "?".
    return p == pattern.size();
}

bool isExtractable(const ItemView &item) {
    return item.kind == ITEM_ATTACHMENT || (item.kind == ITEM_MESSAGE && item.parent >= 0);
}

ChosenItems chooseItems(const Message &message, const ItemChoice &choice, bool verbose) {
    ChosenItems chosen;
    const ItemCount items = countItems(message);
    if (items.status != STATUS_OK) {
        chosen.failure = describeSlotFailure("its items could not be listed", items.status, verbose);
        return chosen;
    }
    // One flag for each -i value, set when an item fits it; after the walk, the values still unset
    // become errors unless they are globs.
    std::vector<bool> matchedValue(choice.items.size(), false);
    // Types need the names as well, because typeOfName works from the extension.
    const bool byName = !choice.items.empty() || !choice.types.empty();
    ItemSummary summary;
    for (int32_t number = 0; number < items.count; ++number) {
        const ItemView item = itemInfo(message, number);
        if (item.status != STATUS_OK) {
            chosen.failure = "item " + std::to_string(number) + ": " +
                             describeSlotFailure("could not be described", item.status, verbose);
            return chosen;
        }
        const bool extractable = isExtractable(item);
        if (byName) summary.add(item, extractable, items.charset);
        // Names are decoded only when a choice looks at them.
        const std::string name = byName ? messageTextToUtf8(item.rawName, items.charset) : std::string();
        const std::string fileName = byName ? makeSafeFileName(name, item.number) : std::string();
        // Without -i the start is every extractable item. With it only the values choose, and they
        // can pick an item that isExtractable refuses, such as the opened message itself by its
        // number.
        bool wanted = choice.items.empty() ? extractable : false;
        // Goes through all values even after one fits, or a second value for the same item would
        // be reported as matching nothing.
        for (size_t i = 0; i < choice.items.size(); ++i) {
            if (!valueChooses(choice.items[i], item, name, fileName)) continue;
            matchedValue[i] = true;
            wanted = true;
        }
        // From here on the filters only narrow the choice. A value stays marked as matched even
        // when a filter then drops its item, so it causes no error.
        if (!choice.types.empty()) {
            const std::string_view type = typeOfName(name);
            wanted = wanted && std::any_of(choice.types.begin(), choice.types.end(),
                                           [&](const std::string &glob) { return globMatches(glob, type); });
        }
        if (choice.attachments) wanted = wanted && hasOwnName(item);
        if (choice.inlineParts) wanted = wanted && !hasOwnName(item);
        if (wanted) chosen.numbers.push_back(item.number);
    }
    for (size_t i = 0; i < choice.items.size(); ++i) {
        const std::string &value = choice.items[i];
        if (matchedValue[i] || isGlob(value)) continue;
        if (isNumber(value))
            chosen.errors.push_back("no item " + value + "; " + summary.range());
        else
            chosen.errors.push_back("no item named \"" + value + "\" (its attachments: " + summary.names() + ")");
    }
    return chosen;
}

}  // namespace emlhost::tool
