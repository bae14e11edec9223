// codec_quoted_printable_test.cpp - the quoted-printable decoder. Its step
// against a plain decoder of the rules, with each set of options, in one
// piece and cut into stretches at every place with every small room; the
// vector copy of literal runs against the memchr copy, and the windowed
// decoder against a plain one: every length 0 to 200, every alignment, an
// "=" at every place, malformed escapes, every room, and no byte written
// past the room; in both readings. Python's reading against a plain
// a2b_qp, cut everywhere, with escapes and soft line breaks at the edges
// of the 64-byte windows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/quoted_printable.h"
#include "codec/quoted_printable_runs.h"
#include "internal/codec_step_support.h"

namespace {

using codectest::kGuard;

using Copier = size_t (*)(const uint8_t *, size_t, uint8_t *, size_t);

void expectRun(Copier copy, const std::vector<uint8_t> &text, size_t align, size_t room, const std::string &what) {
    size_t stop = 0;
    while (stop < text.size() && stop < room && text[stop] != '=') ++stop;

    std::vector<uint8_t> input(align + text.size());
    std::copy(text.begin(), text.end(), input.begin() + static_cast<long>(align));
    std::vector<uint8_t> output(align + room + 32, kGuard);
    uint8_t *out = output.data() + align;
    const size_t copied = copy(input.data() + align, text.size(), out, room);
    ASSERT_EQ(copied, stop) << what;
    ASSERT_TRUE(std::equal(text.begin(), text.begin() + static_cast<long>(stop), out)) << what;
    for (size_t i = 0; i < output.size(); ++i) {
        if (i >= align && i < align + room) continue;  // the room may be overwritten
        ASSERT_EQ(output[i], kGuard) << what << ": byte written outside the room at " << i;
    }
}

std::vector<uint8_t> randomText(size_t length, std::mt19937 &random) {
    std::vector<uint8_t> text(length);
    for (auto &c : text) {
        c = static_cast<uint8_t>(random() % 256);
        if (c == '=') c = 'x';
    }
    return text;
}

TEST(QuotedPrintableRuns, EveryLengthAlignmentAndPlaceOfTheStop) {
    std::mt19937 random(7);
    for (size_t length = 0; length <= 200; ++length) {
        const std::vector<uint8_t> base = randomText(length, random);
        for (size_t align = 0; align < 32; ++align) {
            const std::string what = "length " + std::to_string(length) + " align " + std::to_string(align);
            expectRun(eml::copyLiteralRun, base, align, 1000, what);
            expectRun(eml::copyLiteralRunPortable, base, align, 1000, what);
        }
        for (size_t at = 0; at < length; ++at) {
            std::vector<uint8_t> text = base;
            text[at] = '=';
            if (at + 1 < length) text[at + 1] = '=';
            expectRun(eml::copyLiteralRun, text, at % 16, 1000, "stop at " + std::to_string(at));
        }
    }
}

TEST(QuotedPrintableRuns, NeverPastTheRoom) {
    std::mt19937 random(8);
    const std::vector<uint8_t> text = randomText(150, random);
    for (size_t room = 0; room <= 160; ++room) {
        for (size_t align : {0, 3, 15}) {
            expectRun(eml::copyLiteralRun, text, align, room, "room " + std::to_string(room));
            expectRun(eml::copyLiteralRunPortable, text, align, room, "room " + std::to_string(room));
        }
    }
}

// ---- the windowed decoder ---------------------------------------------------

// Quoted-printable decoding one byte at a time: an "=" with fewer than two
// bytes after it ends the decoding (the careful path takes it from there).
unsigned hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10u;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10u;
    return 0x7F;
}

std::vector<uint8_t> plainQpDecode(const std::vector<uint8_t> &in, size_t &consumed, bool dropCr = false) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '=') {
            out.push_back(in[i++]);
            continue;
        }
        if (in.size() - i < 3) break;
        const uint8_t c1 = in[i + 1], c2 = in[i + 2];
        if (c1 == '\n') {
            i += 2;
        } else if (c1 == '\r') {
            i += c2 == '\n' ? 3 : 2;
        } else {
            const auto byte = static_cast<uint8_t>((hexValue(c1) << 4 | hexValue(c2)) & 0xFF);
            if (!(dropCr && byte == '\r')) out.push_back(byte);
            i += 3;
        }
    }
    consumed = i;
    return out;
}

