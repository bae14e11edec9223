// codec_carriage_returns_test.cpp - the CR remover against the byte loop
// and a plain filter: every length 0 to 200, CRs from every byte to none,
// every alignment, and nothing written past the bytes it was given.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/carriage_returns.h"

namespace {

// Random buffers go first through the portable remover, whose result is confirmed by a separate
// filter and then serves as the expected value for the other remover at 16 offsets. Both removers
// compact in place and return the number of bytes kept, so each call gets its own copy of the
// text. Short fixed strings then cover cases with known answers.
constexpr uint8_t kGuard = 0xA5;

TEST(CarriageReturns, EveryLengthDensityAndAlignmentMatchesTheLoop) {
    // The fixed seed gives the same texts on each run, so a reported length and density can be
    // reproduced.
    std::mt19937 random(7);
    for (size_t length = 0; length <= 200; ++length) {
        for (int density : {1, 2, 5, 17, 48, 1000}) {
            std::vector<uint8_t> text(length);
            for (auto &c : text) {
                // Density 1 makes every byte a CR, since any number modulo 1 is 0. The random
                // branch can also yield 13, so even density 1000 may contain CRs.
                c = random() % static_cast<unsigned>(density) == 0 ? '\r' : static_cast<uint8_t>(random() % 256);
            }
            std::vector<uint8_t> want = text;
            want.resize(eml::dropCarriageReturnsPortable(want.data(), want.size()));
            std::vector<uint8_t> plain;
            for (uint8_t c : text) {
                if (c != '\r') plain.push_back(c);
            }
            ASSERT_EQ(want, plain);
            for (size_t align = 0; align < 16; ++align) {
                std::vector<uint8_t> buffer(align + length + 16, kGuard);
                std::copy(text.begin(), text.end(), buffer.begin() + static_cast<long>(align));
                const size_t kept = eml::dropCarriageReturns(buffer.data() + align, length);
                ASSERT_EQ(std::vector<uint8_t>(buffer.begin() + static_cast<long>(align),
                                               buffer.begin() + static_cast<long>(align + kept)),
                          want)
                    << "length " << length << " density " << density << " align " << align;
                // The check starts after the original length, not after kept: bytes between the
                // two lie inside the given range and may hold leftovers.
                for (size_t i = align + length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kGuard);
            }
        }
    }
}

TEST(CarriageReturns, LineEndsAndRunsOfCarriageReturns) {
    const struct {
        std::string in, out;
    } cases[] = {{"", ""}, {"abc", "abc"}, {"\r", ""}, {"a\r\nb\r", "a\nb"}, {"\r\r\rx\r\r", "x"}, {"\n\r\n", "\n\n"}};
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes(c.in.begin(), c.in.end());
        bytes.push_back(kGuard);
        // The guard is left out of the length passed. For "a\r\nb\r", 5 bytes go in, n is 3 and
        // the guard stays at index 5.
        const size_t n = eml::dropCarriageReturns(bytes.data(), c.in.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(n)), c.out);
        EXPECT_EQ(bytes.back(), kGuard);
    }
}

}  // namespace
