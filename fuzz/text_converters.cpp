// text_converters.cpp - fuzz target for the body text converters (HTML to
// text, format=flowed), called directly. Each input is converted in one
// piece, in pieces of input-chosen sizes and (when short) byte by byte; the
// merged events must be the same every time, and every step must keep the
// converter's emission bound and the sink contract (no empty run, UTF-8
// runs of whole characters). HTML also checks that no text run holds a CR,
// LF, TAB or NUL (they are paragraph ends, tabs, spaces or nothing) and,
// for the input with every '&' taken out, that no '<' of the text is
// followed by a letter or '/' (no tag shows unless references wrote it);
// the charset prescan must answer with a view inside the bytes it read.
//
// Input: a body as it stands (HTML in the default charset, and also as a
// flowed body; pieces of 1, 7, 4096 and 13 bytes in turn), or
//   0xff, mode, piece-schedule length, then the schedule and the body.
// Mode bits: 0 flowed instead of HTML, 1 delsp=yes, 2 the charset
// ISO-2022-JP (HTML). Schedule byte: a piece size (fuzzinput::shortReadSize,
// 0 taken as 1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "emlreader.h"
#include "fuzz_input.h"
#include "render/html_text.h"
#include "support/text_events.h"

namespace {

[[noreturn]] void breach(const char *what, long long value = 0) {
    std::fprintf(stderr, "INVARIANT BREACH: text converters: %s (%lld)\n", what, value);
    std::fflush(stderr);
    std::abort();
}

struct Plan {
    bool flowed = false;
    bool delsp = false;
    int32_t charset = EML_CHARSET_DEFAULT;
    std::vector<size_t> pieces = {1, 7, 4096, 13};
    std::string body;
};

Plan readPlan(const uint8_t *data, size_t size) {
    fuzzinput::Reader in(data, size);
    Plan plan;
    if (!in.hasControl()) {
        plan.body = std::string(in.rest());
        return plan;
    }
    in.byte();
    const uint8_t mode = in.byte();
    plan.flowed = (mode & 1u) != 0;
    plan.delsp = (mode & 2u) != 0;
    if (mode & 4u) plan.charset = EML_CHARSET_ISO_2022_JP;
    const size_t count = in.byte() % 32u;
    std::vector<size_t> pieces;
    for (char b : in.bytes(count)) {
        const int32_t n = fuzzinput::shortReadSize(static_cast<uint8_t>(b));
        pieces.push_back(n > 0 ? static_cast<size_t>(n) : 1u);
    }
    if (!pieces.empty()) plan.pieces = pieces;
    plan.body = std::string(in.rest());
    return plan;
}

// One conversion in pieces of the sizes given, in turn (none: one piece).
std::vector<textevents::Event> convert(const Plan &plan, std::string_view body, const std::vector<size_t> &pieces) {
    textevents::Conversion c;
    if (plan.flowed) {
        textevents::FlowedConverter converter;
        converter.delsp = plan.delsp;
        c = textevents::convertInPieces(converter, body, pieces, true);
        for (const auto &e : c.events)
            if (e.kind == textevents::Kind::Utf8) breach("flowed text made a UTF-8 run");
    } else {
        textevents::HtmlConverter converter;
        converter.charset = plan.charset;
        c = textevents::convertInPieces(converter, body, pieces, true);
    }
    if (!c.breach.empty()) breach(c.breach.c_str(), static_cast<long long>(c.breachAt));
    return c.events;
}

void checkHtmlText(const std::vector<textevents::Event> &events, bool referencesTakenOut) {
    bool afterLessThan = false;
    for (const auto &e : events) {
        if (e.kind != textevents::Kind::Text && e.kind != textevents::Kind::Utf8) {
            afterLessThan = false;
            continue;
        }
        for (char c : e.bytes) {
            if (c == '\r' || c == '\n' || c == '\t' || c == 0) breach("a CR, LF, TAB or NUL in a text run", c);
            const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
            if (referencesTakenOut && afterLessThan && (letter || c == '/')) breach("a tag in the text");
            afterLessThan = c == '<';
        }
    }
}

void checkPrescan(const std::string &body) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(body.data());
    const std::string_view charset = eml::prescanHtmlCharset(bytes, body.size());
    if (charset.empty() || charset == "utf-8" || charset == "windows-1252") return;
    const size_t read = body.size() < eml::kHtmlPrescanLength ? body.size() : eml::kHtmlPrescanLength;
    if (charset.data() < body.data() || charset.data() + charset.size() > body.data() + read)
        breach("the prescan's charset is not inside the bytes it read");
}

void checkPlan(const Plan &plan) {
    const std::vector<textevents::Event> whole = convert(plan, plan.body, {});
    if (convert(plan, plan.body, plan.pieces) != whole) breach("pieces of the scheduled sizes changed the events");
    if (plan.body.size() <= 1024 && convert(plan, plan.body, {1}) != whole)
        breach("pieces of one byte changed the events");
    if (plan.flowed) return;
    checkPrescan(plan.body);
    // ISO-2022-JP two-byte text is opaque: any byte may stand in it.
    if (plan.charset == EML_CHARSET_ISO_2022_JP) return;
    checkHtmlText(whole, false);
    if (plan.body.find('&') == std::string::npos) {
        checkHtmlText(whole, true);
    } else {
        std::string withoutReferences = plan.body;
        for (char &c : withoutReferences)
            if (c == '&') c = '#';
        checkHtmlText(convert(plan, withoutReferences, {}), true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Plan plan = readPlan(data, size);
    checkPlan(plan);
    if (!fuzzinput::Reader(data, size).hasControl()) {
        // A body as it stands is also read as a flowed body.
        plan.flowed = true;
        checkPlan(plan);
    }
    return 0;
}