// binascii.a2b_qp (header=False) one byte at a time, as CPython writes it.
std::string pythonReference(const std::string &in) {
    std::string out;
    const size_t n = in.size();
    for (size_t i = 0; i < n;) {
        if (in[i] != '=') {
            out += in[i++];
            continue;
        }
        if (++i == n) break;
        const auto c = static_cast<uint8_t>(in[i]);
        if (c == '\n' || c == '\r') {
            while (i < n && in[i] != '\n') ++i;
            if (i < n) ++i;
        } else if (c == '=') {
            out += '=';
            ++i;
        } else if (i + 1 < n && hexValue(c) < 16 && hexValue(static_cast<uint8_t>(in[i + 1])) < 16) {
            out += static_cast<char>(hexValue(c) << 4 | hexValue(static_cast<uint8_t>(in[i + 1])));
            i += 2;
        } else {
            out += '=';
        }
    }
    return out;
}

// The readings the windows take, each with its plain decoder and the "="s
// its windows leave to the careful path.
template <bool kDropCr>
struct Reading {
    using Escape = eml::QpEscape<kDropCr>;
    static constexpr const char *kName = kDropCr ? " (CRs dropped)" : "";
    static std::vector<uint8_t> decode(const std::vector<uint8_t> &in, size_t &consumed) {
        return plainQpDecode(in, consumed, kDropCr);
    }
    static bool declines(const uint8_t *) { return false; }
};

struct PythonReading {
    using Escape = eml::QpEscapeAsPython;
    static constexpr const char *kName = " (Python's reading)";
    static std::vector<uint8_t> decode(const std::vector<uint8_t> &in, size_t &consumed) {
        consumed = in.size();
        const std::string out = pythonReference(std::string(in.begin(), in.end()));
        return {out.begin(), out.end()};
    }
    // Only "=" before two hex digits, LF or CR LF is decoded there.
    static bool declines(const uint8_t *p) {
        return !((hexValue(p[1]) < 16 && hexValue(p[2]) < 16) || p[1] == '\n' || (p[1] == '\r' && p[2] == '\n'));
    }
};

// Quoted-printable text with escapes, soft breaks (LF, CR LF, CR alone)
// and malformed escapes ("=" before junk, "=" at the very end).
std::vector<uint8_t> qpText(size_t length, std::mt19937 &random) {
    static const char *pieces[] = {"=E9", "=\r\n", "=\n", "=\r", "=0a", "=ZZ", "=", "==", "=4", "\r\n", "=0D"};
    std::vector<uint8_t> text;
    while (text.size() < length) {
        if (random() % 4 == 0) {
            for (const char *c = pieces[random() % 11]; *c && text.size() < length; ++c)
                text.push_back(static_cast<uint8_t>(*c));
        } else {
            text.push_back(static_cast<uint8_t>(random() % 256 == '=' ? 'x' : 'a' + random() % 26));
        }
    }
    return text;
}

// The windows decode whole escapes only, so what they leave decodes on
// from where they stopped exactly as the plain decoder would have gone on.
template <class R>
void expectWindowsLikePlain(const std::vector<uint8_t> &text, size_t align, size_t room, const std::string &what) {
    std::vector<uint8_t> input(align + text.size());
    std::copy(text.begin(), text.end(), input.begin() + static_cast<long>(align));
    std::vector<uint8_t> output(align + room + 32, kGuard);
    const uint8_t *p = input.data() + align;
    uint8_t *out = output.data() + align;
    eml::decodeQpWindows<typename R::Escape>(p, input.data() + input.size(), out, output.data() + align + room);

    const auto taken = static_cast<size_t>(p - (input.data() + align));
    const auto produced = static_cast<size_t>(out - (output.data() + align));
    ASSERT_LE(taken, text.size()) << what;
    ASSERT_LE(produced, room) << what;
    size_t wholeConsumed = 0, restConsumed = 0;
    const std::vector<uint8_t> whole = R::decode(text, wholeConsumed);
    const std::vector<uint8_t> rest = R::decode(
        std::vector<uint8_t>(text.begin() + static_cast<long>(taken), text.end()), restConsumed);
    std::vector<uint8_t> joined(output.begin() + static_cast<long>(align),
                                output.begin() + static_cast<long>(align + produced));
    joined.insert(joined.end(), rest.begin(), rest.end());
    ASSERT_EQ(joined, whole) << what;
    ASSERT_EQ(taken + restConsumed, wholeConsumed) << what;
    if (eml::kQpWindowsDecode && text.size() - taken >= 66 && !R::declines(text.data() + taken))
        ASSERT_LT(room - produced, 64u) << what << ": stopped early";
    for (size_t i = 0; i < output.size(); ++i) {
        if (i >= align && i < align + room) continue;
        ASSERT_EQ(output[i], kGuard) << what << ": byte written outside the room at " << i;
    }
}

TEST(QuotedPrintableWindows, DecodeLikeThePlainDecoderAtEveryLengthAndAlignment) {
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> texts;
    for (size_t length = 0; length <= 200; ++length) texts.push_back(qpText(length, random));
    for (const std::vector<uint8_t> &text : texts) {
        for (size_t align = 0; align < 16; ++align) {
            const std::string what = "length " + std::to_string(text.size()) + " align " + std::to_string(align);
            expectWindowsLikePlain<Reading<false>>(text, align, 1000, what);
            expectWindowsLikePlain<Reading<true>>(text, align, 1000, what + Reading<true>::kName);
            expectWindowsLikePlain<PythonReading>(text, align, 1000, what + PythonReading::kName);
        }
    }
}

