// codec_step_support.h - the harness of the decoder step tests: a text
// decoded through a decoder's step in stretches cut at given places, each
// call given a small room, then finished; and the sweep over every cut
// and room that must give what one piece gives.
#ifndef EML_TESTS_CODEC_STEP_SUPPORT_H
#define EML_TESTS_CODEC_STEP_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace codectest {

constexpr uint8_t kGuard = 0xA5;

// Decodes in through the step: cut into stretches at cuts, each call given
// room bytes, then finished. A step that stops for room is called again
// with room for one unit (the most one group or escape gives), as
// extraction does when its chunk fills. Checks that no call writes outside
// its room and that a step stops early only when the next unit does not
// fit.
template <class State>
std::string decodeInStretches(eml::Decoder<State> decoder, const std::string &in, const std::vector<size_t> &cuts,
                              size_t room, size_t unit) {
    std::string out;
    std::vector<uint8_t> buffer(std::max(room, unit) + 32);
    const auto *bytes = reinterpret_cast<const uint8_t *>(in.data());
    size_t from = 0;
    bool aside = false;
    for (size_t stretch = 0; stretch <= cuts.size(); ++stretch) {
        const size_t to = stretch < cuts.size() ? cuts[stretch] : in.size();
        while (from < to) {
            const size_t callRoom = aside ? unit : room;
            std::fill(buffer.begin(), buffer.end(), kGuard);
            const eml::DecodeStep done = decoder.step(&decoder.state, bytes + from, to - from, buffer.data(), callRoom);
            EXPECT_LE(done.consumed, to - from);
            EXPECT_LE(done.produced, callRoom);
            for (size_t i = callRoom; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard) << "written past the room";
            out.append(reinterpret_cast<const char *>(buffer.data()), done.produced);
            from += done.consumed;
            aside = from < to;
            if (!aside) continue;
            EXPECT_FALSE(eml::dataEnded(decoder.state));
            EXPECT_LT(callRoom - done.produced, unit) << "stopped with room for a unit";
            if (callRoom == unit && done.consumed == 0 && done.produced == 0) {
                ADD_FAILURE() << "no progress";
                return out;
            }
        }
    }
    uint8_t last[eml::kDecodeEndBytes];
    out.append(reinterpret_cast<const char *>(last), decoder.finish(&decoder.state, last, sizeof last));
    return out;
}

// Every single cut with each room, and every pair of cuts (room 1) for a
// text of up to 24 bytes, give want.
template <class State>
void expectEveryCut(const eml::Decoder<State> &decoder, const std::string &text, const std::string &want,
                    const std::vector<size_t> &rooms, size_t unit) {
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        for (size_t room : rooms) {
            ASSERT_EQ(decodeInStretches(decoder, text, {cut}, room, unit), want)
                << text.substr(0, 40) << " cut " << cut << " room " << room;
        }
    }
    if (text.size() > 24) return;
    for (size_t first = 0; first <= text.size(); ++first) {
        for (size_t second = first; second <= text.size(); ++second) {
            ASSERT_EQ(decodeInStretches(decoder, text, {first, second}, 1, unit), want)
                << text << " cuts " << first << " " << second;
        }
    }
}

}  // namespace codectest

#endif  // EML_TESTS_CODEC_STEP_SUPPORT_H
