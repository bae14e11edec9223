// robust_checks.cpp - status tables, the token stream checker and the
// block checks of robust_checks.h.
#include "robust_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace robust {

namespace {

bool inSet(int32_t status, std::initializer_list<int32_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), status) != allowed.end();
}

// The total length of each fixed-size token type; 0 for the others.
// Written out here on purpose rather than taken from emlreader.h: the
// reader's token writer and the host library's token reader both take
// their sizes from that header, so this table is what catches a wrong
// size there.
uint32_t expectedLength(uint8_t type) {
    switch (type) {
    case TOK_PARA_FORMAT: return 18;
    case TOK_TAB: return 6;
    case TOK_CHAR_ATTR: return 9;
    case TOK_PARA_END: return 5;
    case TOK_DOC_START: return 13;
    case TOK_PAGE_LAYOUT: return 38;
    case TOK_CHARSET: return 9;
    default: return 0;
    }
}

std::string describe(size_t offset, uint8_t type, const char *what) {
    char code[8];
    // "0x%02x" of a byte takes four characters and a NUL, so eight bytes are enough.
    std::snprintf(code, sizeof code, "0x%02x", type);
    return "token at " + std::to_string(offset) + " (type " + code + "): " + what;
}

}  // namespace

// The line is built before the mode is looked at, so an aborting fuzz target and a collecting test
// report the same "where: what" text. With the abort flag set, this function does not return.
void Findings::breach(std::string_view where, std::string_view what) {
    std::string line(where);
    line += ": ";
    line += what;
    if (abortOnBreach_) {
        std::fprintf(stderr, "INVARIANT BREACH: %s\n", line.c_str());
        // abort() need not flush open streams, so the message is pushed out first.
        std::fflush(stderr);
        std::abort();
    }
    list_.push_back(std::move(line));
}

std::string Findings::summary(size_t maxLines) const {
    std::string out;
    // With 25 findings and maxLines 20, this gives 20 lines followed by "... and 5 more". With no
    // findings the result is empty.
    for (size_t i = 0; i < list_.size() && i < maxLines; ++i) out += list_[i] + "\n";
    if (list_.size() > maxLines) out += "... and " + std::to_string(list_.size() - maxLines) + " more\n";
    return out;
}

