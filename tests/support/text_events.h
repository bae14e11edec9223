// text_events.h - what the body text converters (HTML to text, flowed
// text) hand their sink, recorded for the tests and the fuzz target: runs
// merged by kind (so the record never depends on how the converter split
// them), paragraph ends and tabs, and the calls and bytes of the step in
// progress, to hold against the converter's emission bound.
#ifndef EMLREADER_TESTS_TEXT_EVENTS_H
#define EMLREADER_TESTS_TEXT_EVENTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/text_sink.h"

namespace textevents {

enum class Kind : char { Text = 't', Utf8 = 'u', Paragraph = 'p', Tab = '\t' };

struct Event {
    Kind kind;
    std::string bytes;
    bool operator==(const Event &other) const { return kind == other.kind && bytes == other.bytes; }
};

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

    // Text as it stands, a UTF-8 run in braces, a paragraph end as LF and a
    // tab as TAB.
    std::string rendered() const {
        std::string out;
        for (const Event &e : events) {
            if (e.kind == Kind::Text) out += e.bytes;
            if (e.kind == Kind::Utf8) out += "{" + e.bytes + "}";
            if (e.kind == Kind::Paragraph) out += '\n';
            if (e.kind == Kind::Tab) out += '\t';
        }
        return out;
    }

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

}  // namespace textevents

#endif  // EMLREADER_TESTS_TEXT_EVENTS_H
