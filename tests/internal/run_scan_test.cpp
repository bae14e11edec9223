// run_scan_test.cpp - the vector search for the end of a text run against
// the portable loop: every length 0 to 200, every alignment, and every
// byte value at every place (only CR, LF, TAB and NUL end a run); the
// window scanner's successive answers and the 64-byte masks likewise.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "render/run_scan.h"

namespace {

// Both searches run on the same copy and their answers are compared as offsets from `p`. `align`
// bytes stand in front of the text and 16 zero bytes after it. A failed ASSERT leaves only this
// helper, so the calling loops go on to the next case.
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
        // The values run from 14 to 255, all above CR (13), the highest byte that ends a run, so
        // both searches must answer `end`.
        for (auto &c : text) c = static_cast<uint8_t>(14 + random() % 242);  // no break byte
        // Thirty-two successive offsets meet each residue modulo 32 once, wherever the allocation
        // itself starts. The -1 and 0 only fill the failure message, as no byte is planted here.
        for (size_t align = 0; align < 32; ++align) expectSameBreak(text, align, -1, 0);
    }
}

TEST(RunScan, EveryByteValueAtEveryPlace) {
    std::mt19937 random(4);
    std::vector<uint8_t> base(80);
    // Fillers are 32 to 126, none of which ends a run, so the planted byte is the only possible
    // break.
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
    // 0x0C and 0x0E are the neighbours of CR, and 0x8D is CR with the top bit set; none of them
    // may count. The first real break is the tab at index 7.
    const std::vector<uint8_t> text = {'a', 'b', 0x0C, 0x0E, 0x8D, 0xFF, 'x', '\t', '\r', '\n', 0};
    for (size_t from = 0; from <= text.size(); ++from) {
        const uint8_t *p = text.data() + from;
        const uint8_t *end = text.data() + text.size();
        // Starts 0 to 7 all reach the tab. Starts 8 to 10 already stand on a break and are their
        // own answer, and start 11 is an empty range, where `p` equals `end`.
        const uint8_t *expected = from <= 7 ? text.data() + 7 : p;
        EXPECT_EQ(eml::findRunBreak(p, end), expected) << from;
    }
}

// Every run end of the window as the emitter asks for them (from just past
// each break, sometimes two bytes past as for CR LF), against the loop.
template <class Mask>
void expectSameWalk(const uint8_t *p, const uint8_t *end, size_t step, const char *what) {
    // One scanner serves the whole walk, so whatever it keeps between calls must stay right as
    // `at` moves forward.
    eml::RunScanner<Mask> scanner(end);
    const uint8_t *at = p;
    while (at < end) {
        const uint8_t *got = scanner.next(at);
        const uint8_t *want = eml::findRunBreakPortable(at, end);
        ASSERT_EQ(got - p, want - p) << what << " length " << (end - p) << " from " << (at - p);
        if (want == end) break;
        // With step 2, a break at offset 3 resumes at 5 and one at offset 4 also at 5. The extra
        // byte is skipped only if it lies inside the window, so `at` never passes `end`.
        at = want + 1 + (step > 1 && want + 1 < end && (want - p) % 3 == 0 ? 1 : 0);
    }
}

TEST(RunScan, ScannerWalksEveryBreakOfAWindow) {
    std::mt19937 random(5);
    const uint8_t breaks[] = {'\r', '\n', '\t', 0};
    for (size_t length = 0; length <= 200; ++length) {
        // About one byte in `density` is planted as a break. The other bytes are drawn from all
        // 256 values, so even at 1000 roughly one in 64 is a break.
        for (int density : {2, 9, 40, 1000}) {
            std::vector<uint8_t> text(length);
            for (auto &c : text) {
                c = random() % static_cast<unsigned>(density) == 0 ? breaks[random() % 4]
                                                                   : static_cast<uint8_t>(random() % 256);
            }
            for (size_t align = 0; align < 32; align += 7) {
                // Nothing follows the window here, so a read past its end would also leave the
                // buffer.
                std::vector<uint8_t> buffer(align + length);
                std::copy(text.begin(), text.end(), buffer.begin() + static_cast<long>(align));
                const uint8_t *p = buffer.data() + align;
                for (size_t step : {1u, 2u}) {
                    expectSameWalk<eml::PortableBreakMask>(p, p + length, step, "portable");
#ifdef EML_HAVE_AVX2_RUN_SCAN
                    if (eml::haveAvx2RunScan()) expectSameWalk<eml::Avx2BreakMask>(p, p + length, step, "avx2");
#endif
                }
            }
        }
    }
}

TEST(RunScan, MasksOfEveryByteValueMatchTheLoop) {
    std::mt19937 random(6);
    for (int round = 0; round < 64; ++round) {
        std::vector<uint8_t> bytes(64);
        // Four successive rounds cover all 256 values. The break bytes 0, 9, 10 and 13 all fall in
        // the first of the four, so the other three must give an empty mask.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((round * 64 + static_cast<int>(i)) % 256);
        std::shuffle(bytes.begin(), bytes.end(), random);
        const uint64_t want = eml::runBreakMaskPortable(bytes.data(), bytes.data() + 64);
        // Bit i stands for byte i, lowest bit first. The portable mask is proved against the
        // single-byte test before it serves as the reference.
        for (size_t i = 0; i < 64; ++i) ASSERT_EQ((want >> i) & 1, eml::isRunBreak(bytes[i]) ? 1u : 0u);
        EXPECT_EQ(eml::PortableBreakMask::at(bytes.data(), bytes.data() + 64), want);
#ifdef EML_HAVE_AVX2_RUN_SCAN
        if (eml::haveAvx2RunScan()) EXPECT_EQ(eml::Avx2BreakMask::at(bytes.data(), bytes.data() + 64), want);
#endif
        // A shorter rest: only its own bytes count.
        for (size_t count = 0; count < 64; count += 5) {
            const uint64_t part = eml::PortableBreakMask::at(bytes.data(), bytes.data() + count);
            // The bytes after `count` are still in memory and may be breaks, but their bits must
            // be clear: for 5 the kept mask is 0x1F. Zero is handled apart because shifting a
            // 64-bit value by 64 is undefined.
            EXPECT_EQ(part, count == 0 ? 0 : want & (~uint64_t{0} >> (64 - count))) << count;
        }
    }
}

}  // namespace
