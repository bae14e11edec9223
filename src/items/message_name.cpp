// message_name.cpp - the message item's file name and date, derived on
// demand by one pass over the top-level header: the first usable
// characters of the decoded Subject: value followed by ".mail" ("zueml.mail"
// when there are none), and the Date: value handed to the host's
// convertTime. The subject is decoded into a temporary token buffer from
// the reader's own memory and read back from there.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "items/items.h"
#include "render/render.h"
#include "structure/header_rules.h"
#include "structure/structure.h"
#include "structure/text.h"

namespace eml {

namespace {

constexpr std::string_view kNameSuffix = ".mail";
constexpr int32_t kNameCharacters = 8;

// Bytes that never enter a name: control bytes and those a file name
// cannot hold on the host's file systems.
constexpr std::array<bool, 256> kExcluded = [] {
    std::array<bool, 256> excluded{};
    for (int b = 0; b < 0x20; ++b) excluded[static_cast<size_t>(b)] = true;
    for (char b : std::string_view("\"*/:<>?\\|")) excluded[static_cast<uint8_t>(b)] = true;
    return excluded;
}();

uint32_t load32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Offers the text of every TOK_TEXT between tokens and end to the name;
// a malformed token ends the walk.
void takeNameCharacters(const uint8_t *tokens, const uint8_t *end, char *name, int32_t &length) {
    const uint8_t *p = tokens;
    while (p < end) {
        const size_t remaining = static_cast<size_t>(end - p);
        if (*p == TOK_SHORT) {
            p += 1;
            continue;
        }
        if (remaining < EML_TOK_HEADER_SIZE) return;
        if (*p == TOK_TEXT) {
            if (remaining < EML_TOK_TEXT_SIZE) return;
            const uint32_t textLength = load32(p + EML_TOK_HEADER_SIZE);
            if (textLength > remaining - EML_TOK_TEXT_SIZE) return;
            const uint8_t *text = p + EML_TOK_TEXT_SIZE;
            for (const uint8_t *b = text; b < text + textLength; ++b) {
                if (length < kNameCharacters && !kExcluded[*b]) name[length++] = static_cast<char>(*b);
            }
            p = text + textLength;
            continue;
        }
        const uint32_t total = load32(p + 1);
        if (total < 1 || total > remaining) return;
        p += total;
    }
}

// ---- The tree view's cut: whole characters -----------------------------------

constexpr uint8_t kEscape = 0x1b;
// Bytes of the eight characters at most (four-byte characters, or
// ISO-2022-JP text with its escape sequences).
constexpr int32_t kNameCharacterBytes = 4 * kNameCharacters;
constexpr std::string_view kJisClose = "\x1b(B";

// ISO-2022-JP's character sets, as its escape sequences choose them.
enum JisSet : uint8_t { JIS_ASCII, JIS_TWO_BYTE, JIS_ONE_BYTE };

// The name while the subject's text runs are offered to it, each in the
// charset in force for it: a character enters whole or not at all, and one
// begun at the end of a run goes on in the next run of its charset.
struct NameCut {
    char *name = nullptr;
    int32_t length = 0;
    int32_t characters = 0;
    bool full = false;
    int32_t charset = 0;
    uint8_t held[4] = {};  // a character begun, and the charset it began in
    int32_t heldLength = 0;
    int32_t heldNeed = 0;
    int32_t heldCharset = 0;
    // ISO-2022-JP: the set of the text being read, the escape sequence that
    // chose it (written before the next character that enters), and the set
    // in force at the name's end.
    JisSet readSet = JIS_ASCII;
    JisSet writtenSet = JIS_ASCII;
    uint8_t escape[4] = {};  // the sequence being read
    int32_t escapeLength = 0;
    bool inEscape = false;
    uint8_t chosen[4] = {};  // the last one that chose a set
    int32_t chosenLength = 0;
};

// A whole character of the set enters the name (ASCII for the text of any
// other charset), after the escape sequence that chooses the set when the
// name is in another one; false when the name has its eight characters or
// no room for this one.
bool enter(NameCut &cut, const uint8_t *bytes, int32_t count, JisSet set) {
    const uint8_t *escape = cut.chosen;
    int32_t prefix = 0;
    if (set != cut.writtenSet) {
        if (set == JIS_ASCII) escape = reinterpret_cast<const uint8_t *>(kJisClose.data());
        prefix = set == JIS_ASCII ? static_cast<int32_t>(kJisClose.size()) : cut.chosenLength;
    }
    if (cut.characters >= kNameCharacters || cut.length + prefix + count > kNameCharacterBytes) {
        cut.full = true;
        return false;
    }
    std::memcpy(cut.name + cut.length, escape, static_cast<size_t>(prefix));
    cut.length += prefix;
    cut.writtenSet = set;
    std::memcpy(cut.name + cut.length, bytes, static_cast<size_t>(count));
    cut.length += count;
    cut.characters += 1;
    return true;
}

// The set an escape sequence chooses (ESC $ @, ESC $ B, ESC $ ( D and its
// kin: two bytes a character; ESC ( B: ASCII; ESC ( J, ESC ( I: one byte);
// false while it is unfinished. Any other sequence chooses nothing and is
// left out.
bool finishEscape(NameCut &cut) {
    const uint8_t *e = cut.escape + 1;
    const int32_t n = cut.escapeLength - 1;
    if (n < 2 || (n < 3 && e[0] == '$' && e[1] == '(')) return false;
    cut.inEscape = false;
    const bool twoByte = e[0] == '$' && (e[1] == '@' || e[1] == 'B' ||
                                         (e[1] == '(' && (e[2] == 'D' || e[2] == 'O' || e[2] == 'P' || e[2] == 'Q')));
    if (twoByte) {
        cut.readSet = JIS_TWO_BYTE;
    } else if (e[0] == '(' && e[1] == 'B') {
        cut.readSet = JIS_ASCII;
    } else if (e[0] == '(' && (e[1] == 'J' || e[1] == 'I')) {
        cut.readSet = JIS_ONE_BYTE;
    } else {
        return true;
    }
    std::memcpy(cut.chosen, cut.escape, static_cast<size_t>(cut.escapeLength));
    cut.chosenLength = cut.escapeLength;
    return true;
}

void offerJisByte(NameCut &cut, uint8_t b) {
    if (cut.inEscape || b == kEscape) {
        if (b == kEscape) cut.escapeLength = 0;
        cut.inEscape = true;
        if (cut.escapeLength < 4) cut.escape[cut.escapeLength++] = b;
        if (!finishEscape(cut) && cut.escapeLength == 4) cut.inEscape = false;
        cut.heldLength = 0;
        return;
    }
    if (cut.readSet == JIS_TWO_BYTE) {
        if (b < 0x21 || b > 0x7e) {
            cut.heldLength = 0;
            return;
        }
        cut.heldCharset = EML_CHARSET_ISO_2022_JP;
        cut.held[cut.heldLength++] = b;
        if (cut.heldLength < 2) return;
        cut.heldLength = 0;
        enter(cut, cut.held, 2, JIS_TWO_BYTE);
        return;
    }
    if (cut.readSet == JIS_ASCII && kExcluded[b]) return;
    if (b < 0x21 && b != ' ') return;
    enter(cut, &b, 1, cut.readSet);
}

void offerByte(NameCut &cut, uint8_t b) {
    if (cut.heldLength > 0) {
        if (continuesCharacter(cut.heldCharset, b)) {
            cut.held[cut.heldLength++] = b;
            if (cut.heldLength == 2) cut.heldNeed = characterLength(cut.heldCharset, cut.held[0], b);
            if (cut.heldLength < cut.heldNeed) return;
            cut.heldLength = 0;
            enter(cut, cut.held, cut.heldNeed, JIS_ASCII);
            return;
        }
        cut.heldLength = 0;  // a broken character never enters
    }
    const int32_t need = characterLength(cut.charset, b, -1);
    if (need == 0) return;
    if (need == 1) {
        if (!kExcluded[b]) enter(cut, &b, 1, JIS_ASCII);
        return;
    }
    cut.held[0] = b;
    cut.heldLength = 1;
    cut.heldNeed = need;
    cut.heldCharset = cut.charset;
}

void offerRun(NameCut &cut, const uint8_t *text, uint32_t length) {
    if (cut.heldLength > 0 && cut.heldCharset != cut.charset) cut.heldLength = 0;
    const bool jis = cut.charset == EML_CHARSET_ISO_2022_JP;
    for (uint32_t i = 0; i < length && !cut.full; ++i) {
        if (jis) {
            offerJisByte(cut, text[i]);
        } else {
            offerByte(cut, text[i]);
        }
    }
}

// The tree view's form of takeNameCharacters: the charset of each run is
// the last TOK_CHARSET before it (the message's charset before any).
void takeWholeCharacters(const uint8_t *tokens, const uint8_t *end, NameCut &cut) {
    const uint8_t *p = tokens;
    while (p < end && !cut.full) {
        const size_t remaining = static_cast<size_t>(end - p);
        if (*p == TOK_SHORT) {
            p += 1;
            continue;
        }
        if (remaining < EML_TOK_HEADER_SIZE) return;
        const uint32_t total = load32(p + 1);
        if (*p == TOK_TEXT) {
            if (remaining < EML_TOK_TEXT_SIZE) return;
            const uint32_t textLength = load32(p + EML_TOK_HEADER_SIZE);
            if (textLength > remaining - EML_TOK_TEXT_SIZE) return;
            offerRun(cut, p + EML_TOK_TEXT_SIZE, textLength);
            p += EML_TOK_TEXT_SIZE + textLength;
            continue;
        }
        if (total < 1 || total > remaining) return;
        if (*p == TOK_CHARSET && total >= EML_TOK_CHARSET_SIZE) {
            cut.charset = static_cast<int32_t>(load32(p + EML_TOK_HEADER_SIZE));
            cut.readSet = JIS_ASCII;
            cut.inEscape = false;
        }
        p += total;
    }
}

// The name ends in ASCII: a cut inside ISO-2022-JP text is closed.
void closeName(NameCut &cut) {
    if (cut.writtenSet == JIS_ASCII) return;
    std::memcpy(cut.name + cut.length, kJisClose.data(), kJisClose.size());
    cut.length += static_cast<int32_t>(kJisClose.size());
}

// The header walk: the first Subject: line supplies the name, each Date:
// line met before both were seen the date. Returns the status of a failed
// start, else STATUS_OK.
int32_t walkHeader(ReaderContext *context, char *name, int32_t &length, void *date, int32_t start, int32_t end) {
    HostStream *stream = context->stream;
    if (!stream->seek || !stream->seek(stream, start, 0)) return STATUS_FAILED;
    if (readBlock(context, kBlockSize) < 1) return STATUS_FAILED;

    bool subjectSeen = false;
    bool dateSeen = false;
    uint8_t *p = context->buffer;
    for (;;) {
        // An attached message's header may end without an empty line.
        if (end >= 0 && int64_t{start} + offsetOf(context, p) >= end) return STATUS_OK;
        bool atNextLine = false;
        if (!subjectSeen && text::keywordWithin(p, context->bufferEnd, header::kSubject)) {
            subjectSeen = true;
            p += header::kSubject.size();
            p = text::skipBlanks(p, context->bufferEnd);
            uint8_t *tokens = context->outPos;
            const HeaderValue value = decodeHeaderValue(context, &p, 0, -1);
            if (context->tree) {
                NameCut cut;
                cut.name = name;
                cut.charset = context->charsetId;
                takeWholeCharacters(tokens, context->outPos, cut);
                closeName(cut);
                length = cut.length;
            } else {
                takeNameCharacters(tokens, context->outPos, name, length);
            }
            // A value that ended where a following block begins leaves the
            // decoder at the start of the next line: it is examined as it
            // stands.
            atNextLine = value.end == ValueEnd::NextLine;
        } else if (text::keywordWithin(p, context->bufferEnd, header::kDate)) {
            dateSeen = true;
            int32_t calendarTime = 0;
            if (parseDateValue(p + header::kDate.size(), context->bufferEnd, &calendarTime) &&
                context->host->convertTime && date) {
                context->host->convertTime(calendarTime, date);
            }
        }
        if (subjectSeen && dateSeen) return STATUS_OK;
        if (!atNextLine) p = advanceLine(context, p);
        if (p >= context->bufferEnd || *p == context->eol[0]) return STATUS_OK;
    }
}

}  // namespace

int32_t deriveMessageName(ReaderContext *context, char *name, void *date, int32_t start, int32_t end) {
    if (!name) return STATUS_BAD_ARGUMENT;
    name[0] = '\0';
    if (!context || !context->host || !context->stream) return STATUS_BAD_ARGUMENT;
    // A rendering in progress owns the token output and the input position.
    if (context->outStart) return STATUS_BAD_ARGUMENT;

    // The pass reads whole lines and decodes encoded words afresh into a
    // token output of its own; what it borrows is given back as it was.
    const ReaderLoan loan = borrowReader(context, 0);
    resetPass(context);

    int32_t status = STATUS_OK;
    int32_t length = 0;
    auto *tokens = static_cast<uint8_t *>(allocOwn(context, kNameTokenBufferSize));
    if (!tokens) {
        status = STATUS_NO_MEMORY;
    } else {
        context->outStart = tokens;
        context->outPos = tokens;
        context->outEnd = tokens + kNameTokenBufferSize;
        // Encoded words may fill the buffer: their decoded text is part of
        // the subject a user sees.
        context->outLimit = static_cast<uint32_t>(kNameTokenBufferSize);
        status = walkHeader(context, name, length, date, start, end);
    }
    freeOwn(context, tokens);
    giveBackReader(context, loan);

    if (length > 0) {
        std::memcpy(name + length, kNameSuffix.data(), kNameSuffix.size());
        name[length + static_cast<int32_t>(kNameSuffix.size())] = '\0';
        return STATUS_OK;
    }
    std::memcpy(name, kFallbackName.data(), kFallbackName.size());
    name[kFallbackName.size()] = '\0';
    return status;
}

}  // namespace eml
