// uuencode.cpp - the x-uuencode step decoder: one byte at a time through a
// small line state (begin line, data line, "end" line), the 6-bit values
// from a table, each line's bytes held until its end shows it is data.
#include "codec/uuencode.h"

#include <array>
#include <cstring>
#include <string_view>

#include "structure/text.h"

namespace eml {

namespace {

enum Phase : uint8_t { kSeeking, kData, kEnded, kFailed };

// Where a begin line stands: bytes of "begin " matched (0 to 6, the mode
// being read at 6), then past the mode's space, or not a begin line.
constexpr std::string_view kBegin = "begin ";
constexpr uint8_t kModeRead = 6, kPathOk = 7, kNotBegin = 8;

// The mode as Python's int(mode, 8) reads it: white space, a sign, an
// optional "0o" prefix, octal digits with single underscores between them
// (one may follow the prefix), white space.
enum Mode : uint8_t { kLead, kSign, kZero, kPrefix, kPrefixBar, kDigits, kBar, kTrail, kBad };

constexpr bool isModeWhite(uint8_t c) { return c == '\t' || c == '\v' || c == '\f'; }
constexpr bool isOctal(uint8_t c) { return c >= '0' && c <= '7'; }

uint8_t nextMode(uint8_t state, uint8_t c) {
    switch (state) {
    case kLead:
        if (isModeWhite(c)) return kLead;
        if (c == '+' || c == '-') return kSign;
        [[fallthrough]];
    case kSign:
        if (c == '0') return kZero;
        return isOctal(c) ? kDigits : kBad;
    case kZero:
        if (c == 'o' || c == 'O') return kPrefix;
        [[fallthrough]];
    case kDigits:
        if (isOctal(c)) return kDigits;
        if (c == '_') return kBar;
        return isModeWhite(c) ? kTrail : kBad;
    case kPrefix:
        if (c == '_') return kPrefixBar;
        [[fallthrough]];
    case kPrefixBar:
    case kBar: return isOctal(c) ? kDigits : kBad;
    case kTrail: return isModeWhite(c) ? kTrail : kBad;
    default: return kBad;
    }
}

constexpr bool modeComplete(uint8_t state) { return state == kZero || state == kDigits || state == kTrail; }

// How far a data line reads as "end" between the white space Python strips
// there (space, tab, form feed).
enum End : uint8_t { kEndLead, kEndE, kEndN, kEndD, kEndTrail, kEndNo };

constexpr bool isEndWhite(uint8_t c) { return c == ' ' || c == '\t' || c == '\f'; }

uint8_t nextEnd(uint8_t state, uint8_t c) {
    switch (state) {
    case kEndLead:
        if (isEndWhite(c)) return kEndLead;
        return c == 'e' ? kEndE : kEndNo;
    case kEndE: return c == 'n' ? kEndN : kEndNo;
    case kEndN: return c == 'd' ? kEndD : kEndNo;
    case kEndD:
    case kEndTrail: return isEndWhite(c) ? kEndTrail : kEndNo;
    default: return kEndNo;
    }
}

// 6-bit values of " " to "`" ("`" counts as 0); 0xFF for any other byte.
constexpr uint8_t kIllegal = 0xFF;
constexpr std::array<uint8_t, 256> kValues = [] {
    std::array<uint8_t, 256> table{};
    for (auto &value : table) value = kIllegal;
    for (int c = ' '; c <= '`'; ++c) table[static_cast<size_t>(c)] = static_cast<uint8_t>((c - ' ') & 63);
    return table;
}();

void fail(UuencodeState *s, UuencodeOutcome outcome) {
    s->phase = kFailed;
    s->outcome = static_cast<uint8_t>(outcome);
    s->pending = s->flushed = 0;
}

void startLine(UuencodeState *s) {
    s->lineBegun = 0;
    s->beginMatch = 0;
    s->modeState = kLead;
    s->endMatch = kEndLead;
    s->bad = 0;
    s->wanted = s->count = s->bits = 0;
    s->acc = 0;
}

void shiftIn(UuencodeState *s, uint8_t value) {
    s->acc = (s->acc << 6 | value) & 0xFFFu;
    s->bits = static_cast<uint8_t>(s->bits + 6);
    if (s->bits >= 8) {
        s->bits = static_cast<uint8_t>(s->bits - 8);
        s->line[s->count++] = static_cast<uint8_t>(s->acc >> s->bits);
        s->acc &= (1u << s->bits) - 1;
    }
}

void takeBeginByte(UuencodeState *s, uint8_t c) {
    if (s->beginMatch < kModeRead) {
        s->beginMatch = c == static_cast<uint8_t>(kBegin[s->beginMatch]) ? static_cast<uint8_t>(s->beginMatch + 1)
                                                                         : kNotBegin;
    } else if (s->beginMatch == kModeRead) {
        if (c == ' ') {
            s->beginMatch = modeComplete(s->modeState) ? kPathOk : kNotBegin;
        } else {
            s->modeState = nextMode(s->modeState, c);
        }
    }
}

void takeDataByte(UuencodeState *s, uint8_t c) {
    s->endMatch = nextEnd(s->endMatch, c);
    if (!s->lineBegun) {
        s->wanted = static_cast<uint8_t>((c - ' ') & 63);
        return;
    }
    if (s->count == s->wanted || s->bad) return;
    const uint8_t value = kValues[c];
    if (value == kIllegal) {
        s->bad = 1;  // fatal only if the line is not the "end" line
    } else {
        shiftIn(s, value);
    }
}

void endLine(UuencodeState *s) {
    if (s->phase == kSeeking) {
        const bool begin = s->beginMatch == kPathOk || (s->beginMatch == kModeRead && modeComplete(s->modeState));
        if (s->lineBegun && begin) s->phase = kData;
    } else if (s->phase == kData) {
        if (!s->lineBegun) {
            fail(s, UuencodeOutcome::EmptyLine);
        } else if (s->endMatch == kEndD || s->endMatch == kEndTrail) {
            s->phase = kEnded;
        } else if (s->bad) {
            fail(s, UuencodeOutcome::BadCharacter);
        } else {
            while (s->count < s->wanted) shiftIn(s, 0);  // a short line reads as zeros
            s->pending = s->count;
            s->flushed = 0;
        }
    }
    startLine(s);
}

void takeByte(UuencodeState *s, uint8_t c) {
    if (c == '\n' && s->afterCr) {
        s->afterCr = 0;
        return;
    }
    s->afterCr = c == '\r';
    if (text::isLineByte(c)) {
        endLine(s);
        return;
    }
    if (s->phase == kSeeking) {
        takeBeginByte(s, c);
    } else {
        takeDataByte(s, c);
    }
    s->lineBegun = 1;
}

// Writes held line bytes at out + *produced while the room lasts (all of
// them, counted only, for a null out).
void flush(UuencodeState *s, uint8_t *out, size_t room, size_t *produced) {
    size_t n = static_cast<size_t>(s->pending - s->flushed);
    if (out) {
        if (n > room - *produced) n = room - *produced;
        std::memcpy(out + *produced, s->line + s->flushed, n);
    }
    s->flushed = static_cast<uint8_t>(s->flushed + n);
    *produced += n;
}

}  // namespace

void startUuencode(UuencodeState *state) {
    *state = UuencodeState{};
    state->phase = kSeeking;
    state->outcome = static_cast<uint8_t>(UuencodeOutcome::Decoded);
    startLine(state);
}

DecodeStep decodeUuencodeStep(UuencodeState *state, const uint8_t *in, size_t length, uint8_t *out, size_t room) {
    size_t taken = 0, produced = 0;
    for (;;) {
        flush(state, out, room, &produced);
        if (state->flushed < state->pending) break;
        if (state->phase == kEnded || state->phase == kFailed) {
            taken = length;
            break;
        }
        if (taken == length) break;
        takeByte(state, in[taken++]);
    }
    return {taken, produced};
}

UuencodeEnd finishUuencode(UuencodeState *state, uint8_t *out, size_t room) {
    size_t produced = 0;
    flush(state, out, room, &produced);
    if (state->flushed < state->pending) return {produced, false};
    if (!state->finished) {
        state->finished = 1;
        if (state->lineBegun) endLine(state);
        if (state->phase == kSeeking) fail(state, UuencodeOutcome::NoBeginLine);
        flush(state, out, room, &produced);
    }
    return {produced, state->flushed >= state->pending};
}

UuencodeOutcome uuencodeOutcome(const UuencodeState *state) { return static_cast<UuencodeOutcome>(state->outcome); }

}  // namespace eml
