// text_events.h - the body text converters (HTML to text, flowed text) run
// over a body cut into pieces, for the tests and the fuzz target: what the
// sink receives, recorded with runs merged by kind (so the record never
// depends on how the converter split them), and every step's calls and
// bytes held against the converter's emission bound.
#ifndef EMLREADER_TESTS_TEXT_EVENTS_H
#define EMLREADER_TESTS_TEXT_EVENTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emlreader.h"
#include "render/flowed_text.h"
#include "render/html_text.h"
#include "render/text_sink.h"

namespace textevents {

enum class Kind : char { Text = 't', Utf8 = 'u', Paragraph = 'p', Tab = '\t' };

struct Event {
    Kind kind;
    std::string bytes;
    bool operator==(const Event &other) const { return kind == other.kind && bytes == other.bytes; }
};

// Text as it stands, a UTF-8 run in braces, a paragraph end as LF and a tab
// as TAB.
inline std::string render(const std::vector<Event> &events) {
    std::string out;
    for (const Event &e : events) {
        if (e.kind == Kind::Text) out += e.bytes;
        if (e.kind == Kind::Utf8) out += "{" + e.bytes + "}";
        if (e.kind == Kind::Paragraph) out += '\n';
        if (e.kind == Kind::Tab) out += '\t';
    }
    return out;
}

class Recorder {
public:
    Recorder() {
        sink_.opaque = this;
        sink_.text = [](void *o, const uint8_t *b, size_t n) { self(o)->run(Kind::Text, b, n); };
        sink_.utf8 = [](void *o, const uint8_t *b, size_t n) { self(o)->run(Kind::Utf8, b, n); };
        sink_.paragraph = [](void *o) { self(o)->mark(Kind::Paragraph); };
        sink_.tab = [](void *o) { self(o)->mark(Kind::Tab); };
    }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    const eml::TextSink *sink() const { return &sink_; }
    void beginStep() { calls = bytes = 0; }

    std::vector<Event> events;
    size_t calls = 0;         // in the step in progress
    size_t bytes = 0;         // passed to text and utf8 in the step in progress
    bool emptyRun = false;    // a text or utf8 call with no bytes
    bool brokenUtf8 = false;  // a utf8 call that is not whole UTF-8 characters

private:
    static Recorder *self(void *o) { return static_cast<Recorder *>(o); }

    void run(Kind kind, const uint8_t *b, size_t n) {
        ++calls;
        bytes += n;
        if (n == 0) emptyRun = true;
        if (kind == Kind::Utf8 && !wholeUtf8(b, n)) brokenUtf8 = true;
        if (!events.empty() && events.back().kind == kind)
            events.back().bytes.append(reinterpret_cast<const char *>(b), n);
        else
            events.push_back({kind, std::string(reinterpret_cast<const char *>(b), n)});
    }
    void mark(Kind kind) {
        ++calls;
        events.push_back({kind, {}});
    }
    static bool wholeUtf8(const uint8_t *b, size_t n) {
        for (size_t i = 0; i < n;) {
            const uint8_t c = b[i];
            const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
            if (length == 0 || i + length > n) return false;
            for (size_t k = 1; k < length; ++k)
                if ((b[i + k] & 0xC0) != 0x80) return false;
            i += length;
        }
        return true;
    }

    eml::TextSink sink_{};
};

// The two converters behind one face.
struct HtmlConverter {
    int32_t charset = EML_CHARSET_DEFAULT;
    eml::HtmlTextState state{};
    void start() { eml::startHtmlText(&state, charset); }
    void step(const uint8_t *b, size_t n, const eml::TextSink *s) { eml::convertHtmlText(&state, b, n, s); }
    void finish(const eml::TextSink *s) { eml::finishHtmlText(&state, s); }
    static size_t callBound(size_t n) { return eml::htmlStepCallBound(n); }
    static size_t byteBound(size_t n) { return eml::htmlStepByteBound(n); }
};

struct FlowedConverter {
    bool delsp = false;
    eml::FlowedTextState state{};
    void start() { eml::startFlowedText(&state, delsp); }
    void step(const uint8_t *b, size_t n, const eml::TextSink *s) { eml::convertFlowedText(&state, b, n, s); }
    void finish(const eml::TextSink *s) { eml::finishFlowedText(&state, s); }
    static size_t callBound(size_t n) { return eml::flowedStepCallBound(n); }
    static size_t byteBound(size_t n) { return eml::flowedStepByteBound(n); }
};

struct Conversion {
    std::vector<Event> events;
    std::string breach;  // the first broken rule, empty when none
    size_t breachAt = 0; // the input offset of its step
};

// Converts body in pieces of the sizes given, taken in turn (again and
// again when cycle is set, else the rest in one piece after them; a size
// of 0 is a step with no bytes), then finishes.
template <class Converter>
Conversion convertInPieces(Converter converter, std::string_view body, const std::vector<size_t> &pieces,
                           bool cycle) {
    Recorder recorder;
    Conversion out;
    converter.start();
    const auto *bytes = reinterpret_cast<const uint8_t *>(body.data());
    size_t at = 0;
    for (size_t turn = 0;; ++turn) {
        const bool last = at == body.size() && (cycle || turn >= pieces.size());
        size_t n = body.size() - at;
        if (!last && (cycle ? !pieces.empty() : turn < pieces.size())) {
            const size_t wanted = pieces[turn % pieces.size()];
            if (wanted < n) n = wanted;
            if (cycle && n == 0) n = body.size() - at;  // no step of 0 bytes again and again
        }
        recorder.beginStep();
        if (last)
            converter.finish(recorder.sink());
        else
            converter.step(bytes + at, n, recorder.sink());
        const size_t stepped = last ? 0 : n;
        if (out.breach.empty() && (recorder.calls > Converter::callBound(stepped) ||
                                   recorder.bytes > Converter::byteBound(stepped))) {
            out.breach = "a step made more sink calls or bytes than its bound";
            out.breachAt = at;
        }
        if (last) break;
        at += n;
    }
    if (out.breach.empty() && recorder.emptyRun) out.breach = "a run of no bytes";
    if (out.breach.empty() && recorder.brokenUtf8) out.breach = "a UTF-8 run that is not whole characters";
    out.events = std::move(recorder.events);
    return out;
}

// The sizes of the pieces between cuts (offsets in order).
inline std::vector<size_t> piecesBetween(const std::vector<size_t> &cuts) {
    std::vector<size_t> sizes;
    size_t from = 0;
    for (size_t cut : cuts) {
        sizes.push_back(cut - from);
        from = cut;
    }
    return sizes;
}

}  // namespace textevents

#endif  // EMLREADER_TESTS_TEXT_EVENTS_H
