// qp_runs.h - the literal stretches of quoted-printable text: everything up
// to the next "=" is copied as it stands. SSE2 where the target has it
// (every x86-64), 16 bytes per step; the memchr copy is the reference.
// Also the windowed decoder for the middle of a block: 64 bytes looked at
// per step, the escape or soft line break at the first "=" decoded without
// branches. Inline: the runs are a few dozen bytes, so a call per run
// would cost as much as the copy.
#ifndef EMLREADER_ITEMS_QP_RUNS_H
#define EMLREADER_ITEMS_QP_RUNS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace eml {

// Copies the bytes of [in, in + length) before the first "=", at most room
// of them, to out; returns how many. in and out must not overlap. Bytes
// of out after the copied ones, inside room, may be overwritten.
inline size_t copyLiteralRunPortable(const uint8_t *in, size_t length, uint8_t *out, size_t room) {
    const size_t limit = length < room ? length : room;
    if (limit == 0) return 0;
    const void *stop = std::memchr(in, '=', limit);
    const size_t run = stop ? static_cast<size_t>(static_cast<const uint8_t *>(stop) - in) : limit;
    std::memcpy(out, in, run);
    return run;
}

inline size_t copyLiteralRun(const uint8_t *in, size_t length, uint8_t *out, size_t room) {
    size_t done = 0;
#if defined(__SSE2__)
    // Each block is stored whole before its "=" is looked for: the bytes
    // after the stop land in the room and are not counted.
    const __m128i equals = _mm_set1_epi8('=');
    while (length - done >= 16 && room - done >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + done));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), v);
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, equals));
        if (mask != 0) return done + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        done += 16;
    }
#endif
    return done + copyLiteralRunPortable(in + done, length - done, out + done, room - done);
}

// Hex digit values, 0x7F for any other byte: the one table every
// quoted-printable decoder of the reader uses.
inline constexpr std::array<uint8_t, 256> kHexDigitValues = [] {
    std::array<uint8_t, 256> table{};
    for (auto &value : table) value = 0x7F;
    for (uint8_t i = 0; i < 10; ++i) table[static_cast<size_t>('0' + i)] = i;
    for (uint8_t i = 0; i < 6; ++i) {
        table[static_cast<size_t>('A' + i)] = static_cast<uint8_t>(10 + i);
        table[static_cast<size_t>('a' + i)] = static_cast<uint8_t>(10 + i);
    }
    return table;
}();

// The "=" at p and what follows it: an escape "=XY" gives one byte (a byte
// that is no hex digit counts as 0x7F, and only the low eight bits are
// kept), "=" LF and "=" CR LF are soft line breaks that give nothing, and
// after "=" CR alone the byte that follows is data. Reads p[1] and p[2].
inline void decodeQpEscape(const uint8_t *&p, uint8_t *&out) {
    const uint8_t c1 = p[1], c2 = p[2];
    const bool isBreak = c1 == '\r' || c1 == '\n';
    *out = static_cast<uint8_t>((kHexDigitValues[c1] << 4 | kHexDigitValues[c2]) & 0xFF);
    out += isBreak ? 0 : 1;
    p += (!isBreak || (c1 == '\r' && c2 == '\n')) ? 3 : 2;
}

#if defined(__SSE2__)
inline constexpr bool kQpWindowsDecode = true;
#else
inline constexpr bool kQpWindowsDecode = false;  // the careful path does it all
#endif

// Decodes from p while at least 66 bytes of input and 64 of room are
// left: a window without "=" is copied whole, otherwise its bytes before
// the first "=" are, and the "=" is decoded. Bytes of out past the ones
// produced, inside the room, may be overwritten. Leaves the rest (the end
// of the block, the end of the room) to the careful path.
inline void decodeQpWindows(const uint8_t *&p, const uint8_t *end, uint8_t *&out, const uint8_t *outEnd) {
#if defined(__SSE2__)
    const __m128i equals = _mm_set1_epi8('=');
    while (end - p >= 66 && outEnd - out >= 64) {
        uint64_t mask = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), v);
            mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, equals))))
                    << (16 * i);
        }
        if (mask == 0) {
            p += 64;
            out += 64;
            continue;
        }
        const auto run = static_cast<size_t>(__builtin_ctzll(mask));
        p += run;
        out += run;
        decodeQpEscape(p, out);
    }
#else
    (void)p;
    (void)end;
    (void)out;
    (void)outEnd;
#endif
}

}  // namespace eml

#endif  // EMLREADER_ITEMS_QP_RUNS_H
