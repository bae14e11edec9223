// qp_runs_test.cpp - the vector copy of quoted-printable literal runs
// against the memchr copy, and the windowed decoder against a plain one:
// every length 0 to 200, every alignment, an "=" at every place, malformed
// escapes, every room, and no byte written past the room.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "items/qp_runs.h"

namespace {

constexpr uint8_t kGuard = 0xA5;

using Copier = size_t (*)(const uint8_t *, size_t, uint8_t *, size_t);

// Works out the expected run length byte by byte, then checks the copier's return value, the bytes
// copied and the guard bytes around the room.
void expectRun(Copier copy, const std::vector<uint8_t> &text, size_t align, size_t room, const std::string &what) {
    // The run ends at the first "=", the end of the text or the end of the room, whichever comes
    // first: "ab=c" gives 2 with room 1000, but 1 with room 1.
    size_t stop = 0;
    while (stop < text.size() && stop < room && text[stop] != '=') ++stop;

    std::vector<uint8_t> input(align + text.size());
    std::copy(text.begin(), text.end(), input.begin() + static_cast<long>(align));
    // The room has align guard bytes before it and 32 after it, so a vector store that begins too
    // early or runs over the end changes one of them.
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
        // Every other byte value stays possible, zero and those above 0x7F included, so the only
        // stops in a text are the ones a test places.
        if (c == '=') c = 'x';
    }
    return text;
}

TEST(QpRuns, EveryLengthAlignmentAndPlaceOfTheStop) {
    std::mt19937 random(7);
    for (size_t length = 0; length <= 200; ++length) {
        const std::vector<uint8_t> base = randomText(length, random);
        for (size_t align = 0; align < 32; ++align) {
            const std::string what = "length " + std::to_string(length) + " align " + std::to_string(align);
            // Room 1000 is more than the longest text, so here only the text's end can stop the
            // copy.
            expectRun(eml::copyLiteralRun, base, align, 1000, what);
            expectRun(eml::copyLiteralRunPortable, base, align, 1000, what);
        }
        for (size_t at = 0; at < length; ++at) {
            std::vector<uint8_t> text = base;
            text[at] = '=';
            // A second "=" right behind the first checks that the earliest match in a block
            // decides the length, not a later one.
            if (at + 1 < length) text[at + 1] = '=';
            expectRun(eml::copyLiteralRun, text, at % 16, 1000, "stop at " + std::to_string(at));
        }
    }
}

TEST(QpRuns, NeverPastTheRoom) {
    std::mt19937 random(8);
    const std::vector<uint8_t> text = randomText(150, random);
    // Rooms below 150 cut the copy short; from 150 on, the text's end does. Room 0 must copy
    // nothing.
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
std::vector<uint8_t> plainQpDecode(const std::vector<uint8_t> &in, size_t &consumed) {
    auto hex = [](uint8_t c) -> unsigned {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10u;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10u;
        // A value no hex digit has; it marks a bad digit, yet still goes into the byte computed
        // below.
        return 0x7F;
    };
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '=') {
            out.push_back(in[i++]);
            continue;
        }
        if (in.size() - i < 3) break;
        const uint8_t c1 = in[i + 1], c2 = in[i + 2];
        // Only "=" and LF are dropped. The third byte is not part of the break and is read again
        // as text or as a new escape.
        if (c1 == '\n') {
            i += 2;
        } else if (c1 == '\r') {
            // "=\r\n" takes three bytes; "=\rA" takes two and leaves the "A" as text.
            i += c2 == '\n' ? 3 : 2;
        } else {
            // Malformed digits still give one byte: "=E9" gives 0xE9, while "=ZZ" gives 0x7F0 |
            // 0x7F = 0x7FF, cut to 0xFF. The windowed decoder must produce the same bytes.
            out.push_back(static_cast<uint8_t>((hex(c1) << 4 | hex(c2)) & 0xFF));
            i += 3;
        }
    }
    consumed = i;
    return out;
}

