// display_width.cpp - the width lookup over the generated table.
#include "display_width.h"

#include <algorithm>
#include <iterator>

#include "utf8.h"

namespace emlhost::tool {

namespace {

// Both ends are inclusive. A table must be sorted by first, without overlaps, or the binary search
// in inTable misses entries.
struct WidthRange {
    uint32_t first;
    uint32_t last;
};

#include "width_table.inc"

template <size_t N>
bool inTable(const WidthRange (&table)[N], uint32_t codePoint) {
    // Finds the first range starting beyond codePoint, so only the one before it can match: with
    // 10-20 and 30-40, 25 steps back to 10-20 and fails, being above 20.
    const auto *after = std::upper_bound(std::begin(table), std::end(table), codePoint,
                                         [](uint32_t value, const WidthRange &range) { return value < range.first; });
    return after != std::begin(table) && codePoint <= std::prev(after)->last;
}

}  // namespace

int characterWidth(uint32_t codePoint) {
    if (codePoint < 0x300) return 1;
    // Checked before the wide table, so zero wins for a code point in both.
    if (inTable(kZeroWidth, codePoint)) return 0;
    return inTable(kDoubleWidth, codePoint) ? 2 : 1;
}

size_t displayWidth(std::string_view utf8) {
    size_t width = 0;
    for (size_t at = 0; at < utf8.size();) {
        if (static_cast<unsigned char>(utf8[at]) < 0x80) {
            ++width;
            ++at;
            continue;
        }
        const size_t length = utf8SequenceLength(utf8.substr(at));
        // Advancing by the length of 0 would loop forever.
        if (length == 0) {
            ++width;
            ++at;
            continue;
        }
        width += static_cast<size_t>(characterWidth(utf8CodePoint(utf8.substr(at, length))));
        at += length;
    }
    return width;
}

}  // namespace emlhost::tool
