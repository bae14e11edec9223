// mime_params.cpp - the parameter grammar of Content-Type and
// Content-Disposition as Python's email package applies it. That package
// parses a field with its header value parser, writes the parameters out
// again (RFC 2231 sections joined and decoded) and reads that text with its
// older list parser; the rules below are what the two together do, on the
// unfolded value (every CR and LF dropped, the blanks after them kept).
//
// Bytes outside ASCII stay as they are (Python turns those that are not
// UTF-8 into U+FFFD), and RFC 2047 encoded words inside a quoted value stay
// as written (Python decodes them there; the host decodes them in names).
//
// A value is produced by a callable that feeds its bytes, one at a time, to
// the function it is given, and gives the same bytes every time it is
// called: the steps that need to know a whole value first (quotes to take
// off, white space to strip, the full length) look at it in one call and
// write it in the next, so nothing is buffered.
#include "structure/mime_params.h"

#include <array>
#include <cstring>

#include "structure/text.h"

namespace eml::mime {

namespace {

using text::isBlank;
using text::isDigit;
using text::isLineByte;
using text::kHexDigitValues;
using text::lowerAscii;

enum : uint8_t {
    kEndsName = 1,     // ends a parameter name: tspecials, blanks, "*", "'", "%"
    kEndsBare = 2,     // ends a bare value: the same bytes but "%"
    kWhite = 4,        // white space to Python's str.strip(), ASCII range
    kStopsQuoted = 8,  // not a plain byte of a quoted string: quote, backslash, line ends
    kStopsList = 16,   // ends a run of plain bytes between parameters: ";", quote, "("
};

constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> table{};
    for (char c : std::string_view("()<>@,:;\\\"[]/?= \t*'")) {
        table[static_cast<uint8_t>(c)] |= kEndsName | kEndsBare;
    }
    table['%'] |= kEndsName;
    for (char c : std::string_view(" \t\n\v\f\r\x1c\x1d\x1e\x1f")) table[static_cast<uint8_t>(c)] |= kWhite;
    for (char c : std::string_view("\"\\\r\n")) table[static_cast<uint8_t>(c)] |= kStopsQuoted;
    for (char c : std::string_view(";\"(")) table[static_cast<uint8_t>(c)] |= kStopsList;
    return table;
}();

// Sections beyond this many entries of one parameter are not joined: no
// real name needs more, and the bound keeps the sort and the stack small.
constexpr uint32_t kMaxSections = 256;

// ---- Reading the unfolded value --------------------------------------------

// A position in the field. Unfolding drops every CR and LF, so a cursor
// never rests on one.
struct Cursor {
    const uint8_t *p;
    const uint8_t *end;
};

void settle(Cursor &c) {
    while (c.p < c.end && isLineByte(*c.p)) ++c.p;
}

Cursor cursorAt(const uint8_t *p, const uint8_t *end) {
    Cursor c{p, end};
    settle(c);
    return c;
}

Cursor fieldCursor(const FieldValue &field) {
    if (!field.bytes) return {nullptr, nullptr};
    return cursorAt(field.bytes, field.bytes + field.length);
}

bool done(const Cursor &c) { return c.p >= c.end; }
bool at(const Cursor &c, uint8_t byte) { return !done(c) && *c.p == byte; }
bool inClass(const Cursor &c, uint8_t classes) { return !done(c) && (kClasses[*c.p] & classes) != 0; }

void step(Cursor &c) {
    ++c.p;
    settle(c);
}

// The content of a quoted string, one decoded byte at a time, from just
// after its opening quote to its closing quote or the end of the cursor. A
// backslash takes the next byte as it is; before a blank or at the end the
// backslash is dropped (Python reads the blank there as white space).
class QuotedText {
public:
    explicit QuotedText(Cursor from) : c_(from), after_(from) { load(); }
    bool ended() const { return ended_; }
    uint8_t byte() const { return byte_; }
    // Where byte() stands in the field (its backslash, for an escape).
    const uint8_t *position() const { return c_.p; }
    void next() {
        c_ = after_;
        load();
    }
    // Past the closing quote, once ended().
    Cursor rest() const {
        Cursor c = c_;
        if (at(c, '"')) step(c);
        return c;
    }

private:
    void load() {
        for (;;) {
            if (done(c_) || *c_.p == '"') {
                ended_ = true;
                return;
            }
            after_ = c_;
            step(after_);
            if (*c_.p != '\\') {
                byte_ = *c_.p;
                return;
            }
            if (done(after_) || isBlank(*after_.p)) {
                c_ = after_;
                continue;
            }
            byte_ = *after_.p;
            step(after_);
            return;
        }
    }

