// text_converters_bench.cpp - the body text converters alone: HTML to text
// over a generated 32 MiB HTML body (newsletter markup: tables, links,
// styled spans, images, entities, comments, a style or script block now
// and then, source lines wrapped), and format=flowed over a generated
// 32 MiB flowed body (soft-broken lines, quoted levels). Both are fed in
// 4096-byte blocks into a sink that copies each run into a buffer of one
// step's bound, as the renderer will. The output is checked before
// anything is timed. EML_HTML_BENCH_OUT names a file to write the HTML
// body to, for timing other programs on the same input.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emlreader.h"
#include "render/flowed_text.h"
#include "render/html_text.h"
#include "support.h"

namespace {

// 32 << 20 is 33,554,432 bytes. The generators stop at the first whole block past this, so the
// bodies are a little larger, and the rates are worked out from body.size() instead.
constexpr size_t kBodySize = size_t{32} << 20;
constexpr size_t kBlock = 4096;

// A linear congruential generator modulo 2^64; the unsigned wrap-around is intended. A fixed seed
// gives the same body on each run, so timings can be compared. An added, dropped or reordered draw
// changes everything generated after it.
struct Random {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The low bits of such a generator repeat after short periods, so the result is taken from
        // the top 31 bits.
        return static_cast<uint32_t>(state >> 33);
    }
    // Gives 0 to n - 1; n must not be 0.
    uint32_t below(uint32_t n) { return next() % n; }
};

const char *const kWords[] = {
    "the",     "newsletter", "offer",   "account", "update", "weekly",  "price",    "customer", "service",
    "message", "delivery",   "order",   "summer",  "travel", "report",  "meeting",  "project",  "review",
    "secure",  "payment",    "details", "support", "team",   "monday",  "friday",   "market",   "growth",
    "garden",  "recipe",     "coffee",  "shop",    "online", "free",    "shipping", "members",  "event",
    "city",    "music",     "family",  "health",  "school", "energy",  "design",   "photo",    "story",
    "world",   "local",      "time",    "people",  "year",   "best",    "new",      "more",     "today"};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

void appendSentence(std::string &out, Random &r, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) {
        const char *word = kWords[r.below(kWordCount)];
        // Out of 40 rolls, 0 makes a link, 1 and 2 bold, 3 and 4 a styled span, 5 to 8 one entity
        // form each, and the other 31 a plain word.
        const uint32_t roll = r.below(40);
        if (roll == 0) {
            out += "<a href=\"https://click.example.com/track?id=" + std::to_string(r.next()) + "&amp;u=" +
                   std::to_string(r.below(100000)) + "\" style=\"color:#0066cc;text-decoration:none\">" + word + "</a>";
        } else if (roll < 3) {
            out += std::string("<b>") + word + "</b>";
        } else if (roll < 5) {
            out += std::string("<span style=\"font-family:Arial,sans-serif;font-size:14px\">") + word + "</span>";
        } else if (roll == 5) {
            // The numeric entity must come out as the UTF-8 bytes E2 80 99, which
            // htmlTextLooksRight searches for together with the s.
            out += std::string(word) + "&#8217;s";
        } else if (roll == 6) {
            out += std::string("caf&eacute; ") + word;
        } else if (roll == 7) {
            out += std::string(word) + " &amp;";
        } else if (roll == 8) {
            out += std::string("&nbsp;") + word;
        } else {
            out += word;
        }
        // Wraps the source after every eleventh word: a 25-word sentence breaks after words 11 and
        // 22. In HTML these breaks are only white space, not line ends of the text.
        out += (i % 11 == 10) ? "\r\n" : " ";
    }
}

