// token_writer.h - the only code that knows the byte layout of the token
// stream. Every token is appended at outPos and every write first makes
// sure the whole token fits before outEnd: a token that does not fit is
// not written (false / 0 is returned) and nothing past outEnd is touched.
// While the rendering's stage is Staging the output is the reader's
// staging area, which grows on demand instead.
#ifndef EMLREADER_RENDER_TOKEN_WRITER_H
#define EMLREADER_RENDER_TOKEN_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/context.h"

namespace eml {

// Token sizes in bytes, from the public header.
constexpr uint32_t kTokenHeader = EML_TOK_HEADER_SIZE;    // type, total length
constexpr uint32_t kTextTokenHeader = EML_TOK_TEXT_SIZE;  // type, total length, text length
constexpr uint32_t kParaEndToken = EML_TOK_PARA_END_SIZE;
constexpr uint32_t kTabToken = EML_TOK_TAB_SIZE;
constexpr uint32_t kWordToken = EML_TOK_CHARSET_SIZE;  // type, total length, one 32-bit value
static_assert(EML_TOK_CHAR_ATTR_SIZE == kWordToken, "TOK_CHAR_ATTR and TOK_CHARSET carry one word");

// The 132-byte document prologue ending in TOK_CHARSET charset.
bool writePrologue(ReaderContext *context, int32_t charset);

// One TOK_TEXT carrying as much of text (count >= 1) as fits; returns the
// number of text bytes taken, 0 when not even one fits.
size_t writeTextPiece(ReaderContext *context, const uint8_t *text, size_t count);
// The whole text as consecutive TOK_TEXT tokens; false if room ran out
// (what fitted is written).
bool writeText(ReaderContext *context, const uint8_t *text, size_t count);

bool writeParaEnd(ReaderContext *context);
bool writeTab(ReaderContext *context);
bool writeCharset(ReaderContext *context, int32_t charset);
// Bold label sequence: attribute on, the label, attribute off, two tabs.
// Written whole or not at all.
bool writeLabelTokens(ReaderContext *context, const char *label, size_t length);

// The body emitter's per-line writes into the caller's buffer, inline: the
// caller keeps the output position in a local and has checked the room
// (the token's whole size before the hard end).
namespace direct {

inline void putLength(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t getLength(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Exactly count bytes from `from` to `to` (which do not overlap): a run of
// a line or less is copied with a few overlapping moves instead of a call.
inline void copyRun(uint8_t *to, const uint8_t *from, size_t count) {
#if defined(__SSE2__)
    if (count >= 16 && count <= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + count - 16));
        if (count > 32) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + count - 32));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16), c);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + count - 32), d);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + count - 16), b);
        return;
    }
#endif
    if (count >= 8 && count < 16) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + count - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + count - 8, &b, 8);
        return;
    }
    std::memcpy(to, from, count);
}

// TOK_TEXT with count text bytes; room for kTextTokenHeader + count.
inline uint8_t *putText(uint8_t *out, const uint8_t *text, size_t count) {
    out[0] = TOK_TEXT;
    putLength(out + 1, static_cast<uint32_t>(kTextTokenHeader + count));
    putLength(out + kTokenHeader, static_cast<uint32_t>(count));
    copyRun(out + kTextTokenHeader, text, count);
    return out + kTextTokenHeader + count;
}

// TOK_PARA_END; room for kParaEndToken.
inline uint8_t *putParaEnd(uint8_t *out) {
    out[0] = TOK_PARA_END;
    putLength(out + 1, kParaEndToken);
    return out + kParaEndToken;
}

// TOK_TAB; room for kTabToken.
inline uint8_t *putTab(uint8_t *out) {
    out[0] = TOK_TAB;
    putLength(out + 1, kTabToken);
    out[kTokenHeader] = 0;
    return out + kTabToken;
}

}  // namespace direct

// Staging: redirect the output into the staging area (beginStaging: stage
// Staging), then back to the caller's buffer with the staged bytes pending
// (endStaging: stage Body).
void beginStaging(ReaderContext *context);
void endStaging(ReaderContext *context, uint8_t *buffer, uint32_t bufferSize);

// The output is the staging area.
inline bool staging(const ReaderContext *context) {
    return context->renderStage == RenderStage::Staging || context->renderStage == RenderStage::StagingFailed;
}
// Copies pending staged tokens to outPos, splitting a text token that does
// not fit; true when every staged byte has been handed out.
bool drainStaged(ReaderContext *context);
// The same for any area of tokens held by the reader ([data + *read, data +
// length) still to go); with toLimit it also stops once outLimit is reached.
bool drainTokens(ReaderContext *context, uint8_t *data, int32_t length, int32_t *read, bool toLimit);

}  // namespace eml

#endif  // EMLREADER_RENDER_TOKEN_WRITER_H
