// base64_run_test.cpp - the fast base64 run decoder (vector path where the
// processor has one) against the portable table decoder and against a
// plain group-by-group decoding: every length 0 to 200, every alignment,
// every byte value that breaks a run at every place, and no byte written
// past the run's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "structure/base64_run.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kGuard = 0xA5;

int valueOf(uint8_t c) {
    const char *hit = c ? std::strchr(kAlphabet, c) : nullptr;
    return hit ? static_cast<int>(hit - kAlphabet) : -1;
}

// Group by group, stopping at the first group that is cut or not all alphabet.
size_t plainDecode(const uint8_t *in, size_t length, std::vector<uint8_t> &out) {
    size_t used = 0;
    for (; used + 4 <= length; used += 4) {
        int v[4];
        for (int i = 0; i < 4; ++i) v[i] = valueOf(in[used + static_cast<size_t>(i)]);
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) break;
        const unsigned bits = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out.push_back(static_cast<uint8_t>(bits >> 16));
        out.push_back(static_cast<uint8_t>(bits >> 8));
        out.push_back(static_cast<uint8_t>(bits));
    }
    return used;
}

std::vector<uint8_t> randomText(size_t length, std::mt19937 &random) {
    std::vector<uint8_t> text(length);
    for (auto &c : text) c = static_cast<uint8_t>(kAlphabet[random() % 64]);
    return text;
}

using Decoder = size_t (*)(const uint8_t *, size_t, uint8_t *);

// Runs decoder on text placed at offset align of a fresh buffer, with guard
// bytes around the output; checks the result against the plain decoding.
void expectLikePlain(Decoder decoder, const std::vector<uint8_t> &text, size_t align, const std::string &what) {
    std::vector<uint8_t> input(align + text.size() + 1);
    std::copy(text.begin(), text.end(), input.begin() + static_cast<long>(align));
    std::vector<uint8_t> expected;
    const size_t expectedUsed = plainDecode(text.data(), text.size(), expected);

    std::vector<uint8_t> output(align + text.size() + 64, kGuard);
    uint8_t *out = output.data() + align;
    const size_t used = decoder(input.data() + align, text.size(), out);
    ASSERT_EQ(used, expectedUsed) << what;
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out)) << what;
    for (size_t i = align + expected.size(); i < output.size(); ++i)
        ASSERT_EQ(output[i], kGuard) << what << ": byte written past the output at " << i - align;
    for (size_t i = 0; i < align; ++i) ASSERT_EQ(output[i], kGuard) << what << ": byte written before the output";
}

TEST(Base64Run, EveryLengthAndAlignmentDecodesLikeThePlainDecoder) {
    std::mt19937 random(1);
    for (size_t length = 0; length <= 200; ++length) {
        const std::vector<uint8_t> text = randomText(length, random);
        for (size_t align = 0; align < 64; ++align) {
            const std::string what = "length " + std::to_string(length) + " align " + std::to_string(align);
            expectLikePlain(eml::decodeBase64Run, text, align, what);
            expectLikePlain(eml::decodeBase64RunPortable, text, align, what);
        }
    }
}

// Every byte value outside the alphabet, at every place of a 200-character
// run (so in every position of a vector block and of a group), stops both
// paths before the same group.
TEST(Base64Run, EveryBreakingByteAtEveryPlaceStopsBeforeItsGroup) {
    std::mt19937 random(2);
    const std::vector<uint8_t> base = randomText(200, random);
    for (int byte = 0; byte < 256; ++byte) {
        if (valueOf(static_cast<uint8_t>(byte)) >= 0) continue;
        for (size_t at = 0; at < base.size(); ++at) {
            std::vector<uint8_t> text = base;
            text[at] = static_cast<uint8_t>(byte);
            const std::string what = "byte " + std::to_string(byte) + " at " + std::to_string(at);
            expectLikePlain(eml::decodeBase64Run, text, at % 32, what);
        }
    }
}

// Base64 lines as mail carries them: runs of 76 characters between CR LF
// pairs, padding at the end, and stray bytes; each run stops where the
// plain decoding stops.
TEST(Base64Run, MailLinesAndMalformedTextStopAtTheSameGroup) {
    const std::vector<std::string> texts = {
        std::string(76, 'Q') + "\r\n" + std::string(76, 'w'),
        "QUJDRA==\r\n",
        "QUJD=QUJD",
        "QUJ\r\nD",
        std::string(40, 'A') + "-" + std::string(40, 'B'),
        std::string(64, '/') + std::string(64, '+') + "\xff",
        std::string(100, 'z') + '\0' + std::string(10, 'z'),
    };
    for (const std::string &s : texts) {
        const std::vector<uint8_t> text(s.begin(), s.end());
        for (size_t align = 0; align < 32; ++align) expectLikePlain(eml::decodeBase64Run, text, align, s.substr(0, 20));
    }
}

TEST(Base64Run, CarriageReturnsAreRemovedInPlace) {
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
