// base64_lines_test.cpp - the fast base64 line decoder (vector path where
// the processor has one) against the portable table decoder and against a
// plain group-by-group decoding: every length 0 to 200, every alignment,
// line ends anywhere, every byte value outside the alphabet at every place,
// every output room, decoding in place, and no byte read outside the
// input nor written outside the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "structure/base64_lines.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kGuard = 0xA5;

int valueOf(uint8_t c) {
    const char *hit = c ? std::strchr(kAlphabet, c) : nullptr;
    return hit ? static_cast<int>(hit - kAlphabet) : -1;
}

// Line ends where a group starts are passed over; whole groups of alphabet
// characters are decoded while three more bytes fit in room.
eml::Base64Progress plainDecode(const std::vector<uint8_t> &in, size_t room, std::vector<uint8_t> &out) {
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] == '\r' || in[i] == '\n') {
            ++i;
            continue;
        }
        if (in.size() - i < 4 || room - out.size() < 3) break;
        int v[4];
        for (int k = 0; k < 4; ++k) v[k] = valueOf(in[i + static_cast<size_t>(k)]);
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) break;
        const auto bits = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out.push_back(static_cast<uint8_t>(bits >> 16));
        out.push_back(static_cast<uint8_t>(bits >> 8));
        out.push_back(static_cast<uint8_t>(bits));
        i += 4;
    }
    return {i, out.size()};
}

using Decoder = eml::Base64Progress (*)(const uint8_t *, size_t, uint8_t *, size_t);

// Runs decoder on text at offset align of a buffer of exactly its size (so
// the sanitizers see any read past it), with guard bytes around the room.
// A decoder with scratch room may write anywhere inside the room; no
// decoder writes outside it.
void expectLikePlain(Decoder decoder, const std::vector<uint8_t> &text, size_t align, size_t room,
                     const std::string &what, bool scratchRoom = false) {
    std::vector<uint8_t> expected;
    const eml::Base64Progress want = plainDecode(text, room, expected);

    std::vector<uint8_t> input(align + text.size());
    std::copy(text.begin(), text.end(), input.begin() + static_cast<long>(align));
    std::vector<uint8_t> output(align + room + 64, kGuard);
    uint8_t *out = output.data() + align;
    const eml::Base64Progress got = decoder(input.data() + align, text.size(), out, room);
    ASSERT_EQ(got.consumed, want.consumed) << what;
    ASSERT_EQ(got.produced, want.produced) << what;
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out)) << what;
    for (size_t i = 0; i < output.size(); ++i) {
        if (i >= align && i < align + (scratchRoom ? room : expected.size())) continue;
        ASSERT_EQ(output[i], kGuard) << what << ": byte written outside the output at " << i;
    }
}

void expectBoth(const std::vector<uint8_t> &text, size_t align, size_t room, const std::string &what) {
    expectLikePlain(eml::decodeBase64Lines, text, align, room, what);
    expectLikePlain(eml::decodeBase64LinesPortable, text, align, room, what);
    expectLikePlain(eml::decodeBase64LinesInRoom, text, align, room, what + " (in room)", true);
}

// Base64 text in lines of 4 to 80 characters, ended by CR LF, LF or CR.
std::vector<uint8_t> mailText(size_t length, std::mt19937 &random) {
    std::vector<uint8_t> text;
    while (text.size() < length) {
        const size_t line = 4 * (1 + random() % 20);
        for (size_t i = 0; i < line && text.size() < length; ++i) text.push_back(static_cast<uint8_t>(kAlphabet[random() % 64]));
        const unsigned end = static_cast<unsigned>(random() % 4);
        if (end != 1 && text.size() < length) text.push_back('\r');
        if (end != 2 && text.size() < length) text.push_back('\n');
    }
    return text;
}

TEST(Base64Lines, EveryLengthAndAlignmentDecodesLikeThePlainDecoder) {
    std::mt19937 random(1);
    for (size_t length = 0; length <= 200; ++length) {
        std::vector<uint8_t> plain(length);
        for (auto &c : plain) c = static_cast<uint8_t>(kAlphabet[random() % 64]);
        const std::vector<uint8_t> lines = mailText(length, random);
        for (size_t align = 0; align < 64; ++align) {
            const std::string what = "length " + std::to_string(length) + " align " + std::to_string(align);
            expectBoth(plain, align, 1000, what);
            expectBoth(lines, align, 1000, what + " (lines)");
        }
    }
}

