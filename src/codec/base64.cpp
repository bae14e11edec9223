// base64.cpp - the base64 step: whole groups in lines go through the line
// decoder (pre-shifted lookup tables, and AVX2 with 32 characters into 24
// bytes per step behind a run-time check of the processor; both stop at the
// same place with the same output), and everything else (padding, stray
// bytes, a group cut by a line end or by the end of a stretch) one
// character at a time through the same table.
#include "codec/base64.h"

#include <array>

#include "codec/carriage_returns.h"
#include "structure/text.h"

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

// One step of the portable decoder at progress: passes over a line end or
// decodes one group. False when the decoding stops here.
inline bool portableStep(const uint8_t *in, size_t length, uint8_t *out, size_t room, DecodeStep &at) {
    if (at.consumed >= length) return false;
    if (text::isLineByte(in[at.consumed])) {
        ++at.consumed;
        return true;
    }
    if (length - at.consumed < 4 || room - at.produced < 3) return false;
    const uint8_t *g = in + at.consumed;
    const auto &t = kGroupTables;
    const uint32_t bits = t[0][g[0]] | t[1][g[1]] | t[2][g[2]] | t[3][g[3]];
    if (bits & kInvalid) return false;
    uint8_t *o = out + at.produced;
    o[0] = static_cast<uint8_t>(bits >> 16);
    o[1] = static_cast<uint8_t>(bits >> 8);
    o[2] = static_cast<uint8_t>(bits);
    at.consumed += 4;
    at.produced += 3;
    return true;
}

#ifdef EML_HAVE_AVX2_PATH
// Classification and translation after the nibble method of Muła and
// Lemire: a byte is in the alphabet when its low-nibble class set and
// high-nibble class bit do not meet; the sextet is the byte plus an offset
// chosen by its high nibble ("/" shares its nibble with "+" and gets its
// own offset). Lanes of bytes outside the alphabet decode to garbage that
// stays inside their own group, so the groups before the first such byte
// are decoded correctly and are the only ones counted.
//
// The whole 24 bytes of a step are stored even when fewer groups are
// whole: the bytes past the ones produced lie inside the room and are
// overwritten by the next step or never handed out. That saves a small
// copy at every line end.
__attribute__((target("avx2"))) DecodeStep avx2Lines(const uint8_t *in, size_t length, uint8_t *out, size_t room) {
    const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                                0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pairWeights = _mm256_set1_epi32(0x01400140);
    const __m256i quadWeights = _mm256_set1_epi32(0x00011000);
    const __m256i packBytes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                               10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i packLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);

    DecodeStep at{0, 0};
    for (;;) {
        if (length - at.consumed < 32 || room - at.produced < 24) {
            if (!portableStep(in, length, out, room, at)) return at;
            continue;
        }
        const uint8_t *p = in + at.consumed;
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
        const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(lowClasses, _mm256_and_si256(text, nibble)),
                                                 _mm256_shuffle_epi8(highClasses, high));
        const auto outside = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, zero)));
        const size_t groups = outside == 0 ? 8 : static_cast<size_t>(__builtin_ctz(outside)) / 4;
        if (groups > 0) {
            const __m256i isSlash = _mm256_cmpeq_epi8(text, slash);
            const __m256i sextets = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(isSlash, high)));
            const __m256i quads = _mm256_madd_epi16(_mm256_maddubs_epi16(sextets, pairWeights), quadWeights);
            const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, packBytes), packLanes);
            uint8_t *o = out + at.produced;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(packed));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 16), _mm256_extracti128_si256(packed, 1));
            at.consumed += 4 * groups;
            at.produced += 3 * groups;
            if (groups == 8) continue;
        }
        // The byte that stopped the block: line ends where a group starts
        // are passed over; anything else, or a byte inside a group, ends
        // the decoding.
        if (!text::isLineByte(in[at.consumed])) return at;
        do {
            ++at.consumed;
        } while (at.consumed < length && text::isLineByte(in[at.consumed]));
    }
}

bool haveAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

