// run_scan.cpp - finding the end of a text run, 16 bytes at a time with
// SSE2 where the target has it, a byte table otherwise.
#include "render/run_scan.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace eml {

namespace {

constexpr std::array<bool, 256> kRunBreak = [] {
    std::array<bool, 256> table{};
    table['\r'] = table['\n'] = table['\t'] = table[0] = true;
    return table;
}();

}  // namespace

const uint8_t *findRunBreakPortable(const uint8_t *p, const uint8_t *end) {
    while (p < end && !kRunBreak[*p]) ++p;
    return p;
}

const uint8_t *findRunBreak(const uint8_t *p, const uint8_t *end) {
#if defined(__SSE2__)
    // All four break bytes are below 14: a block without such a byte is
    // passed over after one compare; a block with one is looked at exactly.
    const __m128i thirteen = _mm_set1_epi8(13);
    const __m128i nul = _mm_setzero_si128(), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, thirteen), v);
        if (_mm_movemask_epi8(low) != 0) {
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, tab)),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, thirteen)));
            const int mask = _mm_movemask_epi8(hit);
            if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    return findRunBreakPortable(p, end);
}

}  // namespace eml