const char *slotName(Slot slot) {
    switch (slot) {
    case Slot::OpenEx: return "emlOpenEx";
    case Slot::ContainerInfo: return "emlGetContainerInfo";
    case Slot::ItemInfo: return "emlGetItemInfo";
    case Slot::Metadata: return "emlGetMetadata";
    case Slot::ExtractItem: return "emlExtractItem";
    case Slot::GetTextEx: return "emlGetTextEx";
    case Slot::SubfileInfo: return "emlGetSubfileInfo";
    case Slot::ExtractSubfile: return "emlExtractSubfile";
    case Slot::GetText: return "emlGetText";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new slot has no name.
    return "?";
}

bool statusAllowed(Slot slot, int32_t status) {
    switch (slot) {
    // STATUS_OK is left out because the session asks about this slot after a refused open alone. A
    // successful open is expected to leave its status variable unwritten.
    case Slot::OpenEx: return inSet(status, {STATUS_NO_MEMORY, STATUS_STREAM_ERROR, STATUS_OPEN_FAILED});
    case Slot::ContainerInfo: return inSet(status, {STATUS_OK, STATUS_BAD_ARGUMENT});
    case Slot::ItemInfo: return inSet(status, {STATUS_OK, STATUS_BAD_ARGUMENT, STATUS_NO_MEMORY, STATUS_FAILED});
    case Slot::Metadata: return inSet(status, {STATUS_OK, STATUS_BAD_ARGUMENT, STATUS_NO_MEMORY, STATUS_FAILED});
    case Slot::ExtractItem: return inSet(status, {STATUS_OK, STATUS_BAD_ARGUMENT, STATUS_FAILED});
    case Slot::GetTextEx:
    case Slot::GetText: return inSet(status, {STATUS_OK, STATUS_BAD_ARGUMENT, STATUS_NO_MEMORY, STATUS_FAILED});
    case Slot::SubfileInfo:
    case Slot::ExtractSubfile: return inSet(status, {STATUS_OK, STATUS_FAILED});
    }
    return false;
}

bool knownCharset(int32_t charset) {
    return inSet(
        charset,
        {EML_CHARSET_SHIFT_JIS,    EML_CHARSET_GB2312,       EML_CHARSET_BIG5,         EML_CHARSET_KS_C_5601,
         EML_CHARSET_WINDOWS_1250, EML_CHARSET_WINDOWS_1251, EML_CHARSET_WINDOWS_1252, EML_CHARSET_WINDOWS_1253,
         EML_CHARSET_WINDOWS_1254, EML_CHARSET_WINDOWS_1255, EML_CHARSET_WINDOWS_1256, EML_CHARSET_WINDOWS_1257,
         EML_CHARSET_WINDOWS_1258, EML_CHARSET_ISO_8859_3,   EML_CHARSET_ISO_8859_4,   EML_CHARSET_ISO_8859_6,
         EML_CHARSET_ISO_8859_8,   EML_CHARSET_ISO_8859_9,   EML_CHARSET_DOS_862,      EML_CHARSET_UTF_8,
         EML_CHARSET_UTF_7,        EML_CHARSET_ISO_2022_JP,  EML_CHARSET_EUC_JP});
}

std::string tokenFault(std::string_view stream) {
    emlhost::Token token;
    // The step is the length that readToken found in the same round, so each token is looked for
    // exactly where the previous one ended. An empty stream has no fault.
    for (size_t at = 0; at < stream.size(); at += token.length) {
        const auto type = static_cast<uint8_t>(stream[at]);
        // Tested before readToken so that this type is reported as one the reader must not write,
        // whatever its length or payload.
        if (type == TOK_SHORT) return describe(at, type, "the reader never writes TOK_SHORT");
        if (const emlhost::TokenFault fault = emlhost::readToken(stream, at, token); fault != emlhost::TokenFault::None)
            return describe(at, type, emlhost::tokenFaultText(fault, token, stream.size() - at).c_str());
        switch (type) {
        case TOK_TEXT:
            // For a text token the value is the run's length. An empty run is a fault even though
            // its framing can be read.
            if (token.value == 0) return describe(at, type, "text run shorter than one byte");
            break;
        case TOK_TAB_STOPS: break;  // the reader checked the count against the length
        case TOK_PARA_FORMAT:
        case TOK_TAB:
        case TOK_CHAR_ATTR:
        case TOK_PARA_END:
        case TOK_DOC_START:
        case TOK_PAGE_LAYOUT:
        case TOK_CHARSET:
            // The length readToken worked out is held against the local table: a TOK_TAB token,
            // for instance, must be 6 bytes in total. The value and payload tests below come after
            // it.
            if (token.length != expectedLength(type)) return describe(at, type, "wrong total length");
            if (type == TOK_CHAR_ATTR && token.value != TOK_ATTR_ON && token.value != TOK_ATTR_OFF)
                return describe(at, type, "unknown attribute word");
            if (type == TOK_CHARSET && !knownCharset(static_cast<int32_t>(token.value)))
                return describe(at, type, "charset number not in the table");
            if (type == TOK_TAB && token.payload[0] != 0) return describe(at, type, "tab payload not 0");
            break;
        default: return describe(at, type, "unknown token type");
        }
    }
    return {};
}

std::string stringBlockFault(const emlhost::Memory &memory, const char *text) {
    if (!text) return "null";
    if (!memory.owns(text)) return "not the start of a block of the request's memory";
    // Ownership is settled before the size is asked for. The search for the NUL is bounded by that
    // size, so an unterminated string is reported without reading past its block.
    const size_t size = memory.blockSize(text);
    if (!std::memchr(text, 0, size)) return "no NUL inside its block of " + std::to_string(size) + " bytes";
    return {};
}

std::string arrayBlockFault(const emlhost::Memory &memory, const void *array, size_t bytes) {
    if (!array) return "null";
    if (!memory.owns(array)) return "not the start of a block of the request's memory";
    const size_t size = memory.blockSize(array);
    // A larger block is accepted, as the caller states only the least it needs. With bytes 0, a
    // block of whatever size passes, but a null pointer is still a fault.
    if (size < bytes) return "block of " + std::to_string(size) + " bytes holds less than " + std::to_string(bytes);
    return {};
}

uint64_t fingerprint(std::string_view bytes) {
    // The start value and the multiplier below are the standard 64-bit FNV constants. Empty input
    // returns the start value unchanged.
    uint64_t hash = 1469598103934665603ull;
    for (char c : bytes) {
        // The cast to an unsigned byte matters where char is signed: 0xe9 would otherwise be
        // sign-extended and flip the upper 56 bits as well.
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string hex(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Digits are filled from the right, four bits at a time, and the leading zeros stay: 42
    // becomes "000000000000002a". The fixed width keeps transcript lines comparable.
    for (size_t i = 16; i-- > 0; value >>= 4) text[i] = digits[value & 15u];
    return text;
}

std::string printable(std::string_view bytes, size_t maxLength) {
    std::string out;
    // maxLength counts input bytes, not output characters. An escaped byte takes four characters,
    // so the result can be longer than maxLength.
    for (size_t i = 0; i < bytes.size() && i < maxLength; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped too, so that a literal "\x0a" in the input cannot be mistaken
        // for an escaped newline. Escaping control bytes keeps the result on one line.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    if (bytes.size() > maxLength) out += "...";
    return out;
}

}  // namespace robust
