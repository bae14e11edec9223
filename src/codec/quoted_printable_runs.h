// quoted_printable_runs.h - the vector paths behind the quoted-printable
// step. The literal stretches of the text: everything up to the next "="
// is copied as it stands, SSE2 where the target has it (every x86-64), 16
// bytes per step; the memchr copy is the reference. And the windowed
// decoder for the middle of a stretch: 64 bytes looked at per step, the
// escape or soft line break at the first "=" decoded without branches, in
// either reading of quoted-printable (Python's leaves its rare cases to the
// careful path).
// Inline: the runs are a few dozen bytes, so a call per run would cost as
// much as the copy.
#ifndef EMLREADER_CODEC_QUOTED_PRINTABLE_RUNS_H
#define EMLREADER_CODEC_QUOTED_PRINTABLE_RUNS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "structure/text.h"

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

// The byte of the escape "=XY": a byte that is no hex digit counts as
// 0x7F, and only the low eight bits are kept.
constexpr uint8_t escapedByte(uint8_t x, uint8_t y) {
    return static_cast<uint8_t>((text::kHexDigitValues[x] << 4 | text::kHexDigitValues[y]) & 0xFF);
}

// The "=" at p and what follows it: an escape "=XY" gives one byte, "="
// LF and "=" CR LF are soft line breaks that give nothing, and after "="
// CR alone the byte that follows is data. With kDropCr a CR the escape
// gives is left out. Reads p[1] and p[2]; writes *out in any case.
template <bool kDropCr>
inline void decodeQpEscape(const uint8_t *&p, uint8_t *&out) {
    const uint8_t c1 = p[1], c2 = p[2];
    const bool isBreak = c1 == '\r' || c1 == '\n';
    const uint8_t byte = escapedByte(c1, c2);
    *out = byte;
    if constexpr (kDropCr) {
        out += (isBreak || byte == '\r') ? 0 : 1;
    } else {
        out += isBreak ? 0 : 1;
    }
    p += (!isBreak || (c1 == '\r' && c2 == '\n')) ? 3 : 2;
}

// The readings of an "=" whose two following bytes are at hand, for the
// windows: decode() decodes it and returns true, or returns false and
// leaves p and out as they are for the careful path.
template <bool kDropCr>
struct QpEscape {
    static bool decode(const uint8_t *&p, uint8_t *&out) {
        decodeQpEscape<kDropCr>(p, out);
        return true;
    }
};

// Python's reading: two hex digits and the soft line breaks "=" LF and "="
// CR LF read as above. "=" CR before any other byte runs to the next LF,
// and "=" before anything else is data that may take two bytes of room:
// those go to the careful path.
struct QpEscapeAsPython {
    static bool decode(const uint8_t *&p, uint8_t *&out) {
        const uint8_t c1 = p[1], c2 = p[2];
        const bool hexPair = (text::kHexDigitValues[c1] | text::kHexDigitValues[c2]) < 16;
        const bool softBreak = c1 == '\n' || (c1 == '\r' && c2 == '\n');
        if (!hexPair && !softBreak) return false;
        *out = escapedByte(c1, c2);
        out += hexPair ? 1 : 0;
        p += c1 == '\n' ? 2 : 3;
        return true;
    }
};

#if defined(__SSE2__)
inline constexpr bool kQpWindowsDecode = true;
#else
inline constexpr bool kQpWindowsDecode = false;  // the careful path does it all
#endif

// Decodes from p while at least 66 bytes of input and 64 of room are
// left: a window without "=" is copied whole, otherwise its bytes before
// the first "=" are, and the "=" is decoded by Escape (one of the two
// above). Bytes of out past the ones produced, inside the room, may be
// overwritten. Leaves the rest (the end of the stretch, the end of the
// room, an "=" that Escape declines, with p on it) to the careful path.
template <class Escape>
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
        if (!Escape::decode(p, out)) return;
    }
#else
    (void)p;
    (void)end;
    (void)out;
    (void)outEnd;
#endif
}

}  // namespace eml

#endif  // EMLREADER_CODEC_QUOTED_PRINTABLE_RUNS_H