// The bytes of a group whose fourth character has value last (0 for "="):
// three, or fewer when the group holds padding.
size_t groupBytes(const Base64State &state, bool padded, uint32_t last, uint8_t bytes[3]) {
    const uint32_t bits = state.bits | last;
    bytes[0] = static_cast<uint8_t>(bits >> 16);
    bytes[1] = static_cast<uint8_t>(bits >> 8);
    bytes[2] = static_cast<uint8_t>(bits);
    if (state.padAt == 2) return 1;
    return padded ? 2 : 3;
}

DecodeStep endData(Base64State *state, size_t length, size_t produced) {
    state->ended = true;
    return {length, produced};
}

// Python's reading: the bytes the characters of an unfinished group have
// given (one for two, two for three), written at out when room holds them.
size_t partialGroup(const Base64State &state, uint8_t *out, size_t room) {
    const size_t count = state.taken >= 2 ? state.taken - 1u : 0u;
    if (count > room) return 0;
    for (size_t k = 0; k < count; ++k) out[k] = static_cast<uint8_t>(state.bits >> (16 - 8 * k));
    return count;
}

}  // namespace

DecodeStep decodeBase64LinesPortable(const uint8_t *in, size_t length, uint8_t *out, size_t room) {
    DecodeStep at{0, 0};
    while (portableStep(in, length, out, room, at)) {
    }
    return at;
}

DecodeStep decodeBase64Lines(const uint8_t *in, size_t length, uint8_t *out, size_t room) {
#ifdef EML_HAVE_AVX2_PATH
    if (length >= 32 && haveAvx2()) return avx2Lines(in, length, out, room);
#endif
    return decodeBase64LinesPortable(in, length, out, room);
}

DecodeStep decodeBase64Step(Base64State *state, const uint8_t *in, size_t length, uint8_t *out, size_t room) {
    if (state->ended) return {length, 0};
    const auto &values = kGroupTables[3];
    size_t i = 0, o = 0;
    while (i < length) {
        if (state->taken == 0) {
            if (length - i >= 4 && room - o >= 3) {
                const DecodeStep lines = decodeBase64Lines(in + i, length - i, out + o, room - o);
                i += lines.consumed;
                o += state->dropCr ? dropCarriageReturns(out + o, lines.produced) : lines.produced;
                if (i == length) break;
            }
            // A hyphen where a group would start is a boundary line.
            if (in[i] == '-' && !state->asPython) return endData(state, length, o);
        }
        const uint8_t c = in[i];
        const bool padded = c == '=';
        const uint32_t value = padded ? 0 : values[c];
        if (value & kInvalid) {
            ++i;
            continue;
        }
        if (state->asPython) {
            if (padded) {
                if (state->taken >= 2 && state->taken + ++state->pads >= 4) {
                    const size_t count = state->taken - 1u;
                    if (count > room - o) {
                        --state->pads;
                        return {i, o};  // the group waits for room
                    }
                    o += partialGroup(*state, out + o, room - o);
                    return endData(state, length, o);
                }
                ++i;
                continue;
            }
            state->pads = 0;
        }
        if (state->taken < 3) {
            if (padded) {
                if (state->taken < 2) return endData(state, length, o);
                if (state->padAt == 4) state->padAt = state->taken;
            }
            state->bits |= value << (18 - 6 * state->taken);
            state->taken += 1;
            ++i;
            continue;
        }
        uint8_t bytes[3];
        const size_t count = groupBytes(*state, padded, value, bytes);
        size_t kept = count;
        if (state->dropCr) {
            for (size_t k = 0; k < count; ++k) kept -= bytes[k] == '\r' ? 1 : 0;
        }
        if (kept > room - o) return {i, o};  // the group waits for room
        for (size_t k = 0; k < count; ++k) {
            if (!state->dropCr || bytes[k] != '\r') out[o++] = bytes[k];
        }
        ++i;
        const bool last = count < 3;
        state->bits = 0;
        state->taken = 0;
        state->padAt = 4;
        if (last) return endData(state, length, o);
    }
    return {i, o};
}

size_t finishBase64(Base64State *state, uint8_t *out, size_t room) {
    // An unfinished group gives nothing, but in Python's reading.
    const size_t count = state->asPython && !state->ended ? partialGroup(*state, out, room) : 0;
    state->bits = 0;
    state->taken = 0;
    state->ended = true;
    return count;
}

}  // namespace eml
