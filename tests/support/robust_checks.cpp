// robust_checks.cpp - status tables, the token stream checker and merger,
// and the block checks of robust_checks.h.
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

uint32_t readU32(std::string_view bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

void appendU32(std::string &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
}

// Total length of each fixed-size token type; 0 for the variable ones.
uint32_t fixedLength(uint8_t type) {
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
    std::snprintf(code, sizeof code, "0x%02x", type);
    return "token at " + std::to_string(offset) + " (type " + code + "): " + what;
}

// The prologue as the reader writes it, up to the charset value.
std::string prologueTemplate() {
    std::string p;
    auto token = [&p](uint8_t type, uint32_t length) {
        p.push_back(static_cast<char>(type));
        appendU32(p, length);
    };
    token(TOK_DOC_START, 13);
    appendU32(p, 0);
    appendU32(p, 12);
    token(TOK_PAGE_LAYOUT, 38);
    p.push_back(2);
    for (int32_t v : {12240, 15840, 1440, 1440, 1440, 1440, -1, -1}) appendU32(p, static_cast<uint32_t>(v));
    token(TOK_TAB_STOPS, 54);
    appendU32(p, 9);
    for (int32_t v : {1152, 2304, 3456, 4608, 5760, 6912, 8064, 9216, 10240}) {
        p.push_back(0);
        appendU32(p, static_cast<uint32_t>(v));
    }
    token(TOK_PARA_FORMAT, 18);
    for (int32_t v : {1440, 0, -1440}) appendU32(p, static_cast<uint32_t>(v));
    p.push_back(0);
    token(TOK_CHARSET, 9);
    return p;  // 128 bytes; the charset value follows
}

}  // namespace

void Findings::breach(std::string_view where, std::string_view what) {
    std::string line(where);
    line += ": ";
    line += what;
    if (abortOnBreach_) {
        std::fprintf(stderr, "INVARIANT BREACH: %s\n", line.c_str());
        std::fflush(stderr);
        std::abort();
    }
    list_.push_back(std::move(line));
}

std::string Findings::summary(size_t maxLines) const {
    std::string out;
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
    return "?";
}

bool statusAllowed(Slot slot, int32_t status) {
    switch (slot) {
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
    return inSet(charset, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 19, 21, 22, 35, 53, 54, 55, 66});
}

std::string tokenFault(std::string_view stream) {
    size_t at = 0;
    while (at < stream.size()) {
        const auto type = static_cast<uint8_t>(stream[at]);
        if (type == TOK_SHORT) return describe(at, type, "the reader never writes TOK_SHORT");
        if (stream.size() - at < 5) return describe(at, type, "cut inside its length field");
        const uint32_t length = readU32(stream, at + 1);
        if (length < 5) return describe(at, type, "total length below 5");
        if (length > stream.size() - at) return describe(at, type, "runs past the end of the output");
        const std::string_view token = stream.substr(at, length);
        switch (type) {
        case TOK_TEXT: {
            if (length < 10) return describe(at, type, "text run shorter than one byte");
            if (readU32(token, 5) != length - 9) return describe(at, type, "text length disagrees with total");
            break;
        }
        case TOK_TAB_STOPS: {
            if (length < 9) return describe(at, type, "tab stops without a count");
            const uint32_t count = readU32(token, 5);
            if (count > (length - 9) / 5 || 9 + 5 * count != length)
                return describe(at, type, "tab stop count disagrees with total");
            break;
        }
        case TOK_PARA_FORMAT:
        case TOK_TAB:
        case TOK_CHAR_ATTR:
        case TOK_PARA_END:
        case TOK_DOC_START:
        case TOK_PAGE_LAYOUT:
        case TOK_CHARSET: {
            if (length != fixedLength(type)) return describe(at, type, "wrong total length");
            if (type == TOK_CHAR_ATTR) {
                const uint32_t word = readU32(token, 5);
                if (word != TOK_ATTR_ON && word != TOK_ATTR_OFF) return describe(at, type, "unknown attribute word");
            }
            if (type == TOK_CHARSET && !knownCharset(static_cast<int32_t>(readU32(token, 5))))
                return describe(at, type, "charset number not in the table");
            if (type == TOK_TAB && token[5] != 0) return describe(at, type, "tab payload not 0");
            break;
        }
        default: return describe(at, type, "unknown token type");
        }
        at += length;
    }
    return {};
}

std::string mergeTextRuns(std::string_view stream) {
    std::string out;
    std::string text;
    auto flushText = [&]() {
        if (text.empty()) return;
        out.push_back(static_cast<char>(TOK_TEXT));
        appendU32(out, static_cast<uint32_t>(9 + text.size()));
        appendU32(out, static_cast<uint32_t>(text.size()));
        out += text;
        text.clear();
    };
    size_t at = 0;
    while (at + 5 <= stream.size()) {
        const uint32_t length = readU32(stream, at + 1);
        if (length < 5 || length > stream.size() - at) break;
        if (stream[at] == TOK_TEXT && length >= 9) {
            text.append(stream.substr(at + 9, length - 9));
        } else {
            flushText();
            out.append(stream.substr(at, length));
        }
        at += length;
    }
    flushText();
    return out;
}

bool startsWithPrologue(std::string_view stream) {
    static const std::string prologue = prologueTemplate();
    return stream.size() >= kPrologueSize && stream.substr(0, prologue.size()) == prologue;
}

std::string stringBlockFault(const emlhost::Memory &memory, const char *text) {
    if (!text) return "null";
    if (!memory.owns(text)) return "not the start of a block of the request's memory";
    const size_t size = memory.blockSize(text);
    if (!std::memchr(text, 0, size)) return "no NUL inside its block of " + std::to_string(size) + " bytes";
    return {};
}

std::string arrayBlockFault(const emlhost::Memory &memory, const void *array, size_t bytes) {
    if (!array) return "null";
    if (!memory.owns(array)) return "not the start of a block of the request's memory";
    const size_t size = memory.blockSize(array);
    if (size < bytes) return "block of " + std::to_string(size) + " bytes holds less than " + std::to_string(bytes);
    return {};
}

uint64_t fingerprint(std::string_view bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (char c : bytes) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string hex(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (size_t i = 16; i-- > 0; value >>= 4) text[i] = digits[value & 15u];
    return text;
}

std::string printable(std::string_view bytes, size_t maxLength) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < maxLength; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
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
