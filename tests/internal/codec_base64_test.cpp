// codec_base64_test.cpp - the base64 decoder. Its step against a plain
// decoder of the rules, in one piece and cut into stretches at every place
// with every small room; the fast line decoder behind it (vector path where
// the processor has one) against the portable table decoder and a plain
// group-by-group decoding: every length 0 to 200, every alignment, line
// ends anywhere, every byte value outside the alphabet at every place,
// every output room, and no byte read outside the input nor written
// outside the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "internal/codec_step_support.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
using codectest::kGuard;

int valueOf(uint8_t c) {
    const char *hit = c ? std::strchr(kAlphabet, c) : nullptr;
    return hit ? static_cast<int>(hit - kAlphabet) : -1;
}

// Line ends where a group starts are passed over; whole groups of alphabet
// characters are decoded while three more bytes fit in room.
eml::DecodeStep plainDecode(const std::vector<uint8_t> &in, size_t room, std::vector<uint8_t> &out) {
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

using Decoder = eml::DecodeStep (*)(const uint8_t *, size_t, uint8_t *, size_t);

// Runs decoder on text at offset align of a buffer of exactly its size (so
// the sanitizers see any read past it), with guard bytes around the room.
// A decoder may write anywhere inside the room, and nowhere outside it.
void expectLikePlain(Decoder decoder, const std::vector<uint8_t> &text, size_t align, size_t room,
                     const std::string &what) {
    std::vector<uint8_t> expected;
    const eml::DecodeStep want = plainDecode(text, room, expected);

    std::vector<uint8_t> input(align + text.size());
    std::copy(text.begin(), text.end(), input.begin() + static_cast<long>(align));
    std::vector<uint8_t> output(align + room + 64, kGuard);
    uint8_t *out = output.data() + align;
    const eml::DecodeStep got = decoder(input.data() + align, text.size(), out, room);
    ASSERT_EQ(got.consumed, want.consumed) << what;
    ASSERT_EQ(got.produced, want.produced) << what;
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out)) << what;
    for (size_t i = 0; i < output.size(); ++i) {
        if (i >= align && i < align + room) continue;
        ASSERT_EQ(output[i], kGuard) << what << ": byte written outside the output at " << i;
    }
}

void expectBoth(const std::vector<uint8_t> &text, size_t align, size_t room, const std::string &what) {
    expectLikePlain(eml::decodeBase64Lines, text, align, room, what);
    expectLikePlain(eml::decodeBase64LinesPortable, text, align, room, what + " (portable)");
}

// Base64 text in lines of 4 to 80 characters, ended by CR LF, LF or CR.
std::vector<uint8_t> mailText(size_t length, std::mt19937 &random) {
    std::vector<uint8_t> text;
    while (text.size() < length) {
        const size_t line = 4 * (1 + random() % 20);
        for (size_t i = 0; i < line && text.size() < length; ++i)
            text.push_back(static_cast<uint8_t>(kAlphabet[random() % 64]));
        const unsigned end = static_cast<unsigned>(random() % 4);
        if (end != 1 && text.size() < length) text.push_back('\r');
        if (end != 2 && text.size() < length) text.push_back('\n');
    }
    return text;
}

TEST(Base64LineDecoder, EveryLengthAndAlignmentDecodesLikeThePlainDecoder) {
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

TEST(Base64LineDecoder, StopsBeforeAGroupThatDoesNotFitTheRoom) {
    std::mt19937 random(5);
    const std::vector<uint8_t> text = mailText(200, random);
    for (size_t room = 0; room <= 160; ++room)
        for (size_t align : {0, 1, 7, 31}) expectBoth(text, align, room, "room " + std::to_string(room));
}

// Every byte value outside the alphabet (line ends included), at every
// place of a 200-character text, in every position of a vector block and
// of a group.
TEST(Base64LineDecoder, EveryOtherByteAtEveryPlace) {
    std::mt19937 random(2);
    const std::vector<uint8_t> base = mailText(200, random);
    for (int byte = 0; byte < 256; ++byte) {
        if (valueOf(static_cast<uint8_t>(byte)) >= 0) continue;
        for (size_t at = 0; at < base.size(); ++at) {
            std::vector<uint8_t> text = base;
            text[at] = static_cast<uint8_t>(byte);
            const std::string what = "byte " + std::to_string(byte) + " at " + std::to_string(at);
            expectLikePlain(eml::decodeBase64Lines, text, at % 32, 1000, what);
        }
    }
}

TEST(Base64LineDecoder, MailLinesPaddingAndStrayBytes) {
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

// ---- the step -------------------------------------------------------------

// The rules one byte at a time, as the decoder's header states them.
std::string referenceDecode(const std::string &in, bool dropCr) {
    std::string out;
    int group[4];
    int taken = 0;
    for (const char ch : in) {
        const auto c = static_cast<uint8_t>(ch);
        if (taken == 0 && c == '-') break;
        const int value = c == '=' ? -2 : valueOf(c);
        if (value == -1) continue;
        group[taken++] = value;
        if (taken < 4) continue;
        taken = 0;
        if (group[0] == -2 || group[1] == -2) break;
        const auto bits = static_cast<unsigned>(group[0] << 18 | group[1] << 12 | (group[2] < 0 ? 0 : group[2]) << 6 |
                                                (group[3] < 0 ? 0 : group[3]));
        const int count = group[2] == -2 ? 1 : group[3] == -2 ? 2 : 3;
        for (int k = 0; k < count; ++k) {
            const auto byte = static_cast<char>(bits >> (16 - 8 * k));
            if (!(dropCr && byte == '\r')) out += byte;
        }
        if (count < 3) break;
    }
    return out;
}

constexpr size_t kGroupBytes = 3;

std::string stepDecode(const std::string &in, size_t room, bool dropCr) {
    return codectest::decodeInStretches(eml::base64Decoder(dropCr), in, {}, room, kGroupBytes);
}

constexpr const char *kRuleTexts[] = {"",
                                      "QQ",
                                      "QQ=",
                                      "QQ==",
                                      "QUI=",
                                      "QUJD",
                                      "QUJD=",
                                      "=QUJD",
                                      "Q=JD",
                                      "QU=A",
                                      "Q===QUJD",
                                      "QQ==QUJD",
                                      "QUJD\r\n--b--\r\nQUJD",
                                      "QU-JD",
                                      "QUJD!!*!RUZH",
                                      "Q U J\tD",
                                      "QUJDRA",
                                      "YQ0KYg==",
                                      "DQ0NDQ0N",
                                      "YQ0N\r\nDWI=",
                                      "-QUJD",
                                      "QUJD\r\n-",
                                      "Q\r\nQ=\r\n="};

// The rules where no stretch would show them, then stretches of mail text.
const std::vector<std::string> &stepTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t(std::begin(kRuleTexts), std::end(kRuleTexts));
        std::mt19937 random(21);
        for (int i = 0; i < 6; ++i) {
            std::vector<uint8_t> lines = mailText(60 + 40 * static_cast<size_t>(i), random);
            std::string text(lines.begin(), lines.end());
            if (i % 2) text += "DQo=";  // CR LF, then padding
            if (i == 5) text.insert(text.size() / 2, "*");
            t.push_back(text);
        }
        return t;
    }();
    return texts;
}

