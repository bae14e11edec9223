// carriage_returns.cpp - CR removal: the text before the first CR is found
// with memchr and left where it is (text without CR costs one search);
// from there sixteen bytes a step, each block with at most one CR (a line
// end) stored with the bytes after it moved down by one.
#include "codec/carriage_returns.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace eml {

size_t dropCarriageReturnsPortable(uint8_t *bytes, size_t count) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        bytes[kept] = byte;
        kept += byte != '\r';
    }
    return kept;
}

size_t dropCarriageReturns(uint8_t *bytes, size_t count) {
    const void *first = count > 0 ? std::memchr(bytes, '\r', count) : nullptr;
    if (!first) return count;
    size_t from = static_cast<size_t>(static_cast<const uint8_t *>(first) - bytes);
    size_t kept = from;
#if defined(__SSE2__)
    // Sixteen bytes are loaded, then stored at the write position, which
    // never passes the read position: a store ends at or before the end of
    // the bytes just loaded. Blocks with several CRs go byte by byte.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    while (count - from >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + from));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        if ((found & (found - 1)) != 0) {
            for (size_t i = 0; i < 16; ++i) {
                const uint8_t byte = bytes[from + i];
                bytes[kept] = byte;
                kept += byte != '\r';
            }
            from += 16;
            continue;
        }
        const int at = __builtin_ctz(found | 0x10000u);  // 16 when there is none
        const __m128i before = _mm_cmplt_epi8(places, _mm_set1_epi8(static_cast<char>(at)));
        const __m128i joined = _mm_or_si128(_mm_and_si128(before, v), _mm_andnot_si128(before, _mm_srli_si128(v, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + kept), joined);
        kept += found != 0 ? 15 : 16;
        from += 16;
    }
#endif
    for (; from < count; ++from) {
        const uint8_t byte = bytes[from];
        bytes[kept] = byte;
        kept += byte != '\r';
    }
    return kept;
}

}  // namespace eml
