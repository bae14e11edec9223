// qp_runs.h - the literal stretches of quoted-printable text: everything up
// to the next "=" is copied as it stands. SSE2 where the target has it
// (every x86-64), 16 bytes per step; the memchr copy is the reference.
// Inline: the runs are a few dozen bytes, so a call per run would cost as
// much as the copy.
#ifndef EMLREADER_ITEMS_QP_RUNS_H
#define EMLREADER_ITEMS_QP_RUNS_H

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

}  // namespace eml

#endif  // EMLREADER_ITEMS_QP_RUNS_H