TEST(Base64Step, OnePieceFollowsTheRules) {
    for (const std::string &text : stepTexts()) {
        for (bool dropCr : {false, true}) {
            EXPECT_EQ(stepDecode(text, 1000, dropCr), referenceDecode(text, dropCr)) << text << " " << dropCr;
        }
    }
}

TEST(Base64Step, EveryCutAndEverySmallRoomGivesTheSameBytes) {
    for (const std::string &text : stepTexts()) {
        for (bool dropCr : {false, true}) {
            SCOPED_TRACE(dropCr ? "CRs dropped" : "CRs kept");
            codectest::expectEveryCut(eml::base64Decoder(dropCr), text, referenceDecode(text, dropCr),
                                      {1, 2, 3, 4, 7, 1000}, kGroupBytes);
        }
    }
}

// The data ends at padding or a boundary line: the rest, in this stretch
// or any later one, is consumed and gives nothing.
TEST(Base64Step, AfterTheEndEverythingIsConsumed) {
    eml::Base64State state;
    eml::startBase64(&state, false);
    const std::string first = "QUJDRA==QUJD", second = "QUJD";
    uint8_t out[64];
    eml::DecodeStep done = eml::decodeBase64Step(&state, reinterpret_cast<const uint8_t *>(first.data()), first.size(),
                                                 out, sizeof out);
    EXPECT_EQ(done.consumed, first.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), done.produced), "ABCD");
    EXPECT_TRUE(eml::dataEnded(state));
    done = eml::decodeBase64Step(&state, reinterpret_cast<const uint8_t *>(second.data()), second.size(), out,
                                 sizeof out);
    EXPECT_EQ(done.consumed, second.size());
    EXPECT_EQ(done.produced, 0u);
}

}  // namespace

// Python's reading: the bytes email._encoded_words.decode_b gives for the
// text with its line ends taken out (what get_payload(decode=True) does),
// computed with Python 3.11; whatever the cuts and the room.
TEST(Base64Step, PythonsReading) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text, bytes;
    } cases[] = {
        {"aGVsbG8"sv, "hello"sv},
        {"aGVsbA"sv, "hell"sv},
        {"aGVsbG8="sv, "hello"sv},
        {"aGVs=bG8="sv, "hello"sv},
        {"QUJD=RA"sv, "ABCD"sv},
        {"QUI==RA"sv, "AB"sv},
        {"aGVs\r\nbG8=\r\n"sv, "hello"sv},
        {"a-b-c-d-"sv, "i\xb7\x1d"sv},
        {"aGVsbG8-"sv, "hello"sv},
        {"QQ"sv, "A"sv},
        {"QUI"sv, "AB"sv},
        {"QUJDRA"sv, "ABCD"sv},
        {"QU=JD"sv, "ABC"sv},
        {"Q=U=J=D"sv, "AB"sv},
        {"QUJD\r\n"sv, "ABC"sv},
        {"YWJj\nZGVm\nZ2g"sv, "abcdefgh"sv},
        {"=QUJD"sv, "ABC"sv},
        {"QUJD==="sv, "ABC"sv},
        {"QUJ\r\nD"sv, "ABC"sv},
    };
    for (const auto &c : cases) {
        const std::string text(c.text);
        codectest::expectEveryCut(eml::base64Decoder(false, true), text, std::string(c.bytes), {1, 2, 3, 4, 1000},
                                  kGroupBytes);
    }
}
