// run_scan.h - the search the body emitter makes for the end of a text
// run: the first CR, LF, TAB or NUL byte. The scanner classifies 64 bytes
// at a time into a bit mask and answers every run end inside them from
// that mask, so a window of short lines costs one classification per 64
// bytes and no unpredictable branch per 16. SSE2 where the target has it
// (every x86-64), AVX2 behind a run-time check; the byte loop is the
// reference.
#ifndef EMLREADER_RENDER_RUN_SCAN_H
#define EMLREADER_RENDER_RUN_SCAN_H

#include <cstddef>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define EML_HAVE_AVX2_RUN_SCAN 1
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace eml {

// First byte of [p, end) that is CR, LF, TAB or NUL, or end.
const uint8_t *findRunBreak(const uint8_t *p, const uint8_t *end);
const uint8_t *findRunBreakPortable(const uint8_t *p, const uint8_t *end);

// Bit i set when base[i] is a break byte, for i below min(64, end - base);
// the bits from end on are clear. Reads nothing at or past end.
uint64_t runBreakMaskPortable(const uint8_t *base, const uint8_t *end);

inline constexpr bool isRunBreak(uint8_t byte) { return byte == '\r' || byte == '\n' || byte == '\t' || byte == 0; }

#if defined(__SSE2__)
// The 64 bytes at base, all readable.
inline uint64_t runBreakMaskSse2(const uint8_t *base) {
    const __m128i nul = _mm_setzero_si128(), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r');
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + 16 * i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, tab)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * i);
    }
    return mask;
}
#endif

#ifdef EML_HAVE_AVX2_RUN_SCAN
// The 64 bytes at base, all readable. A byte is a break when the table
// entry its low nibble picks equals it: only 0, 9, 10 and 13 map to
// themselves; bytes from 0x80 up pick 0 and never match.
__attribute__((target("avx2"))) inline uint64_t runBreakMaskAvx2(const uint8_t *base) {
    const __m256i table = _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, 9, 10, -1, -1, 13, -1, -1, 0, -1, -1,
                                           -1, -1, -1, -1, -1, -1, 9, 10, -1, -1, 13, -1, -1);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + 32));
    const auto lowMask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, low), low)));
    const auto highMask =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, high), high)));
    return static_cast<uint64_t>(highMask) << 32 | lowMask;
}

bool haveAvx2RunScan();
#endif

// The break mask of the 64 bytes at base, or of the bytes left before end
// when fewer remain.
struct PortableBreakMask {
    static uint64_t at(const uint8_t *base, const uint8_t *end) {
#if defined(__SSE2__)
        if (end - base >= 64) return runBreakMaskSse2(base);
#endif
        return runBreakMaskPortable(base, end);
    }
};

#ifdef EML_HAVE_AVX2_RUN_SCAN
struct Avx2BreakMask {
    __attribute__((target("avx2"))) static uint64_t at(const uint8_t *base, const uint8_t *end) {
        if (end - base >= 64) return runBreakMaskAvx2(base);
        return runBreakMaskPortable(base, end);
    }
};
#endif

// Finds run ends in one window, front to back: each search starts at or
// after the last one. Mask is PortableBreakMask or Avx2BreakMask.
template <class Mask>
class RunScanner {
public:
    explicit RunScanner(const uint8_t *end) : base_(end), end_(end) {}

    // First break byte in [p, end), or end.
    __attribute__((always_inline)) const uint8_t *next(const uint8_t *p) {
        if (p >= base_ && static_cast<size_t>(p - base_) < 64) {
            const uint64_t left = mask_ & (~uint64_t{0} << (p - base_));
            if (left != 0) return base_ + __builtin_ctzll(left);
            p = base_ + 64;  // no break before the end of this mask
        }
        for (;;) {
            if (p >= end_) {
                base_ = end_;
                mask_ = 0;
                return end_;
            }
            base_ = p;
            mask_ = Mask::at(p, end_);
            if (mask_ != 0) return base_ + __builtin_ctzll(mask_);
            p += 64;
        }
    }

private:
    const uint8_t *base_;  // start of the bytes mask_ describes
    const uint8_t *end_;
    uint64_t mask_ = 0;
};

}  // namespace eml

#endif  // EMLREADER_RENDER_RUN_SCAN_H
