// qp_runs_test.cpp - the vector copy of quoted-printable literal runs
// against the memchr copy: every length 0 to 200, every alignment, an "="
// at every place, every room, and no byte written past the room.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "items/qp_runs.h"

namespace {

constexpr uint8_t kGuard = 0xA5;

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

TEST(QpRuns, EveryLengthAlignmentAndPlaceOfTheStop) {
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

TEST(QpRuns, NeverPastTheRoom) {
    std::mt19937 random(8);
    const std::vector<uint8_t> text = randomText(150, random);
    for (size_t room = 0; room <= 160; ++room) {
        for (size_t align : {0, 3, 15}) {
            expectRun(eml::copyLiteralRun, text, align, room, "room " + std::to_string(room));
            expectRun(eml::copyLiteralRunPortable, text, align, room, "room " + std::to_string(room));
        }
    }
}

}  // namespace
