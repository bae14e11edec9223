// message_text.cpp - RFC 2047 encoded-word decoding and the conversion of
// the plain text around the words.
#include "message_text.h"
#include "emlreader.h"

#include <cctype>
#include <optional>
#include <vector>

#include "charset_conv.h"
#include "charset_table.h"
#include "utf8.h"

namespace emlhost {

namespace {

// charset is a view into the parsed text, so a word must not outlive that text; bytes is a copy of
// its own.
struct EncodedWord {
    std::string_view charset;
    std::string bytes;  // decoded, still in charset
    size_t end = 0;     // offset just past "?="
};

// Gives -1 for anything but a hex digit, which decodeQ uses to tell an escape from a plain equals
// sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An underscore stands for a space, and an equals sign without two hex digits after it is kept as
// it is. "a=20b_c" becomes "a b c", while "a=4" stays unchanged.
std::string decodeQ(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Gathers 6 bits per character and writes three bytes for every four characters. Characters
// outside the alphabet are skipped, and the first equals sign ends the data.
std::string decodeB(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const int value = base64Value(c);
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<char>((bits >> 16) & 0xFFu));
            out.push_back(static_cast<char>((bits >> 8) & 0xFFu));
            out.push_back(static_cast<char>(bits & 0xFFu));
            bits = 0;
            count = 0;
        }
    }
    // Two leftover characters hold 12 bits, of which the low 4 are padding: "QQ==" gives 16 * 64 +
    // 16 = 1040, and 1040 >> 4 is 65, "A". Three hold 18 bits and give two bytes. A single one
    // holds too few bits for a byte and is dropped.
    if (count == 2) out.push_back(static_cast<char>((bits >> 4) & 0xFFu));
    if (count == 3) {
        out.push_back(static_cast<char>((bits >> 10) & 0xFFu));
        out.push_back(static_cast<char>((bits >> 2) & 0xFFu));
    }
    return out;
}

// An encoded word "=?charset?B|Q?text?=" starting at offset start.
std::optional<EncodedWord> parseEncodedWord(std::string_view bytes, size_t start) {
    if (bytes.compare(start, 2, "=?") != 0) return std::nullopt;
    const size_t charsetEnd = bytes.find('?', start + 2);
    if (charsetEnd == std::string_view::npos || charsetEnd == start + 2) return std::nullopt;
    // The method must be exactly one character between two question marks. In "=?x?Q?a?="
    // charsetEnd is 3, the method is at 4, the text at 6 and the word ends at 9.
    if (charsetEnd + 2 >= bytes.size() || bytes[charsetEnd + 2] != '?') return std::nullopt;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    const char method = static_cast<char>(std::toupper(static_cast<unsigned char>(bytes[charsetEnd + 1])));
    if (method != 'B' && method != 'Q') return std::nullopt;
    const size_t textStart = charsetEnd + 3;
    // The search starts after the question mark that closes the method. One place earlier, a Q
    // text beginning with an escape such as "=41" would look like the end of the word.
    const size_t textEnd = bytes.find("?=", textStart);
    if (textEnd == std::string_view::npos) return std::nullopt;
    const std::string_view charset = bytes.substr(start + 2, charsetEnd - start - 2);
    const std::string_view text = bytes.substr(textStart, textEnd - textStart);
    for (char c : charset) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return std::nullopt;
    }
    for (char c : text) {
        if (c == '\r' || c == '\n') return std::nullopt;
    }
    return EncodedWord{charset, method == 'B' ? decodeB(text) : decodeQ(text), textEnd + 2};
}

// True for an empty gap as well, so words with nothing between them count as adjacent.
bool isLinearWhite(std::string_view bytes) {
    for (char c : bytes) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

// ISO-2022-JP uses 7-bit bytes only and would pass as valid UTF-8, so appendPlain and
// messageTextToUtf8Moved look for its escapes explicitly.
bool hasIso2022JpEscape(std::string_view bytes) {
    for (std::string_view escape : {"\x1b$B", "\x1b$@", "\x1b(J", "\x1b(I", "\x1b$(D"}) {
        if (bytes.find(escape) != std::string_view::npos) return true;
    }
    return false;
}

// A name or value cut by a length limit may end inside a UTF-8 character:
// text that is UTF-8 but for such an ending is UTF-8, its ending one
// U+FFFD. One lone byte after plain ASCII is left to the message's charset
// ("Caf\xe9" is windows-1252 far more often than a cut UTF-8 name).
size_t cutUtf8Ending(std::string_view bytes) {
    const size_t tail = utf8UnfinishedTail(bytes);
    if (tail == 0) return 0;
    const std::string_view rest = bytes.substr(0, bytes.size() - tail);
    if (!isValidUtf8(rest) || (tail == 1 && isAscii(rest))) return 0;
    return tail;
}

void appendConverted(const Encoding &encoding, std::string_view bytes, std::string &out) {
    auto decoder = makeDecoderOrFallback(encoding);
    decoder->feed(bytes, out);
    // finish lets the decoder deal with a sequence left incomplete at the end of the input.
    decoder->finish(out);
}

// The order matters: escapes first, as they also pass the UTF-8 test, then whole UTF-8, then UTF-8
// with a cut ending. The message's charset is used only when none of these fits.
void appendPlain(std::string_view bytes, int32_t messageCharset, std::string &out) {
    if (bytes.empty()) return;
    if (hasIso2022JpEscape(bytes)) {
        appendConverted(encodingForMimeName("iso-2022-jp"), bytes, out);
    } else if (isValidUtf8(bytes)) {
        out.append(bytes);
    } else if (const size_t cut = cutUtf8Ending(bytes)) {
        out.append(bytes.substr(0, bytes.size() - cut));
        out.append(kReplacement);
    } else {
        appendConverted(encodingForCharsetNumber(messageCharset), bytes, out);
    }
}

void appendEncoded(std::string_view charset, std::string_view bytes, int32_t messageCharset, std::string &out) {
    auto decoder = makeDecoder(encodingForMimeName(charset));
    if (!decoder) {  // a charset this system does not know: treat the bytes as plain text
        appendPlain(bytes, messageCharset, out);
        return;
    }
    std::string converted = decodeToUtf8(*decoder, bytes);
    appendSanitizedUtf8(converted, out);
}

}  // namespace