    Cursor c_;
    Cursor after_;
    uint8_t byte_ = 0;
    bool ended_ = false;
};

// Folding white space: a blank, then any white space.
void skipWhite(Cursor &c) {
    while (inClass(c, kWhite)) step(c);
}

// A comment at "(", nested comments and backslash escapes inside it.
void skipComment(Cursor &c) {
    size_t depth = 0;
    while (!done(c)) {
        const uint8_t b = *c.p;
        step(c);
        if (b == '(') {
            ++depth;
        } else if (b == ')') {
            if (--depth == 0) return;
        } else if (b == '\\' && !done(c) && !isBlank(*c.p)) {
            step(c);
        }
    }
}

void skipCfws(Cursor &c) {
    for (;;) {
        if (!done(c) && isBlank(*c.p)) {
            skipWhite(c);
        } else if (at(c, '(')) {
            skipComment(c);
        } else {
            return;
        }
    }
}

// From the opening quote to past the closing one.
// The end of a quoted string's content when it holds no backslash and no
// line end (the usual case, read without QuotedText), or null.
const uint8_t *plainQuotedEnd(const uint8_t *p, const uint8_t *end) {
    while (p < end && !(kClasses[*p] & kStopsQuoted)) ++p;
    return p == end || *p == '"' ? p : nullptr;
}

Cursor skipQuoted(Cursor c) {
    step(c);
    if (const uint8_t *close = plainQuotedEnd(c.p, c.end)) {
        c.p = close;
        if (at(c, '"')) step(c);
        return c;
    }
    QuotedText content(c);
    while (!content.ended()) content.next();
    return content.rest();
}

// To the next ";" outside quoted strings and comments, or the end.
void skipToSeparator(Cursor &c) {
    while (!done(c) && *c.p != ';') {
        if (*c.p == '"') {
            c = skipQuoted(c);
        } else if (*c.p == '(') {
            skipComment(c);
        } else {
            // Plain bytes (line ends among them) up to the next stop: the
            // cursor comes to rest on a stop, never on a line end.
            ++c.p;
            while (c.p < c.end && !(kClasses[*c.p] & kStopsList)) ++c.p;
        }
    }
}

// ---- Parameters ------------------------------------------------------------

enum class Source : uint8_t {
    None,        // no bytes
    Bare,        // the bytes of [begin, end), line ends dropped
    Quoted,      // quoted-string content from begin, stopping at end at the latest
    QuotedRest,  // the same, a run of white space that begins with a blank read as one space
};

struct Span {
    Source source = Source::None;
    const uint8_t *begin = nullptr;
    const uint8_t *end = nullptr;
};

struct Param {
    const uint8_t *name = nullptr;
    const uint8_t *nameEnd = nullptr;
    uint32_t section = 0;
    bool extended = false;  // "name*=" or "name*N*=": the value is percent-escaped
    Span value;
    Span charset;  // from "charset'language'value"
};

template <typename Emit>
void emitSpan(const Span &span, Emit &&emit) {
    switch (span.source) {
    case Source::None: return;
    case Source::Bare:
        for (const uint8_t *p = span.begin; p < span.end; ++p) {
            if (!isLineByte(*p)) emit(*p);
        }
        return;
    case Source::Quoted: {
        const Cursor from = cursorAt(span.begin, span.end);
        if (const uint8_t *close = plainQuotedEnd(from.p, from.end)) {
            for (const uint8_t *p = from.p; p < close; ++p) emit(*p);
            return;
        }
        for (QuotedText quoted(from); !quoted.ended(); quoted.next()) emit(quoted.byte());
        return;
    }
    case Source::QuotedRest: {
        bool white = false;
        for (QuotedText quoted(cursorAt(span.begin, span.end)); !quoted.ended(); quoted.next()) {
            const uint8_t b = quoted.byte();
            if (white && (kClasses[b] & kWhite)) continue;
            white = isBlank(b);
            emit(white ? static_cast<uint8_t>(' ') : b);
        }
        return;
    }
    }
}

// Percent escapes "%XY" of an RFC 2231 segment become the byte they name; a
// "%" without two hex digits after it stays as it is.
template <typename Emit>
void emitPercentDecoded(const Span &span, Emit &&emit) {
    uint8_t held[2] = {0, 0};
    int count = 0;
    emitSpan(span, [&](uint8_t b) {
        for (;;) {
            if (count == 0) {
                if (b == '%') {
                    held[count++] = b;
                } else {
                    emit(b);
                }
                return;
            }
            if (kHexDigitValues[b] < 16) {
                if (count == 1) {
                    held[count++] = b;
                } else {
                    emit(static_cast<uint8_t>(kHexDigitValues[held[1]] << 4 | kHexDigitValues[b]));
                    count = 0;
                }
                return;
            }
            for (int i = 0; i < count; ++i) emit(held[i]);
            count = 0;  // and b is looked at again
        }
    });
    for (int i = 0; i < count; ++i) emit(held[i]);
}

uint32_t readNumber(Cursor &c) {
    uint64_t number = 0;
    while (!done(c) && isDigit(*c.p)) {
        number = number * 10 + static_cast<uint64_t>(*c.p - '0');
        if (number > UINT32_MAX) number = UINT32_MAX;  // order kept, ties among huge numbers aside
        step(c);
    }
    return static_cast<uint32_t>(number);
}

// A run of bytes outside classes; false when there is none.
bool skipRun(Cursor &c, uint8_t classes) {
    const uint8_t *begin = c.p;
    const uint8_t *p = c.p;
    while (p < c.end && (isLineByte(*p) || !(kClasses[*p] & classes))) ++p;
    c.p = p;
    return p != begin;
}

// "=?charset?B?text?=" (or Q) at c.
bool skipEncodedWord(Cursor &c) {
    auto wordByte = [&c] { return !done(c) && *c.p != '?' && *c.p != ';' && *c.p != '"' && !isBlank(*c.p); };
    if (!at(c, '=')) return false;
    step(c);
    if (!at(c, '?')) return false;
    step(c);
    if (!wordByte()) return false;
    while (wordByte()) step(c);
    if (!at(c, '?')) return false;
    step(c);
    if (done(c) || (lowerAscii(*c.p) != 'b' && lowerAscii(*c.p) != 'q')) return false;
    step(c);
    if (!at(c, '?')) return false;
    step(c);
    while (wordByte()) step(c);
    if (!at(c, '?')) return false;
    step(c);
    if (!at(c, '=')) return false;
    step(c);
    return true;
}

// Python drops a parameter whose bare value begins with "=": its parser
// wants a token there. For a plain parameter (no section, no "*") the
// reader takes a bare value that begins with an RFC 2047 encoded word, and
// the words and bytes that follow it, so that name==?UTF-8?B?...?= (a
// common fault) still names the part.
bool skipEncodedWords(Cursor &c) {
    Cursor word = c;
    if (!skipEncodedWord(word)) return false;
    c = word;
    for (;;) {
        word = c;
        if (skipEncodedWord(word)) {
            c = word;
        } else if (!skipRun(c, kEndsBare)) {
            return true;
        }
    }
}

// [CFWS] (quoted-string / bare run) [CFWS]; false when neither is there.
bool readValue(Cursor &c, Span *value, bool lenient) {
    skipCfws(c);
    if (done(c)) return false;
    if (*c.p == '"') {
        Cursor content = c;
        step(content);
        *value = {Source::Quoted, content.p, c.end};
        c = skipQuoted(c);
    } else {
        const uint8_t *begin = c.p;
        if (!skipRun(c, kEndsBare) && !(lenient && skipEncodedWords(c))) return false;
        *value = {Source::Bare, begin, c.p};
    }
    skipCfws(c);
    return true;
}

enum class QuotedExtended : uint8_t { Invalid, Taken, Plain };

// An RFC 2231 value written in quotes (a common fault). Python takes what
// the quotes hold as the encoded value when it looks encoded: at section 0
// a charset (or nothing) and a quote, then an optional language and a
// quote; at a later section nothing but bare-value bytes. Otherwise the
// value is read as a quoted string after all (Plain). A backslash inside is
// taken once; Python reads the text it quotes a second time.
QuotedExtended readQuotedExtended(Cursor &c, Param *param) {
    Cursor content = c;
    step(content);
    QuotedText inner(content);
    if (param->section == 0) {
        if (inner.ended()) return QuotedExtended::Invalid;
        if (inner.byte() != '\'') {
            if (kClasses[inner.byte()] & kEndsName) return QuotedExtended::Invalid;
            const uint8_t *charset = inner.position();
            while (!inner.ended() && !(kClasses[inner.byte()] & kEndsName)) inner.next();
            if (inner.ended() || inner.byte() != '\'') return QuotedExtended::Plain;
            param->charset = {Source::Quoted, charset, inner.position()};
        }
        inner.next();
        if (!inner.ended() && inner.byte() != '\'') {
            if (kClasses[inner.byte()] & kEndsName) return QuotedExtended::Invalid;
            while (!inner.ended() && !(kClasses[inner.byte()] & kEndsName)) inner.next();
            if (inner.ended() || inner.byte() != '\'') return QuotedExtended::Invalid;
        }
        if (!inner.ended()) inner.next();
        param->value = {Source::QuotedRest, inner.position(), c.end};
    } else {
        if (inner.ended() || (kClasses[inner.byte()] & kEndsBare)) return QuotedExtended::Plain;
        while (!inner.ended() && !(kClasses[inner.byte()] & kEndsBare)) inner.next();
        if (!inner.ended()) return QuotedExtended::Plain;
        param->value = {Source::Quoted, content.p, c.end};
    }
    c = skipQuoted(c);
    skipCfws(c);
    return QuotedExtended::Taken;
}

// One entry of the list: attribute [*N] [*] "=" value. False when Python's
// parser gives up on it (the entry is then not a parameter at all).
bool readParameter(Cursor &c, Param *param) {
    *param = Param{};
    skipCfws(c);
    if (done(c) || (kClasses[*c.p] & kEndsName)) return false;
    param->name = c.p;
    skipRun(c, kEndsName);
    param->nameEnd = c.p;
    skipCfws(c);
    if (done(c) || *c.p == ';') return true;  // a name alone: an empty value
    bool sectioned = false;
    if (*c.p == '*') {
        Cursor digits = c;
        step(digits);
        if (!done(digits) && isDigit(*digits.p)) {
            param->section = readNumber(digits);
            sectioned = true;
            c = digits;
        }
        if (done(c)) return false;
        if (*c.p == '*') {
            step(c);
            param->extended = true;
        }
    }
    if (!at(c, '=')) return false;
    step(c);
    skipCfws(c);
    if (param->extended && at(c, '"')) {
        const QuotedExtended quoted = readQuotedExtended(c, param);
        if (quoted != QuotedExtended::Plain) return quoted == QuotedExtended::Taken;
    }
    Span token;
    if (!at(c, '\'') && !readValue(c, &token, !param->extended && !sectioned)) return false;
    // The charset'language' form is read wherever a quote follows the
    // first word; an encoded section 0 without it is taken as it stands
    // only when nothing follows it in the field (Python's rule).
    if (done(c)) {
        param->value = token;
        return true;
    }
    if (*c.p != '\'') {
        if (param->extended && param->section == 0) return false;
        param->value = token;
        return true;
    }
    param->charset = token;
    step(c);
    if (!done(c) && *c.p != '\'') {
        if (!skipRun(c, kEndsName) || !at(c, '\'')) return false;  // the language
    }
    if (!done(c)) step(c);
    return readValue(c, &param->value, false);
}

// Calls visit(param, start) for each parameter after the first ";" that
// Python keeps, in order, until visit returns false. An entry it cannot
// read is passed over to the next ";" outside quotes and comments; so are
// bytes after a complete value.
template <typename Visit>
void forEachParameter(const FieldValue &field, Visit &&visit) {
    Cursor c = fieldCursor(field);
    skipToSeparator(c);
    while (at(c, ';')) {
        step(c);
        const Cursor start = c;
        Param param;
        if (readParameter(c, &param)) {
            if (!visit(param, start.p)) return;
        } else {
            c = start;
            skipCfws(c);
        }
        skipToSeparator(c);
    }
}

// ASCII case. (Python's older parser also strips white space beyond ASCII
// around a name; the reader does not.)
bool sameName(const uint8_t *p, const uint8_t *end, std::string_view name) {
    size_t i = 0;
    for (; p < end; ++p) {
        if (isLineByte(*p)) continue;
        if (i == name.size() || lowerAscii(*p) != lowerAscii(static_cast<uint8_t>(name[i]))) return false;
        ++i;
    }
    return i == name.size();
}

bool sameSpelling(const uint8_t *a, const uint8_t *aEnd, const uint8_t *b, const uint8_t *bEnd) {
    for (;;) {
        while (a < aEnd && isLineByte(*a)) ++a;
        while (b < bEnd && isLineByte(*b)) ++b;
        if (a == aEnd || b == bEnd) return a == aEnd && b == bEnd;
        if (*a++ != *b++) return false;
    }
}

// ---- The text before the parameters ------------------------------------------

struct Region {
    const uint8_t *begin;
    const uint8_t *end;
};

// The type or disposition: the field up to its first ";" outside quoted
// strings and comments. (Python's older parser, reading the text its
// header parser wrote out, also cuts at a ";" inside a comment there.)
Region leadingRegion(const FieldValue &field) {
    Cursor c = fieldCursor(field);
    const uint8_t *begin = c.p;
    skipToSeparator(c);
    return {begin, c.p};
}

// The region without its comments (Python keeps them in the type text it
// compares, so that "text/plain (x)" is no text/plain to it; the reader
// reads the type RFC 2045 describes).
template <typename Emit>
void emitWithoutComments(const Region &region, Emit &&emit) {
    Cursor c = cursorAt(region.begin, region.end);
    while (!done(c)) {
        if (*c.p == '(') {
            skipComment(c);
        } else if (*c.p == '"') {
            const uint8_t *begin = c.p;
            c = skipQuoted(c);
            emitSpan(Span{Source::Bare, begin, c.p}, emit);
        } else {
            emit(*c.p);
            step(c);
        }
    }
}

Span trimmed(const uint8_t *begin, const uint8_t *end) {
    while (begin < end && (kClasses[*begin] & kWhite)) ++begin;
    while (end > begin && (kClasses[end[-1]] & kWhite)) --end;
    return {Source::Bare, begin, end};
}

// Python's older list parser reads the text before the first ";" as an
// entry too, and one that holds "=" as name=value: "Content-Disposition:
// filename=a.txt" names the part (and one without "=" is a name with an
// empty value). That entry comes before every other. Its value is unquoted
// as utils.unquote() does it; Python also drops a backslash before another
// byte there, having written the quoted string out again first.
bool regionParam(const FieldValue &field, std::string_view name, Span *value) {
    const Region region = leadingRegion(field);
    const uint8_t *equals = region.begin;
    while (equals < region.end && *equals != '=') ++equals;
    const Span key = trimmed(region.begin, equals);
    if (!sameName(key.begin, key.end, name)) return false;
    *value = equals == region.end ? Span{} : trimmed(equals + 1, region.end);
    return true;
}

// ---- Whole values ------------------------------------------------------------

// utils.unquote(): a value of two bytes or more between double quotes loses
// them, and then its backslash pairs and then its backslash-quotes become
// one byte each; one between angle brackets loses them.
enum class Quotes : uint8_t { None, Double, Angle };

struct Unquote {
    Quotes quotes;
    size_t length;
};

template <typename Produce>
Unquote probeUnquote(Produce &&produce) {
    size_t length = 0;
    uint8_t first = 0, last = 0;
    produce([&](uint8_t b) {
        if (length++ == 0) first = b;
        last = b;
    });
    if (length > 1 && first == '"' && last == '"') return {Quotes::Double, length};
    if (length > 1 && first == '<' && last == '>') return {Quotes::Angle, length};
    return {Quotes::None, length};
}

template <typename Produce, typename Emit>
void emitUnquoted(const Unquote &unquote, Produce &&produce, Emit &&emit) {
    if (unquote.quotes == Quotes::None) {
        produce(emit);
        return;
    }
    bool slash = false;       // held by the first replacement, "\\\\" to "\\"
    bool slashQuote = false;  // held by the second, "\\\"" to "\""
    auto second = [&](uint8_t b) {
        if (slashQuote) {
            slashQuote = false;
            if (b == '"') {
                emit(b);
                return;
            }
            emit(static_cast<uint8_t>('\\'));
        }
        if (b == '\\') {
            slashQuote = true;
        } else {
            emit(b);
        }
    };
    auto first = [&](uint8_t b) {
        if (slash) {
            slash = false;
            second('\\');
            if (b == '\\') return;
        }
        if (b == '\\') {
            slash = true;
        } else {
            second(b);
        }
    };
    size_t index = 0;
    produce([&](uint8_t b) {
        const size_t i = index++;
        if (i == 0 || i == unquote.length - 1) return;
        if (unquote.quotes == Quotes::Angle) {
            emit(b);
        } else {
            first(b);
        }
    });
    if (slash) second('\\');
    if (slashQuote) emit(static_cast<uint8_t>('\\'));
}

// The bytes str.strip() (or rstrip()) keeps, [begin, end) of the value.
// With utf8, the white space characters beyond ASCII count as well, in
// their UTF-8 form: each is recognised at its last byte, and the bytes
// before it, first taken for text, are given back.
struct Keep {
    size_t begin;
    size_t end;
};

constexpr bool isWhite2(uint8_t a, uint8_t b) { return a == 0xC2 && (b == 0x85 || b == 0xA0); }

constexpr bool isWhite3(uint8_t a, uint8_t b, uint8_t c) {
    if (a == 0xE1) return b == 0x9A && c == 0x80;
    if (a == 0xE2 && b == 0x80) return c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF;
    if (a == 0xE2) return b == 0x81 && c == 0x9F;
    return a == 0xE3 && b == 0x80 && c == 0x80;
}

template <typename Produce>
Keep probeStrip(Produce &&produce, bool leading, bool utf8) {
    constexpr size_t kUnset = SIZE_MAX;
    size_t index = 0, begin = leading ? kUnset : 0, end = 0;
    size_t endBefore[3] = {0, 0, 0};  // end before the current byte, the one before it, and so on
    uint8_t previous[2] = {0, 0};
    produce([&](uint8_t b) {
        const size_t i = index++;
        endBefore[2] = endBefore[1];
        endBefore[1] = endBefore[0];
        endBefore[0] = end;
        size_t white = (kClasses[b] & kWhite) ? 1 : 0;
        if (utf8 && i >= 1 && isWhite2(previous[0], b)) white = 2;
        if (utf8 && i >= 2 && isWhite3(previous[1], previous[0], b)) white = 3;
        previous[1] = previous[0];
        previous[0] = b;
        if (white == 0) {
            end = i + 1;
            if (begin == kUnset) begin = i;
        } else if (white > 1) {
            end = endBefore[white - 1];
            if (begin == i + 1 - white) begin = kUnset;
        }
    });
    if (begin == kUnset || begin >= end) return {0, 0};
    return {begin, end};
}

template <typename Produce, typename Emit>
void emitKept(const Keep &keep, Produce &&produce, Emit &&emit) {
    size_t index = 0;
    produce([&](uint8_t b) {
        const size_t i = index++;
        if (i >= keep.begin && i < keep.end) emit(b);
    });
}

// Writes at most room bytes at out and counts them all.
struct Output {
    uint8_t *out;
    size_t room;
    size_t length = 0;
    void operator()(uint8_t b) {
        if (length < room) out[length] = b;
        ++length;
    }
};

// One parameter as get_param() finds it.
struct Selection {
    bool found = false;
    bool region = false;  // the value is the text before the first ";"
    Span regionValue;
    Unquote regionUnquote{Quotes::None, 0};
    uint32_t count = 0;
    struct Entry {
        const uint8_t *start;  // where the parameter's entry begins
        uint32_t section;
        bool extended;
    } entries[kMaxSections];
    const uint8_t *fieldEnd = nullptr;
    char charset[kParamCharsetSize] = {};

