// utf8.h - UTF-8 checks and cuts used wherever text from a message is shown
// or turned into a file name.
#ifndef EMLHOST_UTF8_H
#define EMLHOST_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emlhost {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of bytes (1-4), or
// 0 when it is ill-formed or cut short. Overlongs, surrogates and values
// above U+10FFFF are ill-formed.
size_t utf8SequenceLength(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// The length a sequence with this lead byte has (1-4), 0 for a byte that
// cannot begin one.
size_t utf8ExpectedLength(unsigned char lead);

// True when bytes are a proper beginning of a well-formed sequence, so
// that further bytes could complete it.
bool isUtf8Prefix(std::string_view bytes);

// The number of bytes at the end of bytes (0-3) that begin a character
// not yet complete: the rest of it may come with the next piece, or was
// cut off.
size_t utf8UnfinishedTail(std::string_view bytes);

// Appends bytes to out with every ill-formed sequence replaced by U+FFFD
// (one per maximal ill-formed subpart).
void appendSanitizedUtf8(std::string_view bytes, std::string &out);

// Equal when ASCII letters are taken without their case (charset names,
// device names, file names compared as case-insensitive file systems do).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The longest prefix of valid UTF-8 text of at most maxBytes bytes that
// does not end inside a character.
size_t utf8CutPoint(std::string_view text, size_t maxBytes);

// The code point of the well-formed sequence at the start of bytes (see
// utf8SequenceLength, which must not be 0).
uint32_t utf8CodePoint(std::string_view bytes);
// Appends the UTF-8 form of a code point (below 0x110000, no surrogate).
void appendUtf8(uint32_t codePoint, std::string &out);

// C0 controls, DEL and C1 controls (U+0080-U+009F): what moves a
// terminal's cursor or starts an escape sequence.
constexpr bool isControlCharacter(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
// Characters that change how the text around them is shown without
// showing themselves: the bidi controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), which make "report\u202etxt.exe" read as
// "reportexe.txt", and the zero-width ones (U+200B-U+200D, U+2060-U+2064,
// U+FEFF).
constexpr bool isHiddenFormatCharacter(uint32_t c) {
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace emlhost

#endif
