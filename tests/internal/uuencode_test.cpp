// uuencode_test.cpp - the x-uuencode step decoder against what Python's
// email package makes of the same payloads (the committed table of
// uuencode_cases.h), whatever the input is cut into and whatever the
// output room, and the names of the encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/uuencode.h"
#include "structure/mime_params.h"
#include "uuencode_cases.h"

namespace {

using namespace eml;

struct Decoding {
    std::string bytes;
    UuencodeOutcome outcome;
};

// Decodes payload fed in pieces of the sizes in pieces (repeated; the
// first piece ends at split when split is given), with an output room of
// room bytes per call. Every piece lies in a heap block of its own size.
Decoding decode(std::string_view payload, size_t room, std::vector<size_t> pieces = {SIZE_MAX},
                size_t split = SIZE_MAX) {
    UuencodeState state;
    startUuencode(&state);
    Decoding run{"", UuencodeOutcome::Decoded};
    std::vector<uint8_t> out(room);
    size_t at = 0, next = 0;
    while (at < payload.size()) {
        size_t size = pieces[next++ % pieces.size()];
        if (at < split && split - at < size) size = split - at;
        if (size > payload.size() - at) size = payload.size() - at;
        auto piece = std::make_unique<uint8_t[]>(size);
        std::memcpy(piece.get(), payload.data() + at, size);
        size_t taken = 0;
        while (taken < size) {
            const DecodeStep step = decodeUuencodeStep(&state, piece.get() + taken, size - taken, out.data(), room);
            EXPECT_LE(step.produced, room);
            run.bytes.append(reinterpret_cast<const char *>(out.data()), step.produced);
            if (step.consumed == 0 && step.produced == 0) {
                ADD_FAILURE() << "no progress";
                return run;
            }
            taken += step.consumed;
        }
        at += size;
    }
    for (int calls = 0;; ++calls) {
        const UuencodeEnd end = finishUuencode(&state, out.data(), room);
        run.bytes.append(reinterpret_cast<const char *>(out.data()), end.produced);
        if (end.complete) break;
        if (calls > 1000) {
            ADD_FAILURE() << "finish does not complete";
            break;
        }
    }
    run.outcome = uuencodeOutcome(&state);
    return run;
}

TEST(Uuencode, AgreesWithPythonOnEveryPayloadOfTheTable) {
    for (const uutest::UuCase &c : uutest::kPythonPayloads) {
        const Decoding run = decode(c.payload, 4096);
        EXPECT_EQ(run.outcome, c.outcome) << c.what;
        if (c.outcome == UuencodeOutcome::Decoded) EXPECT_EQ(run.bytes, c.bytes) << c.what;
    }
}

// Every split point of every payload, one byte of room, and pieces of one
// byte: the same bytes and the same outcome as in one piece.
TEST(Uuencode, NoResultDependsOnWhereTheInputOrTheRoomEnds) {
    for (const uutest::UuCase &c : uutest::kPythonPayloads) {
        const Decoding whole = decode(c.payload, 4096);
        for (size_t split = 0; split <= c.payload.size(); ++split) {
            const Decoding cut = decode(c.payload, 4096, {SIZE_MAX}, split);
            ASSERT_EQ(cut.bytes, whole.bytes) << c.what << " split at " << split;
            ASSERT_EQ(cut.outcome, whole.outcome) << c.what << " split at " << split;
        }
        const Decoding trickle = decode(c.payload, 1, {1});
        EXPECT_EQ(trickle.bytes, whole.bytes) << c.what;
        EXPECT_EQ(trickle.outcome, whole.outcome) << c.what;
        const Decoding uneven = decode(c.payload, 7, {3, 1, 64, 2});
        EXPECT_EQ(uneven.bytes, whole.bytes) << c.what;
    }
}

// The counting pass a reader makes first: no output, every byte counted,
// and the outcome of the real pass.
TEST(Uuencode, ANullOutputCountsWhatWouldBeWritten) {
    for (const uutest::UuCase &c : uutest::kPythonPayloads) {
        const Decoding real = decode(c.payload, 4096);
        UuencodeState state;
        startUuencode(&state);
        const auto *in = reinterpret_cast<const uint8_t *>(c.payload.data());
        const DecodeStep step = decodeUuencodeStep(&state, in, c.payload.size(), nullptr, 0);
        EXPECT_EQ(step.consumed, c.payload.size()) << c.what;
        const UuencodeEnd end = finishUuencode(&state, nullptr, 0);
        EXPECT_TRUE(end.complete) << c.what;
        EXPECT_EQ(step.produced + end.produced, real.bytes.size()) << c.what;
        EXPECT_EQ(uuencodeOutcome(&state), real.outcome) << c.what;
    }
}

// A failure stops the output at the line before it, and the rest of the
// input is taken without more output.
TEST(Uuencode, AFailureWritesNothingMore) {
    const Decoding run = decode("begin 644 x\n#86)C\n#9&5F\n#86)c\n#9&5F\nend\n", 4096);
    EXPECT_EQ(run.outcome, UuencodeOutcome::BadCharacter);
    EXPECT_EQ(run.bytes, "abcdef");
}

// Lines far longer than any block: the bytes past those a line needs are
// ignored, the "end" line is found after any run of blanks.
TEST(Uuencode, LinesOfAnyLength) {
    const std::string payload = "begin 644 x\n#86)C" + std::string(100000, '~') + "\n" + std::string(70000, ' ') +
                                "end\nM\n";
    const Decoding run = decode(payload, 4096, {4096});
    EXPECT_EQ(run.outcome, UuencodeOutcome::Decoded);
    EXPECT_EQ(run.bytes, "abc");
}

TEST(Uuencode, EncodingNamesAsPythonComparesThem) {
    for (const uutest::EncodingCase &c : uutest::kPythonEncodings) {
        auto copy = std::make_unique<uint8_t[]>(c.value.size() + 1);
        std::memcpy(copy.get(), c.value.data(), c.value.size());
        const auto coding = mime::transferCoding(mime::fieldValue(copy.get(), c.value.size()));
        EXPECT_EQ(coding == mime::TransferCoding::Uuencode, c.uuencode) << c.value;
    }
    EXPECT_EQ(mime::transferCoding(mime::FieldValue{}), mime::TransferCoding::Identity);
}

}  // namespace
