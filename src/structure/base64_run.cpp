// base64_run.cpp - runs of whole base64 groups decoded with lookup tables,
// and with AVX2 (32 characters into 24 bytes per step) behind a run-time
// check of the processor. Both paths stop before the same group.
#include "structure/base64_run.h"

#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define EML_HAVE_AVX2_PATH 1
#include <immintrin.h>
#endif

namespace eml {

namespace {

constexpr uint32_t kInvalid = 0x80000000u;

// The four pre-shifted tables: the value of a character in the first,
// second, third and fourth place of a group, or kInvalid for any byte
// outside the alphabet; OR-ing four entries gives the group's 24 bits.
constexpr std::array<std::array<uint32_t, 256>, 4> kGroupTables = [] {
    std::array<std::array<uint32_t, 256>, 4> tables{};
    for (auto &table : tables) table.fill(kInvalid);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint32_t value = 0; value < 64; ++value) {
        const auto c = static_cast<uint8_t>(alphabet[value]);
        tables[0][c] = value << 18;
        tables[1][c] = value << 12;
        tables[2][c] = value << 6;
        tables[3][c] = value;
    }
    return tables;
}();

// Decodes groups from in while they are whole and valid; count groups at most.
size_t portableGroups(const uint8_t *in, size_t groups, uint8_t *out) {
    const auto &t = kGroupTables;
    size_t done = 0;
    for (; done < groups; ++done) {
        const uint8_t *g = in + 4 * done;
        const uint32_t bits = t[0][g[0]] | t[1][g[1]] | t[2][g[2]] | t[3][g[3]];
        if (bits & kInvalid) break;
        uint8_t *o = out + 3 * done;
        o[0] = static_cast<uint8_t>(bits >> 16);
        o[1] = static_cast<uint8_t>(bits >> 8);
        o[2] = static_cast<uint8_t>(bits);
    }
    return done;
}

#ifdef EML_HAVE_AVX2_PATH
// Classification and translation after the nibble method of Muła and
// Lemire: a byte is in the alphabet when its low-nibble class set and
// high-nibble class bit do not meet; the sextet is the byte plus an offset
// chosen by its high nibble ("/" shares its nibble with "+" and gets its
// own offset).
__attribute__((target("avx2"))) size_t avx2Blocks(const uint8_t *in, size_t blocks, uint8_t *out) {
    const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                                0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                                 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i pairWeights = _mm256_set1_epi32(0x01400140);
    const __m256i quadWeights = _mm256_set1_epi32(0x00011000);
    const __m256i packBytes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                               4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i packLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    size_t done = 0;
    for (; done < blocks; ++done) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * done));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
        const __m256i low = _mm256_and_si256(text, nibble);
        const __m256i highClass = _mm256_shuffle_epi8(highClasses, high);
        const __m256i lowClass = _mm256_shuffle_epi8(lowClasses, low);
        if (!_mm256_testz_si256(lowClass, highClass)) break;
        const __m256i isSlash = _mm256_cmpeq_epi8(text, slash);
        const __m256i offset = _mm256_shuffle_epi8(offsets, _mm256_add_epi8(isSlash, high));
        const __m256i sextets = _mm256_add_epi8(text, offset);
        const __m256i pairs = _mm256_maddubs_epi16(sextets, pairWeights);
        const __m256i quads = _mm256_madd_epi16(pairs, quadWeights);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, packBytes), packLanes);
        // 24 bytes exactly: 16 and 8, nothing past the run's output.
        uint8_t *o = out + 24 * done;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 16), _mm256_extracti128_si256(packed, 1));
    }
    return done;
}

bool haveAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

}  // namespace

size_t decodeBase64RunPortable(const uint8_t *in, size_t length, uint8_t *out) {
    return 4 * portableGroups(in, length / 4, out);
}

size_t decodeBase64Run(const uint8_t *in, size_t length, uint8_t *out) {
    size_t consumed = 0;
#ifdef EML_HAVE_AVX2_PATH
    // A block that fails the check holds a byte outside the alphabet; the
    // portable decoder then finds the group it is in.
    if (length >= 32 && haveAvx2()) consumed = 32 * avx2Blocks(in, length / 32, out);
#endif
    return consumed + decodeBase64RunPortable(in + consumed, length - consumed, out + consumed / 4 * 3);
}

size_t removeCarriageReturns(uint8_t *bytes, size_t count) {
    auto *cr = static_cast<uint8_t *>(std::memchr(bytes, '\r', count));
    if (!cr) return count;
    uint8_t *to = cr;
    const uint8_t *from = cr + 1;
    const uint8_t *end = bytes + count;
    while (from < end) {
        const auto *next = static_cast<const uint8_t *>(std::memchr(from, '\r', static_cast<size_t>(end - from)));
        const uint8_t *stop = next ? next : end;
        const auto run = static_cast<size_t>(stop - from);
        std::memmove(to, from, run);
        to += run;
        if (!next) break;
        from = next + 1;
    }
    return static_cast<size_t>(to - bytes);
}

}  // namespace eml