    // As new, without clearing the entries (only the first count are read).
    void reset() {
        found = region = false;
        regionValue = Span{};
        regionUnquote = Unquote{Quotes::None, 0};
        count = 0;
        fieldEnd = nullptr;
        std::memset(charset, 0, sizeof charset);
    }
};

template <typename Emit>
void emitValue(const Selection &s, Emit &&emit) {
    if (s.region) {
        auto region = [&s](auto &&e) { emitSpan(s.regionValue, e); };
        emitUnquoted(s.regionUnquote, region, emit);
        return;
    }
    for (uint32_t i = 0; i < s.count; ++i) {
        Cursor c = cursorAt(s.entries[i].start, s.fieldEnd);
        Param param;
        readParameter(c, &param);
        if (s.entries[i].extended) {
            emitPercentDecoded(param.value, emit);
        } else {
            emitSpan(param.value, emit);
        }
    }
}

// Python groups the entries by their exact name (the first spelling that
// matches, ignoring case, is the one get_param() finds), orders them by
// section number (entries of one number in field order), and then joins:
// after a plain first entry a second plain section 0 is dropped, a plain
// entry out of sequence is passed over and an encoded one is taken
// wherever it stands. The charset is the first entry's.
void select(const FieldValue &field, std::string_view name, Selection *s) {
    s->fieldEnd = field.bytes ? field.bytes + field.length : nullptr;
    if (regionParam(field, name, &s->regionValue)) {
        s->found = s->region = true;
        s->regionUnquote = probeUnquote([s](auto &&e) { emitSpan(s->regionValue, e); });
        return;
    }
    const uint8_t *spelling = nullptr, *spellingEnd = nullptr;
    forEachParameter(field, [&](const Param &param, const uint8_t *start) {
        if (!spelling) {
            if (!sameName(param.name, param.nameEnd, name)) return true;
            spelling = param.name;
            spellingEnd = param.nameEnd;
        } else if (!sameSpelling(param.name, param.nameEnd, spelling, spellingEnd)) {
            return true;
        }
        s->entries[s->count++] = {start, param.section, param.extended};
        return s->count < kMaxSections;
    });
    s->found = spelling != nullptr;
    if (!s->found) return;

    for (uint32_t i = 1; i < s->count; ++i) {
        const Selection::Entry entry = s->entries[i];
        uint32_t j = i;
        for (; j > 0 && s->entries[j - 1].section > entry.section; --j) s->entries[j] = s->entries[j - 1];
        s->entries[j] = entry;
    }

    Cursor c = cursorAt(s->entries[0].start, s->fieldEnd);
    Param first;
    readParameter(c, &first);
    uint32_t count = s->count;
    if (!s->entries[0].extended && count > 1 && s->entries[1].section == 0) count = 1;
    uint32_t kept = 0;
    bool encoded = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (s->entries[i].section != kept && !s->entries[i].extended) continue;
        encoded = encoded || s->entries[i].extended;
        s->entries[kept++] = s->entries[i];
    }
    s->count = kept;

