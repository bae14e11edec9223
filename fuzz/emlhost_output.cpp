// emlhost_output.cpp - fuzz target for emlhost's output filter: what
// forTerminal gives is valid UTF-8 with no control character (tab and line
// feed only with keepLayout), no DEL, no C1 control and no hidden format
// character, and stays the same when filtered again; the raw filter gives
// the same bytes whatever the pieces it is fed in, with no control byte
// but tab, line feed and the ESC of an ISO-2022 sequence; JSON escaped
// for a terminal holds none of them either and parses to the same strings.
//
// Input: text as it stands (raw pieces of 1, 5 and 64 bytes), or
//   0xff, piece-schedule length, then the schedule and the text.
// Schedule byte: a piece size (fuzzinput::shortReadSize, 0 taken as 1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_text.h"
#include "fuzz_input.h"
#include "utf8.h"

namespace {

using emlhost::tool::escapeJsonText;
using emlhost::tool::forTerminal;
using emlhost::tool::RawTerminalFilter;

[[noreturn]] void breach(const char *what, long long value = 0) { fuzzinput::breach("output filter", what, value); }

// No character a terminal acts on or that hides itself.
void checkShown(std::string_view text, bool keepLayout) {
    if (!emlhost::isValidUtf8(text)) breach("the filtered text is not UTF-8");
    for (size_t at = 0; at < text.size();) {
        const size_t length = emlhost::utf8SequenceLength(text.substr(at));
        const uint32_t c = emlhost::utf8CodePoint(text.substr(at, length));
        const bool layout = keepLayout && (c == '\t' || c == '\n');
        if (emlhost::isControlCharacter(c) && !layout) breach("a control character was shown", c);
        if (emlhost::isHiddenFormatCharacter(c)) breach("a hidden format character was shown", c);
        at += length;
    }
}

// The ESC of an ISO-2022 sequence: ESC N, ESC O, ESC I F or ESC $ I F with
// I one of ( ) * + , - . / and F from 0x40 to 0x7E, or ESC $ F.
size_t designationLength(std::string_view text) {
    auto isIntermediate = [](char c) { return c >= '(' && c <= '/'; };
    auto isFinal = [](char c) { return c >= 0x40 && c <= 0x7E; };
    if (text.size() >= 2 && (text[1] == 'N' || text[1] == 'O')) return 2;
    if (text.size() >= 3 && (isIntermediate(text[1]) || text[1] == '$') && isFinal(text[2])) return 3;
    if (text.size() >= 4 && text[1] == '$' && isIntermediate(text[2]) && isFinal(text[3])) return 4;
    return 0;
}

void checkRaw(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte == 0x1B) {
            const size_t length = designationLength(bytes.substr(at));
            if (length == 0) breach("an ESC that begins no ISO-2022 sequence was kept", static_cast<long long>(at));
            at += length - 1;
        } else if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
            breach("a control byte was kept in raw text", byte);
        }
    }
}

std::string rawInPieces(std::string_view bytes, const std::vector<size_t> &pieces) {
    RawTerminalFilter filter;
    std::string out;
    for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
        const size_t n = pieces.empty() ? bytes.size() : pieces[i % pieces.size()];
        filter.feed(bytes.substr(at, n), out);
        at += n;
    }
    filter.finish(out);
    return out;
}

void checkJson(const std::string &text) {
    using Json = nlohmann::json;
    const std::string dumped = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string escaped = escapeJsonText(dumped);
    for (char c : escaped) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) breach("a control byte in JSON", byte);
    }
    checkShown(escaped, false);
    if (Json::parse(escaped) != Json::parse(dumped)) breach("the escaped JSON parses to another string");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzinput::Reader in(data, size);
    std::vector<size_t> pieces = {1, 5, 64};
    if (in.hasControl()) {
        in.byte();
        const size_t count = in.byte() % 32u;
        pieces.clear();
        for (char b : in.bytes(count)) {
            const int32_t n = fuzzinput::shortReadSize(static_cast<uint8_t>(b));
            pieces.push_back(n > 0 ? static_cast<size_t>(n) : 1u);
        }
    }
    const std::string text(in.rest());
    for (bool keepLayout : {false, true}) {
        const std::string shown = forTerminal(text, keepLayout);
        checkShown(shown, keepLayout);
        if (forTerminal(shown, keepLayout) != shown) breach("filtering twice changes the text");
    }
    const std::string raw = rawInPieces(text, {});
    checkRaw(raw);
    if (rawInPieces(text, pieces) != raw) breach("the raw filter depends on where the text is cut");
    checkJson(text);
    return 0;
}
