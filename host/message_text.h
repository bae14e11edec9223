// message_text.h - text taken from a message (item names, header values)
// made into UTF-8 for showing and for file names.
#ifndef EMLHOST_MESSAGE_TEXT_H
#define EMLHOST_MESSAGE_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emlhost {

enum class EncodedWords { Decode, Keep };

// RFC 2047 encoded words are decoded from their own charset (adjacent words
// of one charset are joined first, so a character split between two words
// survives); the text around them is kept when it is valid UTF-8, read as
// ISO-2022-JP when it holds that encoding's escape sequences, and otherwise
// converted from the message's charset. Invalid bytes become U+FFFD; the
// result is always valid UTF-8.
std::string messageTextToUtf8(std::string_view bytes, int32_t messageCharset,
                              EncodedWords words = EncodedWords::Decode);
// The same for text the caller gives up: when it needs no change (valid
// UTF-8 without encoded words or ISO-2022-JP escapes, as most is) it comes
// back as it is, without a copy (a header value can be megabytes long).
std::string messageTextToUtf8Moved(std::string &&bytes, int32_t messageCharset,
                                   EncodedWords words = EncodedWords::Decode);

// A metadata value as a person reads it: the reader keeps the blanks
// around a field's value (the one after the colon), which go; its encoded
// words come decoded already, and the rest is read as the message's text.
// The first form works in place of the value's bytes (it may be megabytes).
std::string metadataValueToUtf8(std::string &&value, int32_t messageCharset);
// The values of a field that occurs more than once, which the reader joins
// with EML_METADATA_JOIN between them, taken apart, each as above (a value
// without the mark gives one).
std::vector<std::string> metadataValuesToUtf8(std::string_view joined, int32_t messageCharset);

}  // namespace emlhost

#endif