    // The charset decodes the encoded sections only; without one it names nothing.
    if (!encoded) return;
    Output charset{reinterpret_cast<uint8_t *>(s->charset), kParamCharsetSize - 1};
    emitSpan(first.charset, charset);
    s->charset[charset.length < kParamCharsetSize ? charset.length : 0] = '\0';
}

// What a lookup hands back: found, the charset, and the bytes write()
// gives to the output.
template <typename Write>
ParamValue answer(const Selection &s, uint8_t *out, size_t room, Write &&write) {
    ParamValue result{};
    result.found = s.found;
    std::memcpy(result.charset, s.charset, sizeof result.charset);
    if (!s.found) return result;
    Output output{out, room};
    write(output);
    result.length = output.length;
    return result;
}

bool equalsIgnoringCase(const char *a, std::string_view b) {
    for (char c : b) {
        if (*a == '\0' || lowerAscii(static_cast<uint8_t>(*a)) != static_cast<uint8_t>(c)) return false;
        ++a;
    }
    return *a == '\0';
}

// Charsets whose bytes the host takes as they are: Python decodes these as
// ASCII or UTF-8. It does so with a charset it does not know as well; the
// reader cannot tell which it knows, and hands such a name over in an
// encoded word like any other.
bool isByteCharset(const char *charset) {
    constexpr std::string_view kNames[] = {"utf-8", "utf8", "utf_8", "us-ascii", "us_ascii", "ascii"};
    if (charset[0] == '\0') return true;
    for (std::string_view name : kNames) {
        if (equalsIgnoringCase(charset, name)) return true;
    }
    return false;
}

