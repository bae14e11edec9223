// token_text.cpp - readable forms of token streams for tests.
#include "support/token_text.h"

#include <cstdio>
#include <vector>

#include "emlhost_lib.h"

namespace emltest {

namespace {

// Writes tokens as bytes and turns token streams into text that tests can compare. A token is a
// type byte, a little-endian 32-bit length that counts the header too, and a payload. The put
// helpers build the expected prologue and the merged text tokens, while the reading side relies on
// emlhost's parser. compact drops a leading prologue first; mergedDump checks the whole stream
// before it merges.
void putU32(std::string &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The payload is built first because the length precedes it. byte is written only when one of the
// flags asks for it, before or after the words. Negative words keep their two's complement bits:
// -1440 becomes 60 FA FF FF.
void putToken(std::string &out, uint8_t type, std::initializer_list<int32_t> words, bool leadingByte = false,
              uint8_t byte = 0, bool trailingByte = false) {
    std::string payload;
    if (leadingByte) payload += static_cast<char>(byte);
    for (int32_t word : words) putU32(payload, static_cast<uint32_t>(word));
    if (trailingByte) payload += static_cast<char>(byte);
    out += static_cast<char>(type);
    putU32(out, static_cast<uint32_t>(EML_TOK_HEADER_SIZE + payload.size()));
    out += payload;
}

// Escapes '[' and the backslash as well as non-printable bytes, so text holding "[b]" comes out as
// "\x5b" followed by "b]" and cannot pass for a mark made by compact.
std::string escapeText(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Without the unsigned cast, a byte such as 0xE9 could be sign-extended and print as
        // ffffffe9.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '[' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Writes two lengths: the whole token's, then the text's own. For "hi" the second is 2.
void putTextToken(std::string &out, std::string_view text) {
    out += static_cast<char>(TOK_TEXT);
    putU32(out, static_cast<uint32_t>(EML_TOK_TEXT_SIZE + text.size()));
    putU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

}  // namespace

std::string prologueBytes(int charset) {
    std::string out;
    putToken(out, TOK_DOC_START, {0, 12});
    putToken(out, TOK_PAGE_LAYOUT, {12240, 15840, 1440, 1440, 1440, 1440, -1, -1}, true, 2);
    // Built by hand because putToken takes at most one lone byte at an end, while here a zero byte
    // precedes each of the nine stops.
    std::string stops;
    putU32(stops, EML_PROLOGUE_TAB_STOPS);
    for (int32_t stop : {1152, 2304, 3456, 4608, 5760, 6912, 8064, 9216, 10240}) {
        stops += '\0';
        putU32(stops, static_cast<uint32_t>(stop));
    }
    out += static_cast<char>(TOK_TAB_STOPS);
    putU32(out, static_cast<uint32_t>(EML_TOK_HEADER_SIZE + stops.size()));
    out += stops;
    putToken(out, TOK_PARA_FORMAT, {1440, 0, -1440}, false, 0, true);
    putToken(out, TOK_CHARSET, {charset});
    return out;
}

bool startsWithPrologue(std::string_view stream) {
    static const std::string prologue = prologueBytes(EML_CHARSET_DEFAULT);
    constexpr size_t kBeforeCharset = EML_PROLOGUE_SIZE - 4;  // all but the charset value
    // Asking for the full size, charset value included, is what lets compact remove the whole
    // prologue without running past the end.
    return stream.size() >= EML_PROLOGUE_SIZE && stream.substr(0, kBeforeCharset) == prologue.substr(0, kBeforeCharset);
}

std::string compact(std::string_view stream) {
    if (startsWithPrologue(stream)) stream.remove_prefix(EML_PROLOGUE_SIZE);
    std::vector<emlhost::Token> tokens;
    if (!emlhost::parseTokens(stream, tokens)) return "MALFORMED";
    std::string out;
    for (const emlhost::Token &token : tokens) {
        switch (token.type) {
        case TOK_TEXT: out += escapeText(token.payload); break;
        case TOK_CHAR_ATTR: out += token.value == TOK_ATTR_ON ? "[b]" : "[/b]"; break;
        case TOK_TAB: out += "[t]"; break;
        case TOK_PARA_END: out += "[p]"; break;
        case TOK_CHARSET: out += "[cs " + std::to_string(token.value) + "]"; break;
        default: out += "[type " + std::to_string(token.type) + "]"; break;
        }
    }
    return out;
}

std::string mergedDump(std::string_view stream) {
    std::vector<emlhost::Token> tokens;
    // The dump is made from the unmerged stream, since merging would stop at the bad token and
    // lose the rest.
    if (!emlhost::parseTokens(stream, tokens)) return "MALFORMED\n" + emlhost::dumpTokens(stream);
    return emlhost::dumpTokens(mergeTextRuns(stream));
}

std::string mergeTextRuns(std::string_view stream) {
    std::string out;
    std::string text;
    // Kept apart from text.empty() so that a run of empty text tokens still yields one empty token
    // instead of vanishing.
    bool inText = false;  // a run of text tokens, empty ones included
    emlhost::Token token;
    for (size_t at = 0; at < stream.size(); at += token.length) {
        if (emlhost::readToken(stream, at, token) != emlhost::TokenFault::None) break;
        if (token.type == TOK_TEXT) {
            text.append(token.payload);
            inText = true;
            continue;
        }
        if (inText) putTextToken(out, text);
        text.clear();
        inText = false;
        out.append(stream.substr(at, token.length));
    }
    // Writes the run still open when the stream ends or a malformed token stops the loop.
    if (inText) putTextToken(out, text);
    return out;
}

}  // namespace emltest
