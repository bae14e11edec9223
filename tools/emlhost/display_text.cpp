// display_text.cpp - the terminal filters and the JSON escapes.
#include "display_text.h"

#include <cstdio>

#include "utf8.h"

namespace emlhost::tool {

namespace {

void appendCodeName(uint32_t c, std::string &out) {
    char name[16];
    std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(c));
    out.append(name);
}

// The length of the ISO-2022 escape sequence at text[0] (an ESC): 0 when
// it is none, npos when text ends before it could be told.
constexpr size_t kUnfinished = std::string_view::npos;

bool isDesignationIntermediate(char c) { return c >= '(' && c <= '/'; }  // ( ) * + , - . /
bool isFinal(char c) { return c >= 0x40 && c <= 0x7E; }

size_t iso2022EscapeLength(std::string_view text) {
    if (text.size() < 2) return kUnfinished;
    const char second = text[1];
    if (second == 'N' || second == 'O') return 2;  // single shifts SS2, SS3
    if (!isDesignationIntermediate(second) && second != '$') return 0;
    if (text.size() < 3) return kUnfinished;
    const char third = text[2];
    if (isFinal(third)) return 3;  // ESC ( B, ESC $ B
    if (second != '$' || !isDesignationIntermediate(third)) return 0;
    if (text.size() < 4) return kUnfinished;
    return isFinal(text[3]) ? 4 : 0;  // ESC $ ( D
}

bool isRawControl(unsigned char byte) { return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F; }

}  // namespace

void appendForTerminal(std::string_view text, bool keepLayout, std::string &out) {
    std::string repaired;  // one U+FFFD per ill-formed part, as everywhere else
    if (!isValidUtf8(text)) {
        appendSanitizedUtf8(text, repaired);
        text = repaired;
    }
    size_t run = 0;  // start of the bytes that are copied as they stand
    size_t at = 0;
    auto replace = [&](size_t length, uint32_t hidden) {
        out.append(text.substr(run, at - run));
        if (hidden != 0)
            appendCodeName(hidden, out);
        else
            out.append(kReplacement);
        at += length;
        run = at;
    };
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            ++at;
        } else if (byte < 0x80) {
            if (keepLayout && (byte == '\t' || byte == '\n'))
                ++at;
            else
                replace(1, 0);
        } else {
            const size_t length = utf8SequenceLength(text.substr(at));
            const uint32_t c = utf8CodePoint(text.substr(at, length));
            if (isControlCharacter(c))
                replace(length, 0);
            else if (isHiddenFormatCharacter(c))
                replace(length, c);
            else
                at += length;
        }
    }
    out.append(text.substr(run));
}

std::string forTerminal(std::string_view text, bool keepLayout) {
    std::string out;
    out.reserve(text.size());
    appendForTerminal(text, keepLayout, out);
    return out;
}

void RawTerminalFilter::feed(std::string_view bytes, std::string &out) {
    std::string joined;
    if (!pending_.empty()) {
        joined = std::move(pending_);
        pending_.clear();
        joined.append(bytes);
        bytes = joined;
    }
    size_t run = 0, at = 0;
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (!isRawControl(byte) || byte == 0x1B) {
            if (byte != 0x1B) {
                ++at;
                continue;
            }
            const size_t length = iso2022EscapeLength(bytes.substr(at));
            if (length == kUnfinished) {
                out.append(bytes.substr(run, at - run));
                pending_.assign(bytes.substr(at));
                return;
            }
            if (length != 0) {
                at += length;
                continue;
            }
        }
        out.append(bytes.substr(run, at - run));
        out.append(kReplacement);
        run = ++at;
    }
    out.append(bytes.substr(run));
}

void RawTerminalFilter::finish(std::string &out) {
    if (pending_.empty()) return;
    std::string rest = pending_.substr(1);
    pending_.clear();
    out.append(kReplacement);
    feed(rest, out);
    pending_.clear();  // what is left of a second unfinished sequence cannot be one either
}

namespace {

bool needsJsonEscape(uint32_t c) {
    return isControlCharacter(c) || isHiddenFormatCharacter(c) || c == 0x2028 || c == 0x2029;
}

// The next character from `from` on that needs an escape: its offset
// (npos when there is none), with its code point and length. Below 0x7F
// the dump has escaped what needs it.
size_t nextJsonEscape(std::string_view json, size_t from, uint32_t &c, size_t &length) {
    for (size_t at = from; at < json.size(); at += length) {
        const auto byte = static_cast<unsigned char>(json[at]);
        length = byte == 0x7F ? 1 : utf8SequenceLength(json.substr(at));
        if (byte < 0x7F || length == 0) {  // ill-formed input was replaced by the dump
            length = 1;
            continue;
        }
        c = utf8CodePoint(json.substr(at, length));
        if (needsJsonEscape(c)) return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::string escapeJsonText(std::string json) {
    uint32_t c = 0;
    size_t length = 0;
    size_t at = nextJsonEscape(json, 0, c, length);
    if (at == std::string_view::npos) return json;
    std::string out;
    out.reserve(json.size() + 16);
    size_t run = 0;
    for (; at != std::string_view::npos; at = nextJsonEscape(json, run, c, length)) {
        out.append(json, run, at - run);
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        out.append(escape);
        run = at + length;
    }
    out.append(json, run, std::string::npos);
    return out;
}

}  // namespace emlhost::tool