// collapse_rfc2231_value() and the strip after it, as get_filename()
// (leading) and get_boundary() apply them. Python strips the decoded text;
// the reader strips the bytes: in a charset it leaves encoded, ASCII white
// space only.
template <typename Produce, typename Emit>
void emitCollapsedValue(Produce &&value, const char *charset, bool leading, Emit &&emit) {
    const Unquote unquote = probeUnquote(value);
    auto unquoted = [&](auto &&e) { emitUnquoted(unquote, value, e); };
    const Keep keep = probeStrip(unquoted, leading, isByteCharset(charset));
    emitKept(keep, unquoted, emit);
}

template <typename Emit>
void emitCollapsed(const Selection &s, bool leading, Emit &&emit) {
    // The steps read the value several times: a value that fits is read
    // from the field once, into a buffer they then read.
    uint8_t local[256];
    Output first{local, sizeof local};
    emitValue(s, first);
    if (first.length <= sizeof local) {
        const uint8_t *begin = local, *end = local + first.length;
        bool plain = first.length < 2 || !((*begin == '"' && end[-1] == '"') || (*begin == '<' && end[-1] == '>'));
        for (const uint8_t *p = begin; p < end && plain; ++p) plain = *p < 0x80;
        if (plain) {
            // Nothing to unquote, no white space beyond ASCII: the strip alone.
            while (leading && begin < end && (kClasses[*begin] & kWhite)) ++begin;
            while (end > begin && (kClasses[end[-1]] & kWhite)) --end;
            for (const uint8_t *p = begin; p < end; ++p) emit(*p);
            return;
        }
        auto value = [&local, &first](auto &&e) {
            for (size_t i = 0; i < first.length; ++i) e(local[i]);
        };
        emitCollapsedValue(value, s.charset, leading, emit);
        return;
    }
    auto value = [&s](auto &&e) { emitValue(s, e); };
    emitCollapsedValue(value, s.charset, leading, emit);
}

