// unicode_fold.cpp - case folding and canonical normalisation over the
// generated tables; Hangul syllables by their algorithm (Unicode 3.12).
#include "unicode_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "utf8.h"

namespace emlhost {

namespace {

// N is the longest mapping a table holds. findMapping does a binary search, so a table has to be
// in ascending order of from.
template <size_t N>
struct CodeMapping {
    uint32_t from;
    uint32_t to[N];  // unused places are 0
};

// Both ends are inclusive. The ranges have to ascend without overlapping, since combiningClass
// looks at just one candidate.
struct CombiningRange {
    uint32_t first;
    uint32_t last;
    uint8_t combiningClass;
};

// The table has to be sorted by first, then second, to match the search in compose.
struct Composition {
    uint32_t first;
    uint32_t second;
    uint32_t composite;
};

#include "unicode_tables.inc"

constexpr uint32_t kHangulFirst = 0xAC00;
// kTrailFirst lies one before the first real trailing consonant, so that offset 0 can mean "no
// trailing consonant"; hence the 28 in kTrailCount for 27 consonants.
constexpr uint32_t kLeadFirst = 0x1100, kVowelFirst = 0x1161, kTrailFirst = 0x11A7;
constexpr uint32_t kLeadCount = 19, kVowelCount = 21, kTrailCount = 28;
constexpr uint32_t kBlockCount = kVowelCount * kTrailCount;  // syllables per lead consonant
// 19 * 588 = 11172 syllables, U+AC00 to U+D7A3.
constexpr uint32_t kHangulCount = kLeadCount * kBlockCount;

using CodePoints = std::vector<uint32_t>;

// Ill-formed input is repaired first. The loop depends on that: utf8SequenceLength returns 0 for a
// bad sequence, and at would then never advance.
CodePoints decode(std::string_view utf8) {
    std::string repaired;
    if (!isValidUtf8(utf8)) {
        appendSanitizedUtf8(utf8, repaired);
        // The view now points into repaired, which therefore has to live outside this block, until
        // the loop is done.
        utf8 = repaired;
    }
    CodePoints out;
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        const size_t length = utf8SequenceLength(utf8.substr(at));
        out.push_back(utf8CodePoint(utf8.substr(at, length)));
        at += length;
    }
    return out;
}

std::string encode(const CodePoints &codes) {
    std::string out;
    out.reserve(codes.size());
    for (uint32_t c : codes) appendUtf8(c, out);
    return out;
}

// Returns nullptr when c has no entry, which callers take as "maps to itself".
template <size_t N, size_t Count>
const CodeMapping<N> *findMapping(const CodeMapping<N> (&table)[Count], uint32_t c) {
    const auto *found = std::lower_bound(
        std::begin(table), std::end(table), c,
        [](const CodeMapping<N> &entry, uint32_t value) { return entry.from < value; });
    return found != std::end(table) && found->from == c ? found : nullptr;
}

template <size_t N>
void appendMapped(const CodeMapping<N> &mapping, CodePoints &out) {
    // A mapping that fills all N places has no 0 to stop at; the loop then ends with the array.
    for (uint32_t c : mapping.to) {
        if (c == 0) break;
        out.push_back(c);
    }
}

uint8_t combiningClass(uint32_t c) {
    if (c < 0x300) return 0;
    // Finds the first range that starts after c, so the one before it is the only range that can
    // contain c. The check against its last code point then rules out a gap between ranges.
    const auto *after = std::upper_bound(
        std::begin(kCombiningClasses), std::end(kCombiningClasses), c,
        [](uint32_t value, const CombiningRange &range) { return value < range.first; });
    if (after == std::begin(kCombiningClasses)) return 0;
    const CombiningRange &range = *std::prev(after);
    return c <= range.last ? range.combiningClass : 0;
}

// The table is looked up once and its result is not decomposed again, so an entry has to hold the
// full decomposition. Marks are appended in table order; orderMarks sorts them afterwards.
void appendDecomposed(uint32_t c, CodePoints &out) {
    if (c < 0xC0) {  // nothing below decomposes
        out.push_back(c);
        return;
    }
    if (c >= kHangulFirst && c < kHangulFirst + kHangulCount) {
        // U+D55C has index 10588: 10588 / 588 = 18 gives lead U+1112, the remainder 4 / 28 = 0
        // gives vowel U+1161, and 10588 % 28 = 4 gives trail U+11AB.
        const uint32_t index = c - kHangulFirst;
        out.push_back(kLeadFirst + index / kBlockCount);
        out.push_back(kVowelFirst + (index % kBlockCount) / kTrailCount);
        if (index % kTrailCount != 0) out.push_back(kTrailFirst + index % kTrailCount);
        return;
    }
    if (const auto *mapping = findMapping(kDecompositions, c))
        appendMapped(*mapping, out);
    else
        out.push_back(c);
}

// Canonical ordering: each run of combining marks sorted by class, stably
// (a name may hold thousands of marks in a row: no quadratic sort).
void orderMarks(CodePoints &codes) {
    for (size_t start = 0; start < codes.size();) {
        if (combiningClass(codes[start]) == 0) {
            ++start;
            continue;
        }
        // The run ends before the next code point of class 0. Marks never move across such a
        // starter, and stable sorting keeps marks of equal class in their written order, which is
        // significant.
        size_t end = start + 1;
        while (end < codes.size() && combiningClass(codes[end]) != 0) ++end;
        if (end - start > 1)
            std::stable_sort(codes.begin() + static_cast<std::ptrdiff_t>(start),
                             codes.begin() + static_cast<std::ptrdiff_t>(end),
                             [](uint32_t a, uint32_t b) { return combiningClass(a) < combiningClass(b); });
        start = end;
    }
}

CodePoints decomposed(const CodePoints &codes) {
    CodePoints out;
    // The extra quarter is only an estimate; the vector grows if more is needed.
    out.reserve(codes.size() + codes.size() / 4);
    for (uint32_t c : codes) appendDecomposed(c, out);
    orderMarks(out);
    return out;
}

// The primary composite of a pair, or 0.
uint32_t compose(uint32_t first, uint32_t second) {
    // Lead and vowel make a syllable without a trail: U+1112 and U+1161 give 0xAC00 + (18 * 21 +
    // 0) * 28 = U+D558.
    if (first >= kLeadFirst && first < kLeadFirst + kLeadCount && second >= kVowelFirst &&
        second < kVowelFirst + kVowelCount)
        return kHangulFirst + ((first - kLeadFirst) * kVowelCount + (second - kVowelFirst)) * kTrailCount;
    // Only a syllable that has no trail yet, a multiple of 28 from the first, can take one: U+D558
    // and U+11AB give U+D55C. The strict > leaves out kTrailFirst itself, which stands for no
    // trail.
    if (first >= kHangulFirst && first < kHangulFirst + kHangulCount && (first - kHangulFirst) % kTrailCount == 0 &&
        second > kTrailFirst && second < kTrailFirst + kTrailCount)
        return first + (second - kTrailFirst);
    const auto *found = std::lower_bound(std::begin(kCompositions), std::end(kCompositions),
                                         Composition{first, second, 0}, [](const Composition &a, const Composition &b) {
                                             return a.first != b.first ? a.first < b.first : a.second < b.second;
                                         });
    return found != std::end(kCompositions) && found->first == first && found->second == second ? found->composite : 0;
}

// Canonical composition of decomposed, ordered text. A mark joins the last
// starter unless a mark of the same or a higher class stands between them
// (the marks are in class order, so the last one kept tells); a starter
// joins only the starter right before it.
CodePoints composed(const CodePoints &codes) {
    CodePoints out;
    out.reserve(codes.size());
    size_t starter = 0;
    bool haveStarter = false;
    int lastClass = -1;  // of the last mark kept after the starter; -1 when there is none
    for (uint32_t c : codes) {
        const int cc = combiningClass(c);
        // After a kept mark lastClass is at least 0, so a starter (class 0) fails this test and
        // cannot join across it. A mark that does join is not kept and leaves lastClass as it was,
        // so it blocks nothing after it.
        if (haveStarter && (lastClass == -1 || lastClass < cc)) {
            if (const uint32_t composite = compose(out[starter], c)) {
                out[starter] = composite;
                continue;
            }
        }
        if (cc == 0) {
            starter = out.size();
            haveStarter = true;
            lastClass = -1;
        } else {
            lastClass = cc;
        }
        out.push_back(c);
    }
    return out;
}

// One code point may fold to several through appendMapped. The result is not normalised;
// caselessKey does that itself.
CodePoints folded(const CodePoints &codes) {
    CodePoints out;
    out.reserve(codes.size());
    for (uint32_t c : codes) {
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            continue;
        }
        if (const auto *mapping = findMapping(kCaseFolds, c))
            appendMapped(*mapping, out);
        else
            out.push_back(c);
    }
    return out;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string toNfd(std::string_view utf8) { return encode(decomposed(decode(utf8))); }

std::string toNfc(std::string_view utf8) { return encode(composed(decomposed(decode(utf8)))); }

std::string caseFold(std::string_view utf8) { return encode(folded(decode(utf8))); }

// Two texts that differ only in case or in canonically equivalent spelling get the same key. The
// ASCII branch is a shortcut with the same result, as ASCII text neither decomposes nor composes.
std::string caselessKey(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string out(utf8);
        for (char &c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // Read from the inside out. Marks are ordered before folding because a fold can change a
    // class: U+0345 is a mark but folds to the starter U+03B9. Folding may undo the normal form,
    // so the text is decomposed again, which composed() requires of its input.
    return encode(composed(decomposed(folded(decomposed(decode(utf8))))));
}

std::string_view unicodeTablesVersion() { return kUnicodeVersion; }

}  // namespace emlhost
