// emlhost_text.cpp - fuzz target for the host library's text conversion:
// a decoder gives the same UTF-8 for the text whole and fed in pieces cut
// anywhere; the bytes of one encoded word give the same text as those
// bytes split over several adjacent words of the charset (Q and B); and
// messageTextToUtf8 always gives valid UTF-8.
//
// Input: text as it stands (every charset of the table in turn, pieces of
// 1, 2 and 3 bytes), or
//   0xff, charset index, piece-schedule length, then the schedule and the text.
// Schedule byte: a piece size (fuzzinput::shortReadSize, 0 taken as 1).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "charset_conv.h"
#include "charset_table.h"
#include "emlreader.h"
#include "fuzz_input.h"
#include "message_text.h"
#include "utf8.h"

namespace {

[[noreturn]] void breach(const char *what, const char *charset) {
    std::fprintf(stderr, "INVARIANT BREACH: message text: %s (%s)\n", what, charset);
    std::fflush(stderr);
    std::abort();
}

// Charsets with state, multibyte characters or decoders of emlhost's own.
constexpr std::array<const char *, 12> kCharsets = {"utf-8",      "utf-7",        "iso-2022-jp", "shift_jis",
                                                    "euc-jp",     "gb2312",       "big5",        "ks_c_5601-1987",
                                                    "iso-8859-2", "windows-1252", "koi8-r",      "utf-16le"};

std::string inPieces(emlhost::Decoder &decoder, std::string_view text, const std::vector<size_t> &pieces) {
    std::string out;
    for (size_t at = 0, i = 0; at < text.size(); ++i) {
        const size_t n = pieces[i % pieces.size()];
        decoder.feed(text.substr(at, n), out);
        at += n;
    }
    decoder.finish(out);
    return out;
}

std::string qWord(std::string_view charset, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string word = "=?" + std::string(charset) + "?Q?";
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        word += '=';
        word += kHex[c >> 4];
        word += kHex[c & 15];
    }
    return word + "?=";
}

std::string bWord(std::string_view charset, std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string word = "=?" + std::string(charset) + "?B?";
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) word += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return word + "?=";
}

// The bytes as words of the charset, split at the pieces (one word when
// there are none), separated by a blank.
template <class Word>
std::string words(Word word, std::string_view charset, std::string_view bytes, const std::vector<size_t> &pieces) {
    if (pieces.empty()) return word(charset, bytes);
    std::string out;
    for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
        const size_t n = pieces[i % pieces.size()];
        out += (out.empty() ? "" : " ") + word(charset, bytes.substr(at, n));
        at += n;
    }
    return out;
}

void checkCharset(const char *charset, std::string_view text, const std::vector<size_t> &pieces) {
    const emlhost::Encoding encoding = emlhost::encodingForMimeName(charset);
    auto decoder = emlhost::makeDecoder(encoding);
    if (!decoder) return;  // not on this system
    const std::string whole = emlhost::decodeToUtf8(*decoder, text);
    if (!emlhost::isValidUtf8(whole)) breach("a conversion gave invalid UTF-8", charset);
    if (inPieces(*decoder, text, pieces) != whole) breach("the text converts otherwise in pieces", charset);
    if (text.size() > 256) return;  // an encoded word is short
    const std::string one = emlhost::messageTextToUtf8(qWord(charset, text), EML_CHARSET_DEFAULT);
    if (!emlhost::isValidUtf8(one)) breach("an encoded word gave invalid UTF-8", charset);
    if (emlhost::messageTextToUtf8(words(qWord, charset, text, pieces), EML_CHARSET_DEFAULT) != one)
        breach("Q words split apart give other text", charset);
    if (emlhost::messageTextToUtf8(words(bWord, charset, text, pieces), EML_CHARSET_DEFAULT) != one)
        breach("B words split apart give other text", charset);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzinput::Reader in(data, size);
    std::vector<const char *> charsets(kCharsets.begin(), kCharsets.end());
    std::vector<size_t> pieces = {1, 2, 3};
    if (in.hasControl()) {
        in.byte();
        charsets = {kCharsets[in.byte() % kCharsets.size()]};
        const size_t count = in.byte() % 32u;
        pieces.clear();
        for (char b : in.bytes(count)) {
            const int32_t n = fuzzinput::shortReadSize(static_cast<uint8_t>(b));
            pieces.push_back(n > 0 ? static_cast<size_t>(n) : 1u);
        }
        if (pieces.empty()) pieces = {1};
    }
    const std::string text(in.rest());
    if (text.size() > 16384) return 0;
    for (const char *charset : charsets) checkCharset(charset, text, pieces);
    for (int32_t number : {EML_CHARSET_DEFAULT, EML_CHARSET_UTF_8, EML_CHARSET_SHIFT_JIS, EML_CHARSET_UTF_7}) {
        if (!emlhost::isValidUtf8(emlhost::messageTextToUtf8(text, number))) breach("message text is not UTF-8", "");
        if (!emlhost::isValidUtf8(emlhost::messageTextToUtf8(text, number, emlhost::EncodedWords::Keep)))
            breach("message text is not UTF-8", "");
    }
    return 0;
}