void selectFileName(FieldValue disposition, FieldValue type, Selection *s) {
    if (disposition.present) select(disposition, "filename", s);
    if (!s->found) {
        s->reset();
        select(type, "name", s);
    }
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <typename Produce, typename Emit>
void emitEncodedWord(const char *charset, Produce &&produce, Emit &&emit) {
    auto literal = [&emit](std::string_view bytes) {
        for (char c : bytes) emit(static_cast<uint8_t>(c));
    };
    literal("=?");
    literal(charset);
    literal("?B?");
    uint32_t group = 0;
    int count = 0;
    produce([&](uint8_t b) {
        group = group << 8 | b;
        if (++count < 3) return;
        for (int shift = 18; shift >= 0; shift -= 6) emit(static_cast<uint8_t>(kBase64Alphabet[group >> shift & 63]));
        group = 0;
        count = 0;
    });
    if (count > 0) {
        group <<= 8 * (3 - count);
        for (int k = 0; k < 4; ++k) {
            emit(static_cast<uint8_t>(k <= count ? kBase64Alphabet[group >> (18 - 6 * k) & 63] : '='));
        }
    }
    literal("?=");
}

// The disposition or type text compared as get_content_type() and
// get_content_disposition() read it: lower-cased, white space around it
// stripped.
template <typename Visit>
void visitRegionText(const FieldValue &field, Visit &&visit) {
    const Region region = leadingRegion(field);
    // The usual text, ASCII without comments, quotes or line ends, is its
    // own bytes: only ASCII white space is stripped.
    const uint8_t *p = region.begin;
    while (p < region.end && *p < 0x80 && *p != '(' && !(kClasses[*p] & kStopsQuoted)) ++p;
    if (p == region.end) {
        const Span text = trimmed(region.begin, region.end);
        visit([&text](auto &&e) {
            for (const uint8_t *q = text.begin; q < text.end; ++q) e(lowerAscii(*q));
        });
        return;
    }
    auto words = [&region](auto &&e) { emitWithoutComments(region, e); };
    const Keep keep = probeStrip(words, true, true);
    visit([&](auto &&e) { emitKept(keep, words, [&e](uint8_t b) { e(lowerAscii(b)); }); });
}

// The region text when it is at most room bytes long (its length either way).
size_t regionText(const FieldValue &field, char *out, size_t room) {
    Output output{reinterpret_cast<uint8_t *>(out), room};
    visitRegionText(field, [&](auto &&produce) { produce(output); });
    return output.length;
}

void writeText(Output &output, std::string_view text) {
    for (char c : text) output(static_cast<uint8_t>(c));
}

}  // namespace