std::string generateHtml(size_t size) {
    Random r{42};
    // The checks depend on this head: the text has to start with the title, and the font-family in
    // the style block must not show up in it.
    std::string out =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\r\n<html><head>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n<title>Weekly news</title>\r\n"
        "<style type=\"text/css\">body { margin: 0; } td { padding: 4px; font-family: Arial; }</style>\r\n"
        "</head><body>\r\n";
    // Room for the last block to run past size. This is only a reservation; the string still grows
    // if a block needs more.
    out.reserve(size + 4096);
    while (out.size() < size) {
        // Rolls 4 to 9 fall to default, so about six blocks in ten are paragraphs.
        switch (r.below(10)) {
        case 0:
            out += "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\r\n";
            for (int row = 0; row < 3; ++row) {
                out += "<tr>";
                for (int cell = 0; cell < 3; ++cell) {
                    out += "<td align=\"left\" valign=\"top\" style=\"padding:8px\">";
                    appendSentence(out, r, 3 + r.below(5));
                    out += "</td>";
                }
                out += "</tr>\r\n";
            }
            out += "</table>\r\n";
            break;
        case 1:
            out += "<ul>\r\n";
            for (int item = 0; item < 4; ++item) {
                out += "<li>";
                appendSentence(out, r, 4 + r.below(8));
                out += "</li>\r\n";
            }
            out += "</ul>\r\n";
            break;
        case 2:
            // The comment holds tag-like text that must vanish up to its closing mark. The image's
            // alt text is what the check expects back as [Summer offer].
            out += "<!-- [if mso]><v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" fill=\"true\"><![endif] -->\r\n"
                   "<div class=\"banner\"><img src=\"https://img.example.com/banner-" +
                   std::to_string(r.below(1000)) + ".png\" width=\"600\" alt=\"Summer offer\" border=\"0\"></div>\r\n";
            break;
        case 3:
            // A script comes up in about one block in 40. Its bare < and quoted tags are script
            // text, not markup, and innerHTML is the word whose absence from the output shows that
            // the script was skipped.
            if (r.below(4) == 0)
                out += "<script type=\"text/javascript\">var t = document.getElementById('x'); if (t && a < b) "
                       "{ t.innerHTML = '<b>' + n + '</b>'; }</script>\r\n";
            else
                out += "<h2 style=\"margin:0\">" + std::string(kWords[r.below(kWordCount)]) + " news</h2>\r\n";
            break;
        default:
            out += "<p style=\"margin:0 0 12px 0\">";
            appendSentence(out, r, 12 + r.below(30));
            out += "<br>\r\n";
            appendSentence(out, r, 5 + r.below(10));
            out += "</p>\r\n";
        }
    }
    out += "</body></html>\r\n";
    return out;
}

std::string generateFlowed(size_t size) {
    Random r{7};
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) {
        // One paragraph in four is quoted, at depth 1 or 2. All its lines share the same marks, as
        // a change of depth would end the paragraph.
        const uint32_t depth = r.below(4) == 0 ? 1 + r.below(2) : 0;
        const std::string marks = std::string(depth, '>') + (depth ? " " : "");
        const uint32_t lines = 1 + r.below(6);
        for (uint32_t line = 0; line < lines; ++line) {
            std::string text = marks;
            // The marks count towards the 66. The longest word has 10 letters, so a line of 65 can
            // grow to 76 characters at most, its trailing space included.
            while (text.size() < 66) {
                text += kWords[r.below(kWordCount)];
                text += ' ';
            }
            // A space before the line end is the soft break of format=flowed. With three lines,
            // the first two keep theirs and the third loses it, so the three join into one.
            if (line + 1 == lines) text.pop_back();  // the paragraph's last line is fixed
            out += text + "\r\n";
        }
        // Exactly one blank line between paragraphs, which is why the check can refuse three LFs
        // in a row.
        out += "\r\n";
    }
    return out;
}

const std::string &htmlBody() {
    // Built once, on the first call, and shared by later calls. The benchmark calls this before
    // its timed loop, so neither generating nor writing the file is timed.
    static const std::string body = [] {
        std::string b = generateHtml(kBodySize);
        // An unset or empty variable writes nothing, and a file that cannot be opened is passed
        // over silently; the benchmark runs either way.
        if (const char *path = std::getenv("EML_HTML_BENCH_OUT"); path && *path) {
            if (FILE *f = std::fopen(path, "wb")) {
                std::fwrite(b.data(), 1, b.size(), f);
                std::fclose(f);
            }
        }
        return b;
    }();
    return body;
}

const std::string &flowedBody() {
    static const std::string body = generateFlowed(kBodySize);
    return body;
}

// Runs copied into a buffer of one step's bound; a paragraph end as LF, a
// tab as TAB. Kept text (collect) is appended to a string for the checks.
struct CopySink {
    std::vector<uint8_t> buffer;
    // Bytes filled in the current step; never above buffer.size(), so the subtraction in put
    // cannot wrap.
    size_t used = 0;
    size_t produced = 0;
    // Null in the timed runs, so that they don't pay for building the string.
    std::string *collect = nullptr;
    eml::TextSink sink{};

    explicit CopySink(size_t room) : buffer(room) {
        // The sink points back at this object, so a copy or move would still write to the old one;
        // pass CopySink by reference.
        sink.opaque = this;
        sink.text = sink.utf8 = [](void *o, const uint8_t *b, size_t n) { self(o)->put(b, n); };
        sink.paragraph = [](void *o) { self(o)->put(reinterpret_cast<const uint8_t *>("\n"), 1); };
        sink.tab = [](void *o) { self(o)->put(reinterpret_cast<const uint8_t *>("\t"), 1); };
    }
    static CopySink *self(void *o) { return static_cast<CopySink *>(o); }
    void put(const uint8_t *b, size_t n) {
        // With 10 bytes of room and a run of 12, n becomes 10: the run is cut instead of written
        // past the buffer.
        if (used + n > buffer.size()) n = buffer.size() - used;  // never: the bound holds
        std::memcpy(buffer.data() + used, b, n);
        used += n;
    }
    // Closes a step: the bytes are counted and collected before used goes back to 0, because the
    // next step overwrites the buffer.
    void endStep() {
        produced += used;
        if (collect) collect->append(reinterpret_cast<const char *>(buffer.data()), used);
        used = 0;
    }
};

