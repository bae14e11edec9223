// charset_conv.h - conversion of text in a message's encoding to UTF-8.
// iconv does the work on POSIX systems, MultiByteToWideChar on Windows;
// UTF-8 itself is checked and repaired here without either.
#ifndef EMLHOST_CHARSET_CONV_H
#define EMLHOST_CHARSET_CONV_H

#include <memory>
#include <string>
#include <string_view>

#include "charset_table.h"

namespace emlhost {

// One conversion in progress. Text may arrive in pieces cut anywhere, even
// inside a character or an escape sequence: a decoder keeps the unfinished
// tail and its shift state until the next piece or finish().
class Decoder {
public:
    virtual ~Decoder() = default;
    // Appends the UTF-8 for bytes to out; bytes that cannot be converted
    // become U+FFFD.
    virtual void feed(std::string_view bytes, std::string &out) = 0;
    // Ends the text: an unfinished tail becomes U+FFFD; the state is reset
    // so that the decoder can start a new text.
    virtual void finish(std::string &out) = 0;
    // True when bytes below 0x80 fed now would come out unchanged (no
    // unfinished character, no shift state): the caller may then copy
    // ASCII text itself.
    virtual bool passesAscii() const { return false; }
};

// Length of the run of bytes below 0x80 at the start of bytes; SSE2 where
// the target has it, 16 bytes per step.
size_t asciiPrefix(std::string_view bytes);
// True when every byte is below 0x80; SSE2 likewise.
bool isAscii(std::string_view bytes);
// Copies bytes to `to` (room for bytes.size(), nothing past it written)
// and tells whether every byte was below 0x80: one pass for the check and
// the copy of a line of text. SSE2 likewise.
bool copyIfAscii(char *to, std::string_view bytes);
// The byte loops: the reference for the vector forms.
size_t asciiPrefixPortable(std::string_view bytes);
bool isAsciiPortable(std::string_view bytes);

// The value of a base64 letter (RFC 4648), -1 for any other byte: what
// RFC 2047 B words and UTF-7's shifted runs are written in.
int base64Value(char c);

// A decoder for the encoding, or null when this system cannot convert it.
std::unique_ptr<Decoder> makeDecoder(const Encoding &encoding);

// Like makeDecoder, but never null: an encoding this system cannot convert
// gets a decoder that keeps ASCII and replaces every other byte.
std::unique_ptr<Decoder> makeDecoderOrFallback(const Encoding &encoding);

// Converts a whole text at once.
std::string decodeToUtf8(Decoder &decoder, std::string_view bytes);

}  // namespace emlhost

#endif