size_t mediaType(FieldValue contentType, std::string_view fallback, char *out, size_t room) {
    Output output{reinterpret_cast<uint8_t *>(out), room};
    if (!contentType.present) {
        writeText(output, fallback);
        return output.length;
    }
    visitRegionText(contentType, [&](auto &&produce) {
        size_t slashes = 0;
        produce([&](uint8_t b) { slashes += b == '/' ? 1 : 0; });
        // RFC 2045: a type that is not type/subtype is read as text/plain.
        if (slashes == 1) {
            produce(output);
        } else {
            writeText(output, "text/plain");
        }
    });
    return output.length;
}

Disposition dispositionType(FieldValue contentDisposition) {
    if (!contentDisposition.present) return Disposition::None;
    char text[16];
    const size_t length = regionText(contentDisposition, text, sizeof text);
    const std::string_view word(text, length < sizeof text ? length : 0);
    if (word == "attachment") return Disposition::Attachment;
    if (word == "inline") return Disposition::Inline;
    return Disposition::Other;
}

TransferCoding transferCoding(FieldValue contentTransferEncoding) {
    struct Name {
        std::string_view text;
        TransferCoding coding;
    };
    constexpr Name kNames[] = {
        {"base64", TransferCoding::Base64},       {"quoted-printable", TransferCoding::QuotedPrintable},
        {"x-uuencode", TransferCoding::Uuencode}, {"uuencode", TransferCoding::Uuencode},
        {"uue", TransferCoding::Uuencode},        {"x-uue", TransferCoding::Uuencode},
    };
    if (!contentTransferEncoding.bytes) return TransferCoding::Identity;
    const uint8_t *p = contentTransferEncoding.bytes;
    const uint8_t *const end = p + contentTransferEncoding.length;
    while (p < end && isBlank(*p)) ++p;
    for (const Name &name : kNames) {
        const uint8_t *q = p;
        size_t i = 0;
        for (; q < end; ++q) {
            if (isLineByte(*q)) continue;
            if (i == name.text.size() || lowerAscii(*q) != static_cast<uint8_t>(name.text[i])) break;
            ++i;
        }
        if (q == end && i == name.text.size()) return name.coding;
    }
    return TransferCoding::Identity;
}