TEST(Base64Lines, StopsBeforeAGroupThatDoesNotFitTheRoom) {
    std::mt19937 random(5);
    const std::vector<uint8_t> text = mailText(200, random);
    for (size_t room = 0; room <= 160; ++room)
        for (size_t align : {0, 1, 7, 31}) expectBoth(text, align, room, "room " + std::to_string(room));
}

// Every byte value outside the alphabet (line ends included), at every
// place of a 200-character text, in every position of a vector block and
// of a group.
TEST(Base64Lines, EveryOtherByteAtEveryPlace) {
    std::mt19937 random(2);
    const std::vector<uint8_t> base = mailText(200, random);
    for (int byte = 0; byte < 256; ++byte) {
        if (valueOf(static_cast<uint8_t>(byte)) >= 0) continue;
        for (size_t at = 0; at < base.size(); ++at) {
            std::vector<uint8_t> text = base;
            text[at] = static_cast<uint8_t>(byte);
            const std::string what = "byte " + std::to_string(byte) + " at " + std::to_string(at);
            expectLikePlain(eml::decodeBase64Lines, text, at % 32, 1000, what);
            expectLikePlain(eml::decodeBase64LinesInRoom, text, at % 32, 1000, what + " (in room)", true);
        }
    }
}

TEST(Base64Lines, MailLinesPaddingAndStrayBytes) {
    const std::vector<std::string> texts = {
        std::string(76, 'Q') + "\r\n" + std::string(76, 'w') + "\r\n",
        "QUJDRA==\r\n",
        "QUJD=QUJD",
        "QUJ\r\nD" + std::string(40, 'A'),
        "\r\n\r\n\n\r" + std::string(64, 'B'),
        std::string(40, 'A') + "-" + std::string(40, 'B'),
        std::string(64, '/') + std::string(64, '+') + "\xff",
        std::string(100, 'z') + '\0' + std::string(10, 'z'),
        std::string(33, 'A') + "\r\n" + std::string(31, 'A'),
    };
    for (const std::string &s : texts) {
        const std::vector<uint8_t> text(s.begin(), s.end());
        for (size_t align = 0; align < 32; ++align) expectBoth(text, align, 1000, s.substr(0, 20));
    }
}

// A body decoded in place: the input lies in the output buffer, at the
// output's start or a little after it.
TEST(Base64Lines, DecodesInPlaceLikeFromASeparateBuffer) {
    std::mt19937 random(6);
    for (size_t length : {5, 31, 32, 33, 78, 100, 200}) {
        const std::vector<uint8_t> text = mailText(length, random);
        std::vector<uint8_t> expected;
        const eml::Base64Progress want = plainDecode(text, 1000, expected);
        for (size_t ahead = 0; ahead < 40; ++ahead) {
            std::vector<uint8_t> buffer(ahead + text.size());
            std::copy(text.begin(), text.end(), buffer.begin() + static_cast<long>(ahead));
            const eml::Base64Progress got =
                eml::decodeBase64Lines(buffer.data() + ahead, text.size(), buffer.data(), buffer.size());
            ASSERT_EQ(got.consumed, want.consumed) << length << " " << ahead;
            ASSERT_EQ(got.produced, want.produced) << length << " " << ahead;
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << length << " " << ahead;
        }
    }
}

TEST(Base64Lines, CarriageReturnsAreRemovedInPlace) {
    struct Case {
        std::string in, out;
    } cases[] = {{"", ""}, {"abc", "abc"}, {"\r", ""}, {"a\r\nb\r", "a\nb"}, {"\r\r\rx\r\r", "x"}, {"\n\r\n", "\n\n"}};
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes(c.in.begin(), c.in.end());
        bytes.push_back(kGuard);
        const size_t n = eml::removeCarriageReturns(bytes.data(), c.in.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(n)), c.out);
        EXPECT_EQ(bytes.back(), kGuard);
    }
}

}  // namespace
