// utf8.h - UTF-8 checks and cuts used wherever text from a message is shown
// or turned into a file name.
#ifndef EMLHOST_UTF8_H
#define EMLHOST_UTF8_H

#include <cstddef>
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

// Appends bytes to out with every ill-formed sequence replaced by U+FFFD
// (one per maximal ill-formed subpart).
void appendSanitizedUtf8(std::string_view bytes, std::string &out);

// Equal when ASCII letters are taken without their case (charset names,
// device names, file names compared as case-insensitive file systems do).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The longest prefix of valid UTF-8 text of at most maxBytes bytes that
// does not end inside a character.
size_t utf8CutPoint(std::string_view text, size_t maxBytes);

}  // namespace emlhost

#endif
