// token_writer.h - the only code that knows the byte layout of the token
// stream. Every token is appended at outPos and every write first makes
// sure the whole token fits before outEnd: a token that does not fit is
// not written (false / 0 is returned) and nothing past outEnd is touched.
// While outGrowable is set the output is the reader's staging area, which
// grows on demand instead.
#ifndef EMLREADER_RENDER_TOKEN_WRITER_H
#define EMLREADER_RENDER_TOKEN_WRITER_H

#include <cstddef>
#include <cstdint>

#include "frame/context.h"

namespace eml {

constexpr uint32_t kTextTokenHeader = 9;  // type, total length, text length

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

// Staging: redirect the output into the staging area (beginStaging), then
// back to the caller's buffer with the staged bytes pending (endStaging).
void beginStaging(ReaderContext *context);
void endStaging(ReaderContext *context, uint8_t *buffer, uint32_t bufferSize);
// Copies pending staged tokens to outPos, splitting a text token that does
// not fit; true when every staged byte has been handed out.
bool drainStaged(ReaderContext *context);

}  // namespace eml

#endif  // EMLREADER_RENDER_TOKEN_WRITER_H
