// run_scan_test.cpp - the vector search for the end of a text run against
// the portable loop: every length 0 to 200, every alignment, and every
// byte value at every place (only CR, LF, TAB and NUL end a run).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "render/run_scan.h"

namespace {

void expectSameBreak(const std::vector<uint8_t> &text, size_t align, int byte, size_t at) {
    std::vector<uint8_t> buffer(align + text.size() + 16, 0);
    std::copy(text.begin(), text.end(), buffer.begin() + static_cast<long>(align));
    const uint8_t *p = buffer.data() + align;
    const uint8_t *end = p + text.size();
    ASSERT_EQ(eml::findRunBreak(p, end) - p, eml::findRunBreakPortable(p, end) - p)
        << "length " << text.size() << " align " << align << " byte " << byte << " at " << at;
}

TEST(RunScan, EveryLengthAndAlignmentMatchesThePortableLoop) {
    std::mt19937 random(3);
    for (size_t length = 0; length <= 200; ++length) {
        std::vector<uint8_t> text(length);
        for (auto &c : text) c = static_cast<uint8_t>(14 + random() % 242);  // no break byte
        for (size_t align = 0; align < 32; ++align) expectSameBreak(text, align, -1, 0);
    }
}

TEST(RunScan, EveryByteValueAtEveryPlace) {
    std::mt19937 random(4);
    std::vector<uint8_t> base(80);
    for (auto &c : base) c = static_cast<uint8_t>(' ' + random() % 95);
    for (int byte = 0; byte < 256; ++byte) {
        for (size_t at = 0; at < base.size(); ++at) {
            std::vector<uint8_t> text = base;
            text[at] = static_cast<uint8_t>(byte);
            expectSameBreak(text, at % 16, byte, at);
        }
    }
}

TEST(RunScan, FindsTheFirstOfSeveralBreaks) {
    const std::vector<uint8_t> text = {'a', 'b', 0x0C, 0x0E, 0x8D, 0xFF, 'x', '\t', '\r', '\n', 0};
    for (size_t from = 0; from <= text.size(); ++from) {
        const uint8_t *p = text.data() + from;
        const uint8_t *end = text.data() + text.size();
        const uint8_t *expected = from <= 7 ? text.data() + 7 : p;
        EXPECT_EQ(eml::findRunBreak(p, end), expected) << from;
    }
}

}  // namespace
