// sha256.cpp - SHA-256 (FIPS 180-4), fed in pieces: the portable rounds,
// and the SHA extensions of x86 processors behind a run-time check (about
// eight times as fast here: emlhost batch hashes every file it writes).
#include "sha256.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Hashes input in 64-byte blocks that advance eight 32-bit state words. update takes pieces of any
// length and keeps a remainder of at most 63 bytes for the next call; blocks passes full ones to
// the portable or the instruction routine, as the constructor settled for that object. Both leave
// the state in the same word order, so the digest does not depend on the choice. hex pads by
// calling update itself, which changes the object, so it comes last and once.
#define EML_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace emlhost {

namespace {

// Read singly by portableBlock and four at a time by instructionBlocks, so the order matters to
// both.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void portableBlock(uint32_t state[8], const uint8_t *p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
    // Starts at 16 because each word is built from those 2, 7, 15 and 16 places back; the sums
    // wrap modulo 2^32 as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#ifdef EML_SHA_INSTRUCTIONS

// All three features named in instructionBlocks' target attribute must be present, or running it
// would raise an illegal instruction.
bool hasShaInstructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
}

// Four rounds per group: the message words of group i are w[i % 4]; the
// schedule for later groups is made as the rounds go (sha256msg1 from
// group 1, sha256msg2 from group 3).
__attribute__((target("sha,sse4.1,ssse3"))) void instructionBlocks(uint32_t state[8], const uint8_t *p, size_t count) {
    // Reverses the bytes within each 32-bit lane, as message words are big-endian: 61 62 63 80 is
    // read as 0x61626380.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), 0x1B);
    // The round instruction wants the state as ABEF and CDGH, not in memory order; until the blend
    // below, cdgh really holds e to h.
    __m128i abef = _mm_alignr_epi8(cdab, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, cdab, 0xF0);
    for (; count > 0; --count, p += 64) {
        const __m128i abefStart = abef, cdghStart = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), byteSwap);
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            __m128i &now = w[i % 4];
            __m128i message = _mm_add_epi32(now, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kRound + 4 * i)));
            // Two rounds give the new ABEF, while the old ABEF becomes the new CDGH. The variables
            // thus swap roles here, and the second call below swaps them back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            if (i >= 3 && i <= 14) {
                __m128i &later = w[(i + 1) % 4];
                // Completes group i + 1, begun by sha256msg1 two groups ago. It needs group i - 1
                // still intact, so it must run before the sha256msg1 step below overwrites that
                // slot.
                later = _mm_sha256msg2_epu32(_mm_add_epi32(later, _mm_alignr_epi8(now, w[(i + 3) % 4], 4)), now);
            }
            // The instruction uses only the low two lanes, so the upper two words move down for
            // the next two rounds.
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
            if (i >= 1 && i <= 12) w[(i + 3) % 4] = _mm_sha256msg1_epu32(w[(i + 3) % 4], now);
        }
        abef = _mm_add_epi32(abef, abefStart);
        cdgh = _mm_add_epi32(cdgh, cdghStart);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

bool useInstructions() {
#ifdef EML_SHA_INSTRUCTIONS
    // The processor is queried once, on the first call.
    static const bool available = hasShaInstructions();
    return available;
#else
    return false;
#endif
}

}  // namespace

Sha256::Sha256(bool allowInstructions)
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      instructions_(allowInstructions && useInstructions()),
      buffer_{} {}

// count may be 0, which leaves the state as it was.
void Sha256::blocks(const uint8_t *p, size_t count) {
#ifdef EML_SHA_INSTRUCTIONS
    if (instructions_) {
        instructionBlocks(state_, p, count);
        return;
    }
#endif
    for (; count > 0; --count, p += 64) portableBlock(state_, p);
}

// Whole blocks of the input are hashed where they lie, without a copy.
void Sha256::update(const void *data, size_t length) {
    auto *p = static_cast<const uint8_t *>(data);
    total_ += length;
    // With 60 bytes held and 100 arriving, 4 complete the buffer, 64 are hashed in place and 32
    // are kept.
    if (used_ > 0) {
        const size_t n = std::min(length, sizeof buffer_ - used_);
        std::memcpy(buffer_ + used_, p, n);
        used_ += n;
        p += n;
        length -= n;
        if (used_ < sizeof buffer_) return;
        blocks(buffer_, 1);
        used_ = 0;
    }
    blocks(p, length / 64);
    p += length / 64 * 64;
    length %= 64;
    std::memcpy(buffer_, p, length);
    used_ = length;
}

std::string Sha256::hex() {
    // Taken before padding, since update adds the padding bytes to total_ as well.
    const uint64_t bits = total_ * 8;
    const uint8_t one = 0x80, zero = 0;
    // After "abc", the 0x80 makes used_ 4 and 52 zeros bring it to 56; from 60 held bytes the
    // zeros run through the end of the block into another one.
    update(&one, 1);
    while (used_ != 56) update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // These 8 bytes fill the block from 56 to 64, so update hashes it and nothing stays buffered.
    update(length, 8);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t word : state_)
        for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(word >> shift) & 0xf];
    return out;
}

std::string sha256(std::string_view data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.hex();
}

}  // namespace emlhost
