// token_text.h - readable forms of the get-text token stream for tests:
// a compact one-line notation for tables of small cases, and a merged
// one-token-per-line dump in which adjacent text tokens are joined, so
// that renderings made with different buffer sizes compare equal. Also
// the document prologue the reader writes, and the merge itself, which
// the robustness checks share.
#ifndef EML_TESTS_SUPPORT_TOKEN_TEXT_H
#define EML_TESTS_SUPPORT_TOKEN_TEXT_H

#include <string>
#include <string_view>

namespace emltest {

// The EML_PROLOGUE_SIZE-byte document prologue as the reader writes it
// for charset.
std::string prologueBytes(int charset);
// True when stream starts with the prologue; its charset value is not
// compared.
bool startsWithPrologue(std::string_view stream);

// Compact notation, after the prologue when the stream starts with one:
// text as it stands (control bytes as \xNN), [b] and [/b] for the bold
// attribute, [t] for a tab, [p] for a paragraph end, [cs N] for a charset
// switch. Adjacent text tokens read as one text. "MALFORMED" marks a
// stream that is not a whole number of well-formed tokens.
std::string compact(std::string_view stream);

// One line per token with adjacent text tokens merged (the prologue
// included), as TEXT "...", PARA_END, CHARSET 7 and so on.
std::string mergedDump(std::string_view stream);

// The stream with every run of adjacent TOK_TEXT tokens merged into one,
// re-serialised; two renderings that differ only in where text runs were
// split compare equal. Reading stops at the first malformed token.
std::string mergeTextRuns(std::string_view stream);

}  // namespace emltest

#endif  // EML_TESTS_SUPPORT_TOKEN_TEXT_H