std::string messageTextToUtf8(std::string_view bytes, int32_t messageCharset, EncodedWords words) {
    std::string out;
    out.reserve(bytes.size() + 8);
    if (words == EncodedWords::Keep) {
        appendPlain(bytes, messageCharset, out);
        return out;
    }
    // Everything before plainStart has been written to out or is held in pendingBytes.
    size_t plainStart = 0;  // start of the text not yet written
    size_t search = 0;
    // Joining words before conversion keeps a character split between them whole: "=?utf-8?Q?=C3?=
    // =?utf-8?Q?=A9?=" collects c3 a9, one character, where separate decoding would see two broken
    // halves.
    std::string pendingBytes;  // decoded bytes of adjacent words of one charset
    std::string_view pendingCharset;
    // npos never equals plainStart, so the first word is not adjacent to anything and white space
    // before it is kept.
    size_t lastWordEnd = std::string_view::npos;
    // An empty pendingCharset means nothing is pending; this works because parseEncodedWord
    // refuses an empty charset.
    auto flushWords = [&] {
        if (!pendingCharset.empty()) appendEncoded(pendingCharset, pendingBytes, messageCharset, out);
        pendingBytes.clear();
        pendingCharset = {};
    };
    while ((search = bytes.find("=?", search)) != std::string_view::npos) {
        auto word = parseEncodedWord(bytes, search);
        if (!word) {
            // A "=?" that starts no word stays in the plain text, since plainStart does not move.
            // It also makes the gap before the next word more than white space.
            search += 2;
            continue;
        }
        const std::string_view gap = bytes.substr(plainStart, search - plainStart);
        const bool adjacent = lastWordEnd == plainStart && isLinearWhite(gap);
        if (!adjacent) {
            // Pending words come before the gap in the text, so they must be written first.
            flushWords();
            appendPlain(gap, messageCharset, out);
        } else if (!equalsIgnoringAsciiCase(pendingCharset, word->charset)) {
            flushWords();  // white space between encoded words is dropped
        }
        pendingCharset = word->charset;
        pendingBytes.append(word->bytes);
        plainStart = search = lastWordEnd = word->end;
    }
    // The last words are still pending when the loop ends and have to precede the remaining plain
    // text. Without any words, the whole input goes through appendPlain here.
    flushWords();
    appendPlain(bytes.substr(plainStart), messageCharset, out);
    return out;
}

std::string messageTextToUtf8Moved(std::string &&bytes, int32_t messageCharset, EncodedWords words) {
    // These are the conditions under which messageTextToUtf8 would return the same bytes, so the
    // string can be handed on without a copy.
    const bool unchanged = (words == EncodedWords::Keep || bytes.find("=?") == std::string::npos) &&
                           !hasIso2022JpEscape(bytes) && isValidUtf8(bytes);
    if (unchanged) return std::move(bytes);
    return messageTextToUtf8(std::string_view(bytes), messageCharset, words);
}

namespace {

// Removes spaces and tabs only; line breaks stay. The result is a view into the argument.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string metadataValueToUtf8(std::string &&value, int32_t messageCharset) {
    const std::string_view trimmed = trimBlanks(value);
    // trimmed points into value, so a separate string is built before value is overwritten.
    // Comparing sizes is enough, as trimming can only shorten.
    if (trimmed.size() != value.size()) value = std::string(trimmed);
    return messageTextToUtf8Moved(std::move(value), messageCharset, EncodedWords::Keep);
}

// Yields one value more than there are separators, so empty input gives one empty string and a
// trailing separator gives an empty last value. Each value is converted by itself, so one in
// another charset does not change how its neighbours are read.
std::vector<std::string> metadataValuesToUtf8(std::string_view joined, int32_t messageCharset) {
    constexpr std::string_view kJoin = EML_METADATA_JOIN;
    std::vector<std::string> values;
    for (size_t at = 0;;) {
        const size_t join = joined.find(kJoin, at);
        // When no separator is left, npos as the length takes the rest of the text.
        const std::string_view one = joined.substr(at, join == std::string_view::npos ? join : join - at);
        values.push_back(messageTextToUtf8(trimBlanks(one), messageCharset, EncodedWords::Keep));
        if (join == std::string_view::npos) return values;
        at = join + kJoin.size();
    }
}

}  // namespace emlhost