TEST(QuotedPrintableWindows, StopBeforeTheRoomRunsShortAndDecodeEveryEscapeByte) {
    std::mt19937 random(12);
    const std::vector<uint8_t> text = qpText(400, random);
    for (size_t room = 0; room <= 200; ++room) {
        const std::string what = "room " + std::to_string(room);
        expectWindowsLikePlain<Reading<false>>(text, 3, room, what);
        expectWindowsLikePlain<Reading<true>>(text, 3, room, what + Reading<true>::kName);
        expectWindowsLikePlain<PythonReading>(text, 3, room, what + PythonReading::kName);
    }
    // Every byte after "=" in both places, the rest plain letters.
    for (int first = 0; first < 256; ++first) {
        for (int second : std::initializer_list<int>{0, '\r', '\n', '0', 'f', 'F', 'g', '=', 0xFF}) {
            std::vector<uint8_t> t(100, 'q');
            t[10] = '=';
            t[11] = static_cast<uint8_t>(first);
            t[12] = static_cast<uint8_t>(second);
            const std::string what = "=" + std::to_string(first) + "," + std::to_string(second);
            expectWindowsLikePlain<Reading<false>>(t, 0, 1000, what);
            expectWindowsLikePlain<Reading<true>>(t, 0, 1000, what + Reading<true>::kName);
            expectWindowsLikePlain<PythonReading>(t, 0, 1000, what + PythonReading::kName);
        }
    }
}

// ---- the step -------------------------------------------------------------

struct Options {
    eml::QuotedPrintableOptions options;
    const char *name;
};
constexpr Options kOptionSets[] = {
    {{false, false, true}, "attachment"},
    {{false, true, false}, "body"},
    {{true, true, false}, "Q word"},
    {{true, false, true}, "all but the CR drop"},
};

// The rules one byte at a time, as the decoder's header states them.
std::string referenceDecode(const std::string &in, const eml::QuotedPrintableOptions &options) {
    std::string out;
    const size_t n = in.size();
    for (size_t i = 0; i < n;) {
        const auto c = static_cast<uint8_t>(in[i]);
        if (c != '=') {
            out += options.underscoreIsSpace && c == '_' ? ' ' : static_cast<char>(c);
            ++i;
            continue;
        }
        if (i + 1 == n) {
            out += '\xff';
            break;
        }
        const auto c1 = static_cast<uint8_t>(in[i + 1]);
        if (c1 == '\n') {
            i += 2;
            continue;
        }
        if (c1 == '\r') {
            if (i + 2 == n && options.keepEndingCr) out += '\r';
            i += (i + 2 < n && in[i + 2] == '\n') ? 3 : 2;
            continue;
        }
        const unsigned low = i + 2 < n ? hexValue(static_cast<uint8_t>(in[i + 2])) : 0x7F;
        const auto byte = static_cast<char>((hexValue(c1) << 4 | low) & 0xFF);
        if (!(options.dropEscapedCr && byte == '\r')) out += byte;
        i += 3;
    }
    return out;
}

std::string stepDecode(const std::string &in, size_t room, const eml::QuotedPrintableOptions &options) {
    return codectest::decodeInStretches(eml::quotedPrintableDecoder(options), in, {}, room, 1);
}

constexpr const char *kRuleTexts[] = {"",        "=",
                                      "=4",      "=A",
                                      "=41",     "ab=\r",
                                      "ab=\r\n", "ab=\n",
                                      "ab=\rcd", "ab=\r=41",
                                      "=\r\r\n", "=G1",
                                      "=4G",     "=GG",
                                      "==41",    "a=0Db",
                                      "=0D=0A",  "a_b=5F_",
                                      "a\r\nb",  "=\r=\r",
                                      "===",     "caf=E9\r\n=\r\nna=EFve_"};

const std::vector<std::string> &stepTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t(std::begin(kRuleTexts), std::end(kRuleTexts));
        t.emplace_back("a\0=00b", 6);
        std::mt19937 random(31);
        for (size_t length : {70, 100, 150, 260}) {
            const std::vector<uint8_t> text = qpText(length, random);
            t.emplace_back(text.begin(), text.end());
        }
        return t;
    }();
    return texts;
}

TEST(QuotedPrintableStep, OnePieceFollowsTheRules) {
    for (const Options &set : kOptionSets) {
        for (const std::string &text : stepTexts()) {
            EXPECT_EQ(stepDecode(text, 1000, set.options), referenceDecode(text, set.options))
                << set.name << ": " << text;
        }
    }
}