// One conversion of the body in blocks; returns the bytes made.
template <class State>
size_t runBlocks(const std::string &body, CopySink &out, State &state,
                 void (*convert)(State *, const uint8_t *, size_t, const eml::TextSink *),
                 void (*finish)(State *, const eml::TextSink *)) {
    const auto *p = reinterpret_cast<const uint8_t *>(body.data());
    // Blocks are cut without regard to content, so a tag, entity or line may straddle two of them;
    // the state carries it across. A body of 10,000 bytes would go in as 4096, 4096 and 1808.
    for (size_t at = 0; at < body.size(); at += kBlock) {
        const size_t n = body.size() - at < kBlock ? body.size() - at : kBlock;
        convert(&state, p + at, n, &out.sink);
        // The buffer is sized for the output of one block, so it has to be emptied after each
        // convert.
        out.endStep();
    }
    // Finishing may still put text out, so it is followed by an endStep of its own; without that
    // the tail would be missing from produced and from the collected text.
    finish(&state, &out.sink);
    out.endStep();
    return out.produced;
}

size_t runHtml(const std::string &body, CopySink &out) {
    // A fresh state per run, started before the first block, so nothing carries over between
    // iterations.
    eml::HtmlTextState state;
    eml::startHtmlText(&state, EML_CHARSET_UTF_8);
    return runBlocks(body, out, state, eml::convertHtmlText, eml::finishHtmlText);
}

size_t runFlowed(const std::string &body, CopySink &out) {
    eml::FlowedTextState state;
    eml::startFlowedText(&state, false);
    return runBlocks(body, out, state, eml::convertFlowedText, eml::finishFlowedText);
}

// No tag, no script or style text, the title first, the words kept.
bool htmlTextLooksRight(const std::string &text) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // it also turns away empty text.
    if (text.rfind("Weekly news\n", 0) != 0) return false;
    // A < before a space or digit is allowed as plain text. The cast is needed because UTF-8 bytes
    // above 127 may be negative as char, which isalpha does not accept.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '<' && (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '/'))
            return false;
    // Each search matches a piece the generator plants. The size floor of 8 MiB catches text that
    // was cut short.
    return text.find("innerHTML") == std::string::npos && text.find("font-family") == std::string::npos &&
           text.find("[Summer offer]") != std::string::npos && text.find("caf\xC3\xA9 ") != std::string::npos &&
           text.find("\xE2\x80\x99s") != std::string::npos && text.find("&amp;") == std::string::npos &&
           text.size() > kBodySize / 4;
}

void BM_HtmlText(benchmark::State &state) {
    const std::string &body = htmlBody();
    std::string text;
    CopySink check(eml::htmlStepByteBound(kBlock));
    check.collect = &text;
    // The checked run comes before the loop and so is not timed; a wrong text skips the benchmark
    // instead of reporting a speed for it.
    runHtml(body, check);
    if (!htmlTextLooksRight(text)) {
        state.SkipWithError("the HTML body's text is not what it should be");
        return;
    }
    for (auto _ : state) {
        // A new sink per iteration starts its counts at 0; allocating and zeroing its buffer is
        // part of the measured time.
        CopySink out(eml::htmlStepByteBound(kBlock));
        // Using the byte count keeps the compiler from dropping the conversion as unused work.
        benchmark::DoNotOptimize(runHtml(body, out));
    }
    // The rate is over HTML bytes read, not text bytes made; text_B reports the latter.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.counters["text_B"] = static_cast<double>(text.size());
}

void BM_FlowedText(benchmark::State &state) {
    const std::string &body = flowedBody();
    std::string text;
    CopySink check(eml::flowedStepByteBound(kBlock));
    check.collect = &text;
    // In the text collected here, a space before an LF would be a soft break left unjoined.
    // Joining and CRLF to LF shorten the body only slightly, so less than nine tenths of 32 MiB
    // means lost text.
    runFlowed(body, check);
    // Every paragraph is one line: no soft break is left, none is lost.
    if (text.find(" \n") != std::string::npos || text.find("\n\n\n") != std::string::npos ||
        text.size() < kBodySize * 9 / 10) {
        state.SkipWithError("the flowed body's text is not what it should be");
        return;
    }
    for (auto _ : state) {
        CopySink out(eml::flowedStepByteBound(kBlock));
        benchmark::DoNotOptimize(runFlowed(body, out));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

}  // namespace

BENCHMARK(BM_HtmlText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlowedText)->Unit(benchmark::kMillisecond);