ParamValue findParam(FieldValue field, std::string_view name, uint8_t *out, size_t room) {
    Selection s;
    select(field, name, &s);
    return answer(s, out, room, [&s](Output &output) { emitValue(s, output); });
}

ParamValue boundaryParam(FieldValue contentType, uint8_t *out, size_t room) {
    Selection s;
    select(contentType, "boundary", &s);
    return answer(s, out, room, [&s](Output &output) { emitCollapsed(s, false, output); });
}

ParamValue charsetParam(FieldValue contentType, char *out, size_t room) {
    Selection s;
    select(contentType, "charset", &s);
    emitValue(s, [&s](uint8_t b) { s.found = s.found && b < 0x80; });
    return answer(s, reinterpret_cast<uint8_t *>(out), room,
                  [&s](Output &output) { emitValue(s, [&output](uint8_t b) { output(lowerAscii(b)); }); });
}

ParamValue fileName(FieldValue contentDisposition, FieldValue contentType, uint8_t *out, size_t room) {
    Selection s;
    selectFileName(contentDisposition, contentType, &s);
    return answer(s, out, room, [&s](Output &output) { emitCollapsed(s, true, output); });
}

// B rather than Q: every byte value is safe in it, its length is fixed by
// the byte count (4 for 3), and a name in a non-Latin charset, the usual
// reason for a charset here, is 8-bit almost throughout, where Q triples it.
ItemName itemName(FieldValue contentDisposition, FieldValue contentType, uint8_t *out, size_t room) {
    Selection s;
    selectFileName(contentDisposition, contentType, &s);
    ItemName result{s.found, false, 0};
    if (!s.found) return result;
    Output output{out, room};
    if (isByteCharset(s.charset)) {
        emitCollapsed(s, true, output);
        result.length = output.length;
        return result;
    }
    size_t length = 0;
    emitCollapsed(s, true, [&length](uint8_t) { ++length; });
    if (length > 0) {
        result.encodedWord = true;
        auto name = [&s](auto &&e) { emitCollapsed(s, true, e); };
        emitEncodedWord(s.charset, name, output);
    }
    result.length = output.length;
    return result;
}

}  // namespace eml::mime
