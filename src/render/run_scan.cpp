// run_scan.cpp - finding the end of a text run: the byte-table reference,
// the mask of the last bytes of a window, and the one-off search; and the
// removal of CR bytes from a decoded body.
#include "render/run_scan.h"

#include <array>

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

uint64_t runBreakMaskPortable(const uint8_t *base, const uint8_t *end) {
    const ptrdiff_t count = end - base < 64 ? end - base : 64;
    uint64_t mask = 0;
    for (ptrdiff_t i = 0; i < count; ++i) mask |= static_cast<uint64_t>(kRunBreak[base[i]]) << i;
    return mask;
}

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
    size_t from = 0, kept = 0;
#if defined(__SSE2__)
    // Sixteen bytes are loaded, then stored at the write position, which
    // never passes the read position: a store ends at or before the end of
    // the bytes just loaded. A block with one CR (a line end) is stored
    // with the bytes after it moved down by one; several go byte by byte.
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

#ifdef EML_HAVE_AVX2_RUN_SCAN
bool haveAvx2RunScan() { return __builtin_cpu_supports("avx2"); }
#endif

const uint8_t *findRunBreak(const uint8_t *p, const uint8_t *end) {
#ifdef EML_HAVE_AVX2_RUN_SCAN
    if (haveAvx2RunScan()) return RunScanner<Avx2BreakMask>(end).next(p);
#endif
    return RunScanner<PortableBreakMask>(end).next(p);
}

}  // namespace eml