TEST(QuotedPrintableStep, EveryCutAndEverySmallRoomGivesTheSameBytes) {
    for (const Options &set : kOptionSets) {
        SCOPED_TRACE(set.name);
        for (const std::string &text : stepTexts()) {
            codectest::expectEveryCut(eml::quotedPrintableDecoder(set.options), text,
                                      referenceDecode(text, set.options), {1, 2, 3, 64, 1000}, 1);
        }
    }
}

// The end of the data in an escape needs room for its byte: without room
// nothing is written and the escape stays for a call with room.
TEST(QuotedPrintableStep, FinishWaitsForRoom) {
    eml::Decoder<eml::QuotedPrintableState> decoder = eml::quotedPrintableDecoder({false, false, false, false});
    const uint8_t text[] = {'=', 'A'};
    uint8_t out[2];
    EXPECT_EQ(decoder.step(&decoder.state, text, sizeof text, out, sizeof out).produced, 0u);
    EXPECT_EQ(decoder.finish(&decoder.state, out, 0), 0u);
    ASSERT_EQ(decoder.finish(&decoder.state, out, 1), 1u);
    EXPECT_EQ(out[0], 0xFF);
}

}  // namespace

// Python's reading: what binascii.a2b_qp gives (get_payload(decode=True)),
// computed with Python 3.11; whatever the cuts and the room.
TEST(QuotedPrintableStep, PythonsReading) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text, bytes;
    } cases[] = {
        {""sv, ""sv},
        {"="sv, ""sv},
        {"=4"sv, "=4"sv},
        {"=A"sv, "=A"sv},
        {"=41"sv, "A"sv},
        {"ab=\r"sv, "ab"sv},
        {"ab=\r\n"sv, "ab"sv},
        {"ab=\n"sv, "ab"sv},
        {"ab=\rcd"sv, "ab"sv},
        {"ab=\r=41"sv, "ab"sv},
        {"=\r\r\n"sv, ""sv},
        {"=G1"sv, "=G1"sv},
        {"=4G"sv, "=4G"sv},
        {"=GG"sv, "=GG"sv},
        {"==41"sv, "=41"sv},
        {"a=0Db"sv, "a\rb"sv},
        {"=0D=0A"sv, "\r\n"sv},
        {"a_b=5F_"sv, "a_b__"sv},
        {"a\r\nb"sv, "a\r\nb"sv},
        {"=\r=\r"sv, ""sv},
        {"==="sv, "="sv},
        {"caf=E9\r\n=\r\nna=EFve_"sv, "caf\xe9\r\nna\xefve_"sv},
        {"a==B3"sv, "a=B3"sv},
        {"a=4g"sv, "a=4g"sv},
        {"=\rxx\nb"sv, "b"sv},
        {"=3d"sv, "="sv},
        {"x=\ry\nz=41"sv, "xzA"sv},
        {"a=\r\n"sv, "a"sv},
        {"=4=41"sv, "=4A"sv},
    };
    constexpr eml::QuotedPrintableOptions kPython{false, false, false, true};
    for (const auto &c : cases) {
        ASSERT_EQ(pythonReference(std::string(c.text)), c.bytes) << c.text;
        // "=" and a hex digit without a second one give two bytes at once.
        codectest::expectEveryCut(eml::quotedPrintableDecoder(kPython), std::string(c.text), std::string(c.bytes),
                                  {1, 2, 3, 64, 1000}, 2);
    }
}

// Long enough for the windows: each escape, soft line break and malformed
// "=" with its "=" or its CR on the last bytes of a window, the first of
// the next, and past the window's end; random text with all of them; each
// cut everywhere, with rooms about a window's size.
TEST(QuotedPrintableStep, PythonsReadingThroughTheWindows) {
    constexpr eml::QuotedPrintableOptions kPython{false, false, false, true};
    static const char *pieces[] = {"=41", "=\r\n", "=\n", "=\rxy\n", "==", "=4G", "=G1", "=\r=41\n", "\r\n", "==41"};
    std::vector<std::string> texts;
    for (const char *piece : pieces) {
        for (size_t window : {0, 64}) {
            for (size_t at = window + 59; at <= window + 67; ++at)
                texts.push_back(std::string(at, 'a') + piece + "bcd\r\nefg");
        }
    }
    std::mt19937 random(41);
    for (size_t length : {66, 67, 130, 200, 300}) {
        const std::vector<uint8_t> text = qpText(length, random);
        texts.emplace_back(text.begin(), text.end());
    }
    for (const std::string &text : texts) {
        codectest::expectEveryCut(eml::quotedPrintableDecoder(kPython), text, pythonReference(text),
                                  {1, 2, 63, 64, 65, 1000}, 2);
    }
}