// Quoted-printable text with escapes, soft breaks (LF, CR LF, CR alone)
// and malformed escapes ("=" before junk, "=" at the very end).
std::vector<uint8_t> qpText(size_t length, std::mt19937 &random) {
    // The modulus 11 in the draw below is the number of pieces here, so the two change together.
    static const char *pieces[] = {"=E9", "=\r\n", "=\n", "=\r", "=0a", "=ZZ", "=", "==", "=4", "\r\n", "\t"};
    std::vector<uint8_t> text;
    while (text.size() < length) {
        if (random() % 4 == 0) {
            // A piece is cut off once the length is reached, so a text can end inside an escape.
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
void expectWindowsLikePlain(const std::vector<uint8_t> &text, size_t align, size_t room, const std::string &what) {
    std::vector<uint8_t> input(align + text.size());
    std::copy(text.begin(), text.end(), input.begin() + static_cast<long>(align));
    std::vector<uint8_t> output(align + room + 32, kGuard);
    const uint8_t *p = input.data() + align;
    uint8_t *out = output.data() + align;
    // The call advances p and out; how far each moved gives the input taken and the output
    // produced.
    eml::decodeQpWindows(p, input.data() + input.size(), out, output.data() + align + room);

    const auto taken = static_cast<size_t>(p - (input.data() + align));
    const auto produced = static_cast<size_t>(out - (output.data() + align));
    ASSERT_LE(taken, text.size()) << what;
    ASSERT_LE(produced, room) << what;
    size_t wholeConsumed = 0, restConsumed = 0;
    // The whole text and the untaken rest are decoded separately. Had the windows stopped after
    // the "=" of "=E9", the rest would yield the letters "E9" and the joined output would differ.
    const std::vector<uint8_t> whole = plainQpDecode(text, wholeConsumed);
    const std::vector<uint8_t> rest =
        plainQpDecode(std::vector<uint8_t>(text.begin() + static_cast<long>(taken), text.end()), restConsumed);
    std::vector<uint8_t> joined(output.begin() + static_cast<long>(align),
                                output.begin() + static_cast<long>(align + produced));
    joined.insert(joined.end(), rest.begin(), rest.end());
    ASSERT_EQ(joined, whole) << what;
    // Equal output is not enough: a soft break yields no bytes, so the input positions are
    // compared too.
    ASSERT_EQ(taken + restConsumed, wholeConsumed) << what;
    // With 66 or more input bytes left, the windows may stop only when less than 64 bytes of room
    // remain. Where kQpWindowsDecode is false this is not asked, and a call that takes nothing
    // passes.
    if (eml::kQpWindowsDecode && text.size() - taken >= 66) ASSERT_LT(room - produced, 64u) << what << ": stopped early";
    for (size_t i = 0; i < output.size(); ++i) {
        if (i >= align && i < align + room) continue;
        ASSERT_EQ(output[i], kGuard) << what << ": byte written outside the room at " << i;
    }
}

TEST(QpWindows, DecodeLikeThePlainDecoderAtEveryLengthAndAlignment) {
    std::mt19937 random(11);
    for (size_t length = 0; length <= 200; ++length) {
        const std::vector<uint8_t> text = qpText(length, random);
        for (size_t align = 0; align < 16; ++align)
            expectWindowsLikePlain(text, align, 1000, "length " + std::to_string(length) + " align " + std::to_string(align));
    }
}

TEST(QpWindows, StopBeforeTheRoomRunsShortAndDecodeEveryEscapeByte) {
    std::mt19937 random(12);
    const std::vector<uint8_t> text = qpText(400, random);
    for (size_t room = 0; room <= 200; ++room) expectWindowsLikePlain(text, 3, room, "room " + std::to_string(room));
    // Every byte after "=" in both places, the rest plain letters.
    for (int first = 0; first < 256; ++first) {
        // These second bytes reach each branch of the plain decoder. After LF, a second "=" starts
        // a new escape, "=qq"; after "=", it is just the bad second digit of the first one.
        for (int second : std::initializer_list<int>{0, '\r', '\n', '0', 'f', 'F', 'g', '=', 0xFF}) {
            // With 100 bytes and ample room, the check for an early stop makes the windows take at
            // least 35 bytes, so they decode the escape at 10 themselves instead of leaving it to
            // the plain decoder.
            std::vector<uint8_t> t(100, 'q');
            t[10] = '=';
            t[11] = static_cast<uint8_t>(first);
            t[12] = static_cast<uint8_t>(second);
            expectWindowsLikePlain(t, 0, 1000, "=" + std::to_string(first) + "," + std::to_string(second));
        }
    }
}

}  // namespace
