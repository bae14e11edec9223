// tokens.cpp - reading the get-text token stream: splitting it into
// tokens with a check of every length (readToken, inline in emlhost_lib.h),
// a one-line-per-token dump for reviews and failure messages, and the
// plain text a person would read.
// Also the small whole-file reader the tools and tests share.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "emlhost_lib.h"

namespace emlhost {

namespace {

// The cast makes a word with the top bit set print as a negative number: 0xFFFFFFFF comes out as
// -1, not 4294967295.
int32_t i32At(std::string_view bytes, size_t offset) { return static_cast<int32_t>(tokenWordAt(bytes, offset)); }

// The result is one line of plain ASCII whatever the payload holds. Bytes are escaped one at a
// time, not as characters, so a UTF-8 é (C3 A9) shows as \xc3\xa9.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and print as \xffffffc3, too
        // long for the buffer below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// Four digits is the minimum, not a limit: 0x1f gives 0x001f, and a full 32-bit value takes ten
// characters, which still fit with the terminator.
std::string hex(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// The payload's 32-bit fields from offset on, as signed numbers.
std::string fields(std::string_view payload, size_t offset) {
    // Each number brings its own leading space, so callers append the result directly to a name.
    // One to three bytes left over at the end are dropped.
    std::string out;
    for (; offset + 4 <= payload.size(); offset += 4) {
        out += ' ';
        out += std::to_string(i32At(payload, offset));
    }
    return out;
}

// Takes only tokens that readToken has accepted: the fixed positions read below, such as p[12] and
// p[0], are not checked against the payload size here.
std::string describe(const Token &token) {
    const std::string_view p = token.payload;
    switch (token.type) {
    case TOK_TEXT: return "TEXT \"" + escaped(p) + "\"";
    // Three 32-bit fields fill bytes 0 to 11 and a single byte follows at 12. The substr keeps
    // fields() to those twelve.
    case TOK_PARA_FORMAT: return "PARA_FORMAT" + fields(p.substr(0, 12), 0) + " " + std::to_string(uint8_t(p[12]));
    case TOK_TAB_STOPS: {
        std::string out = "TAB_STOPS " + std::to_string(token.value) + ":";
        // Entries are five bytes each after the first four bytes of the payload; only the 32-bit
        // number behind an entry's first byte is printed. With 14 bytes, the entries start at 4
        // and 9 and the numbers at 5 and 10.
        for (size_t at = 4; at + 5 <= p.size(); at += 5) {
            out += ' ';
            out += std::to_string(i32At(p, at + 1));
        }
        return out;
    }
    case TOK_TAB: return "TAB";
    case TOK_CHAR_ATTR: return "CHAR_ATTR " + hex(token.value);
    case TOK_SHORT: return "SHORT";
    case TOK_PARA_END: return "PARA_END";
    case TOK_DOC_START: return "DOC_START" + fields(p, 0);
    case TOK_PAGE_LAYOUT: return "PAGE_LAYOUT " + std::to_string(uint8_t(p[0])) + fields(p, 1);
    case TOK_CHARSET: return "CHARSET " + std::to_string(token.value);
    default: return "TOKEN " + hex(token.type) + " length " + std::to_string(token.length);
    }
}

}  // namespace

// left counts the bytes from the start of the faulty token to the end of the stream, as dumpTokens
// passes it.
std::string tokenFaultText(TokenFault fault, const Token &token, size_t left) {
    const std::string length = std::to_string(token.length);
    switch (fault) {
    case TokenFault::None: return {};
    case TokenFault::CutLengthField: return "truncated length field";
    case TokenFault::LengthOutOfRange: return "length " + length + " with " + std::to_string(left) + " bytes left";
    case TokenFault::WrongFixedSize:
        return "length " + length + ", expected " + std::to_string(fixedTokenSize(token.type));
    case TokenFault::TextLength: return "text length disagrees with total length " + length;
    case TokenFault::TabStopCount: return "tab stop count disagrees with total length " + length;
    }
    // Reached only by a value that matches none of the cases above.
    return "unknown fault";
}

// On false, tokens still holds what was read before the fault. An empty stream gives true and no
// tokens.
bool parseTokens(std::string_view stream, std::vector<Token> &tokens) {
    tokens.clear();
    for (size_t offset = 0; offset < stream.size();) {
        Token token;
        if (readToken(stream, offset, token) != TokenFault::None) return false;
        tokens.push_back(token);
        offset += token.length;
    }
    return true;
}

// A fault ends the dump with one MALFORMED line, because without a valid length the start of the
// next token is unknown.
std::string dumpTokens(std::string_view stream) {
    std::string out;
    for (size_t offset = 0; offset < stream.size();) {
        Token token;
        if (const TokenFault fault = readToken(stream, offset, token); fault != TokenFault::None) {
            out += "MALFORMED at offset " + std::to_string(offset) + ": " +
                   tokenFaultText(fault, token, stream.size() - offset) + "\n";
            break;
        }
        out += describe(token) + "\n";
        offset += token.length;
    }
    return out;
}

// Other token types add nothing. A malformed token ends the text without a sign to the caller, who
// gets what came before it.
std::string readableText(std::string_view stream) {
    std::string out;
    for (size_t offset = 0; offset < stream.size();) {
        Token token;
        if (readToken(stream, offset, token) != TokenFault::None) break;
        if (token.type == TOK_TEXT)
            out.append(token.payload);
        else if (token.type == TOK_TAB)
            out += '\t';
        else if (token.type == TOK_PARA_END)
            out += '\n';
        offset += token.length;
    }
    return out;
}

// On failure bytes keeps its former content.
bool readFile(const std::string &path, std::string &bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    // An empty file inserts no characters, which sets the failbit of content. Only file is tested
    // below, so an empty file still succeeds with empty bytes.
    content << file.rdbuf();
    if (file.bad()) return false;
    bytes = content.str();
    return true;
}

}  // namespace emlhost
