// html_text.cpp - HTML to text: the tokenizer states, the element table,
// character references, the writer that collapses white space and stages
// runs for the sink, and the charset prescan. Every state either consumes
// the byte it looks at or hands it on to a state that will; every field the
// next byte depends on lives in HtmlTextState.
#include "render/html_text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "emlreader.h"

namespace eml {

namespace {

// The value is UTF-8, at most 6 bytes. A name that is written with a ';' keeps it as part of the
// name, because resolveNamed looks a name up with its semicolon still on. The name is not
// terminated: refName cuts it out of kNamedRefNames by offset and length.
struct NamedRef {
    uint16_t name;  // offset in kNamedRefNames
    uint8_t nameLength;
    uint8_t valueLength;
    uint8_t value[6];
};

#include "render/html_entities.inc"

// ---- Byte classes ------------------------------------------------------------

enum ByteClass : uint16_t {
    kWhite = 1,       // space, tab, LF, FF, CR
    kAlpha = 2,
    kDigit = 4,
    kHexDigit = 8,
    kPlain = 16,      // text in collapsing text: not < & NUL ESC or white space
    kPrePlain = 32,   // text in preformatted text: the same, but a space is text
    kUpper = 64,
    kNameStop = 128,  // ends a tag or attribute name: white space / > = NUL ESC
    // Wider than the complement of kPlain: a control byte such as 0x01 is plain, so it may begin a
    // run, yet it is a break, so it ends the run before it. That lets findHtmlTextStop test a
    // whole range with one comparison. readText starts that search one byte after the run's first
    // byte, so such a byte is still consumed.
    kTextBreak = 256, // ends a run of text: a control byte or white space other than a space, < &
    kSpaceEnd = 512,  // a space before it ends a run: the same, and a space
    kTagNameStop = 1024  // ends a tag name: white space / > NUL ESC
};

constexpr uint8_t kEsc = 0x1b;

// Wraps the array in a struct so that a constexpr function can return it by value.
struct ClassTable {
    uint16_t of[256];
};

constexpr ClassTable buildClasses() {
    ClassTable t{};
    for (int c = 0; c < 256; ++c) {
        uint16_t k = 0;
        const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        if (white) k |= kWhite;
        if (upper || lower) k |= kAlpha;
        if (upper) k |= kUpper;
        if (digit) k |= kDigit;
        if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) k |= kHexDigit;
        const bool special = c == '<' || c == '&' || c == 0 || c == kEsc;
        if (!special && !white) k |= kPlain;
        if (!special && (!white || c == ' ')) k |= kPrePlain;
        if (white || c == '/' || c == '>' || c == '=' || c == 0 || c == kEsc) k |= kNameStop;
        // The '=' is left out here, unlike in kNameStop: it is an ordinary byte of a tag name but
        // ends an attribute name. A tag written as a=b therefore has the three-byte name "a=b",
        // which no element has.
        if (white || c == '/' || c == '>' || c == 0 || c == kEsc) k |= kTagNameStop;
        if ((c <= 0x20 && c != ' ') || c == '<' || c == '&') k |= kTextBreak;
        if (c <= 0x20 || c == '<' || c == '&') k |= kSpaceEnd;
        t.of[c] = k;
    }
    return t;
}

constexpr ClassTable kClasses = buildClasses();

inline uint16_t classOf(uint8_t c) { return kClasses.of[c]; }
inline bool isWhite(uint8_t c) { return (classOf(c) & kWhite) != 0; }
inline bool isAlpha(uint8_t c) { return (classOf(c) & kAlpha) != 0; }
// Takes an int because resolveNamed passes -1 for "no next byte", which must answer false without
// indexing the table.
inline bool isAlnum(int c) { return c >= 0 && c < 256 && (classOf(static_cast<uint8_t>(c)) & (kAlpha | kDigit)) != 0; }
// Folds ASCII capitals only ('A' is 65, 65 + 32 is 'a'); bytes from 0x80 up pass unchanged,
// whatever the charset.
inline char lowered(uint8_t c) { return static_cast<char>((classOf(c) & kUpper) ? c + 32 : c); }

// ---- Elements ----------------------------------------------------------------

enum ElementFlag : uint16_t {
    kBlock = 1,          // start and end tags end a paragraph
    kBreak = 2,          // ends a line, even an empty one
    // Acts on start tags only; the end tag of a cell writes nothing.
    kCell = 4,           // a tab after the first cell of a line
    kPre = 8,            // preformatted content
    kSkipNewline = 16,   // a line end right after the start tag is dropped
    kRcdataFlag = 32,        // content is RCDATA (references, no tags)
    kRawtextFlag = 64,       // content is RAWTEXT (no references, no tags)
    kScriptFlag = 128,       // content is script data
    kPlaintextFlag = 256,// everything after the start tag is text
    // Read by updateDrop for RAWTEXT content only, so xmp, which lacks it, is shown while style
    // and iframe are not.
    kDropped = 512,      // its raw content is not shown
    kTemplate = 1024,    // content not shown, nested
    kHead = 2048,
    kInHead = 4096,      // may stand in <head> without ending it
    kImage = 8192        // the alt attribute is shown
};

struct Element {
    std::string_view name;
    uint16_t flags;
};

// Element 0 is every element the table does not name.
constexpr Element kElements[] = {
    {"", 0},
    {"address", kBlock},
    {"article", kBlock},
    {"aside", kBlock},
    {"base", kInHead},
    {"basefont", kInHead},
    {"bgsound", kInHead},
    {"blockquote", kBlock},
    {"body", kBlock},
    {"br", kBreak},
    {"caption", kBlock},
    {"center", kBlock},
    {"dd", kBlock},
    {"details", kBlock},
    {"dialog", kBlock},
    {"dir", kBlock},
    {"div", kBlock},
    {"dl", kBlock},
    {"dt", kBlock},
    {"fieldset", kBlock},
    {"figcaption", kBlock},
    {"figure", kBlock},
    {"footer", kBlock},
    {"form", kBlock},
    {"h1", kBlock},
    {"h2", kBlock},
    {"h3", kBlock},
    {"h4", kBlock},
    {"h5", kBlock},
    {"h6", kBlock},
    {"head", kHead | kInHead},
    {"header", kBlock},
    {"hgroup", kBlock},
    {"hr", kBlock},
    {"html", kInHead},
    {"iframe", kRawtextFlag | kDropped},
    {"img", kImage},
    {"legend", kBlock},
    {"li", kBlock},
    {"link", kInHead},
    {"listing", kBlock | kPre | kSkipNewline},
    {"main", kBlock},
    {"menu", kBlock},
    {"meta", kInHead},
    {"nav", kBlock},
    {"noembed", kRawtextFlag | kDropped},
    {"noframes", kRawtextFlag | kDropped | kInHead},
    {"noscript", kInHead},
    {"ol", kBlock},
    {"p", kBlock},
    {"plaintext", kBlock | kPre | kPlaintextFlag},
    {"pre", kBlock | kPre | kSkipNewline},
    {"script", kScriptFlag | kInHead},
    {"search", kBlock},
    {"section", kBlock},
    {"style", kRawtextFlag | kDropped | kInHead},
    {"summary", kBlock},
    {"table", kBlock},
    {"tbody", kBlock},
    {"td", kCell},
    {"template", kTemplate | kInHead},
    {"textarea", kBlock | kRcdataFlag | kPre | kSkipNewline},
    {"tfoot", kBlock},
    {"th", kCell},
    {"thead", kBlock},
    {"title", kBlock | kRcdataFlag | kInHead},
    {"tr", kBlock},
    {"ul", kBlock},
    {"xmp", kBlock | kRawtextFlag | kPre},
};
constexpr size_t kElementCount = sizeof kElements / sizeof kElements[0];
// It also makes lookups end: element 0 is not entered in the index, so at most 254 names share its
// 256 slots, and a probe for an unknown name always meets an empty one.
static_assert(kElementCount < 256, "element numbers are bytes");

// An FNV-1a hash; the multiplication wraps modulo 2^32, which is defined for unsigned values. It
// is case-sensitive, so a tag name must be lowered before it is looked up, while reference names
// are hashed as written.
constexpr uint32_t hashName(std::string_view name) {
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
}

// Open addressing over 256 slots, built at compile time.
struct ElementIndex {
    uint8_t slot[256];
};

// Starts at element 1 because 0 in a slot means empty. A name whose slot is taken goes to the next
// free one, wrapping from 255 to 0; findElement must probe in the same order. As the index is
// computed from kElements, rows may be added there without touching anything else.
constexpr ElementIndex buildElementIndex() {
    ElementIndex index{};
    for (size_t i = 1; i < kElementCount; ++i) {
        uint32_t h = hashName(kElements[i].name) & 255u;
        while (index.slot[h] != 0) h = (h + 1) & 255u;
        index.slot[h] = static_cast<uint8_t>(i);
    }
    return index;
}

constexpr ElementIndex kElementIndex = buildElementIndex();

inline bool sameName(std::string_view a, const char *b, size_t length) {
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Expects a lower-case name, which readTagName supplies. Returns 0, the element without flags, for
// an unknown name: the empty slot that ends the probe and the answer "not in the table" are the
// same value.
uint8_t findElement(const char *name, size_t length) {
    for (uint32_t h = hashName(std::string_view(name, length)) & 255u;; h = (h + 1) & 255u) {
        const uint8_t i = kElementIndex.slot[h];
        if (i == 0 || sameName(kElements[i].name, name, length)) return i;
    }
}

// A linear search meant for compile time; 0 says the name is missing, which the assertion below
// turns into a build error if the img row is ever removed or renamed.
constexpr uint8_t elementNumber(std::string_view name) {
    for (size_t i = 1; i < kElementCount; ++i)
        if (kElements[i].name == name) return static_cast<uint8_t>(i);
    return 0;
}

constexpr uint8_t kImg = elementNumber("img");
static_assert(kImg != 0);

inline uint16_t flagsOf(uint8_t element) { return kElements[element].flags; }

// ---- States ------------------------------------------------------------------

enum State : uint8_t {
    // The data states; also the content model of HtmlTextState::content.
    kData,
    // The order of these states is relied on: writesText takes everything up to kRawtext as shown
    // text, so kData, kRcdata and kRawtext must stay first and kScriptData must come after them.
    kRcdata,
    kRawtext,
    kScriptData,
    kPlaintext,
    kTagOpen,
    kEndTagOpen,
    kTagName,
    kRawLessThan,
    kRawEndTagOpen,
    kRawEndTagName,
    // From here to kDoubleEscapeEnd: script data that contains "<!--". Inside it a nested script
    // start tag moves to the double-escaped states, where the next script end tag closes only the
    // nested one.
    kEscapeStart,
    kEscapeStartDash,
    kEscaped,
    kEscapedDash,
    kEscapedDashDash,
    kEscapedLessThan,
    kEscapedEndTagOpen,
    kEscapedEndTagName,
    kDoubleEscapeStart,
    kDoubleEscaped,
    kDoubleEscapedDash,
    kDoubleEscapedDashDash,
    kDoubleEscapedLessThan,
    kDoubleEscapeEnd,
    kBeforeAttrName,
    kAttrName,
    kAfterAttrName,
    kBeforeAttrValue,
    // The three value states must stay adjacent and in this order, since isAttrValue tests them as
    // a range.
    kAttrValueDouble,
    kAttrValueSingle,
    kAttrValueUnquoted,
    kAfterAttrValue,
    kSelfClosingTag,
    kMarkupOpen,
    kMarkupDash,
    kCommentStart,
    kCommentStartDash,
    kComment,
    kCommentEndDash,
    kCommentEnd,
    kCommentEndBang,
    kBogusComment,
    // The reference states go back to returnState, which is either a text state or an attribute
    // value state; the same character is treated differently in the two.
    kRefStart,
    kRefNamed,
    kRefNumeric,
    kRefHexStart,
    kRefHex,
    kRefDecimal,
    kEscapeSequence,  // ISO-2022-JP: after ESC
    kShifted          // ISO-2022-JP: bytes of a two-byte set
};

inline bool isAttrValue(uint8_t state) { return state >= kAttrValueDouble && state <= kAttrValueUnquoted; }

// The alt attribute of an img tag.
enum AltStep : uint8_t { kAltNone, kAltNamed, kAltValue, kAltDone };

// Says which sink function the staged bytes are for: text takes bytes in the part's charset, utf8
// takes characters that came from references.
enum Kind : uint8_t { kKindText, kKindUtf8 };

// Where the C1 range of a numeric reference points (0: stays as it is).
constexpr uint16_t kC1[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                              0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

using Sink = const TextSink *;
using Byte = const uint8_t *;

// ---- The writer ----------------------------------------------------------------
// Text is staged in the state and handed to the sink when the kind changes,
// before a paragraph end or tab, when the stage is full and at the end of
// every call. ASCII the converter adds (a space, a bracket) takes the kind
// of the byte before it, so the runs never depend on where input was cut.

void flushStaged(HtmlTextState *s, Sink sink) {
    if (s->stagedLength == 0) return;
    if (s->kind == kKindUtf8)
        sink->utf8(sink->opaque, s->staged, s->stagedLength);
    else
        sink->text(sink->opaque, s->staged, s->stagedLength);
    s->stagedLength = 0;
}

// Adds bytes to the stage in output order. The old bytes are flushed before the kind changes,
// because flushStaged chooses the sink function by s->kind.
void stage(HtmlTextState *s, Sink sink, uint8_t kind, Byte bytes, size_t count) {
    if (kind != s->kind) {
        flushStaged(s, sink);
        s->kind = kind;
    }
    // A long run skips the copy and goes straight to the sink, after the staged bytes so that the
    // order holds. Anything shorter than half the stage fits after at most one flush, so the
    // memcpy below cannot run past the buffer.
    if (count >= kHtmlStageSize / 2) {
        flushStaged(s, sink);
        if (kind == kKindUtf8)
            sink->utf8(sink->opaque, bytes, count);
        else
            sink->text(sink->opaque, bytes, count);
        return;
    }
    if (s->stagedLength + count > kHtmlStageSize) flushStaged(s, sink);
    std::memcpy(s->staged + s->stagedLength, bytes, count);
    s->stagedLength = static_cast<uint16_t>(s->stagedLength + count);
}

void stageAscii(HtmlTextState *s, Sink sink, uint8_t c) { stage(s, sink, s->kind, &c, 1); }

// Before any text: the pending space, and the bracket of an alt text.
void openContent(HtmlTextState *s, Sink sink) {
    // The space goes out before the bracket, so an image with alt "b" after "a " gives "a [b]". It
    // is held until text follows, which is why white space at the end of a line never appears.
    if (s->pendingSpace) {
        stageAscii(s, sink, ' ');
        s->pendingSpace = 0;
        s->lastLt = 0;
    }
    // The bracket waits for the first character of the alt text. An empty alt therefore leaves
    // altOpen at 0, closeAlt writes no closing bracket, and the image leaves no trace.
    if (s->alt == kAltValue && !s->altOpen) {
        stageAscii(s, sink, '[');
        s->altOpen = 1;
        s->lastLt = 0;
    }
    s->lineHasContent = 1;
    s->atEdge = 0;
}

// Bytes of the input, in the part's charset. A letter or '/' right after a
// '<' of the input gets a space between them: the text never shows a tag.
void writeLiteral(HtmlTextState *s, Sink sink, Byte bytes, size_t count) {
    // The check comes before openContent, so hidden text neither spends a pending space nor marks
    // the line as having content.
    if (s->dropText || count == 0) return;
    openContent(s, sink);
    // In xmp content "<b>" arrives as a literal "<" and then "b>"; lastLt is still set from the
    // first call, so the output is "< b>". The flag lives in the state, so the result is the same
    // when the input is cut between the two bytes.
    if (s->lastLt && (isAlpha(bytes[0]) || bytes[0] == '/')) stageAscii(s, sink, ' ');
    stage(s, sink, kKindText, bytes, count);
    s->lastLt = bytes[count - 1] == '<';
}

void writeLiteral(HtmlTextState *s, Sink sink, std::string_view text) {
    writeLiteral(s, sink, reinterpret_cast<Byte>(text.data()), text.size());
}

// "</" of the input that is text: the '/' is a byte after a '<'.
void writeLessThanSlash(HtmlTextState *s, Sink sink) {
    writeLiteral(s, sink, "<");
    writeLiteral(s, sink, "/");
}

void writeAscii(HtmlTextState *s, Sink sink, uint8_t c) {
    if (s->dropText) return;
    openContent(s, sink);
    stageAscii(s, sink, c);
    s->lastLt = 0;
}

void writeUtf8(HtmlTextState *s, Sink sink, Byte bytes, size_t count) {
    if (s->dropText) return;
    openContent(s, sink);
    stage(s, sink, kKindUtf8, bytes, count);
    s->lastLt = 0;
}

// Only sets a flag, so any number of white space bytes becomes one space. At the start of a line
// or right after a tab nothing is recorded, which removes leading space.
void writeSpace(HtmlTextState *s) {
    if (!s->atEdge && !s->dropText) s->pendingSpace = 1;
}

void resetLine(HtmlTextState *s) {
    s->lineHasContent = 0;
    s->atEdge = 1;
    s->pendingSpace = 0;
    s->lastLt = 0;
}

// A paragraph end where one is due: always after a line with text in it,
// and for a line break or a preformatted line end also after an empty one.
void endParagraph(HtmlTextState *s, Sink sink, bool always) {
    // While text is dropped nothing is reset either, so a line begun before the hidden content
    // goes on after it.
    if (s->dropText) return;
    // With always false, nested blocks do not pile up: for two nested div elements around "a", the
    // start tags find no content, the inner end tag ends the paragraph and the outer one finds an
    // empty line. Two br tags pass always as true and give two paragraph ends.
    if (s->lineHasContent || always) {
        flushStaged(s, sink);
        sink->paragraph(sink->opaque);
        s->kind = kKindText;
    }
    resetLine(s);
}

// Flushes first, since the tab is a separate sink call and must come after the staged text. The
// tab counts as content, so a line holding nothing else still gets its paragraph end, and atEdge
// drops white space right after it.
void writeTab(HtmlTextState *s, Sink sink) {
    if (s->dropText) return;
    flushStaged(s, sink);
    sink->tab(sink->opaque);
    s->kind = kKindText;
    s->lineHasContent = 1;
    s->atEdge = 1;
    s->pendingSpace = 0;
    s->lastLt = 0;
}

// The bracket is staged without openContent, so a space pending at the end of the alt is not
// written inside it but stays pending: alt "a " followed by "b" gives "[a] b".
void closeAlt(HtmlTextState *s, Sink sink) {
    if (s->altOpen) {
        stageAscii(s, sink, ']');
        s->altOpen = 0;
        s->lastLt = 0;
    }
    // Set even when nothing was shown, so a second alt attribute in the same tag is ignored.
    s->alt = kAltDone;
}

// A character a reference gave.
void writeCodePoint(HtmlTextState *s, Sink sink, uint32_t cp) {
    // White space from a reference in an alt text collapses even inside preformatted content,
    // because line ends and tabs must not break up the bracketed text.
    const bool pre = s->preDepth > 0 && !isAttrValue(s->returnState);
    // The flag covers one character only: whichever comes first clears it, and it is swallowed
    // only if it is a line feed in preformatted text.
    if (s->skipNewline) {
        s->skipNewline = 0;
        if (cp == '\n' && pre) return;
    }
    // A no-break space is treated as a plain space, so a row of them collapses to one outside
    // preformatted text.
    if (cp == 0xA0) cp = ' ';
    if (cp < 0x80 && isWhite(static_cast<uint8_t>(cp))) {
        if (!pre)
            writeSpace(s);
        else if (cp == '\n' || cp == '\r')
            endParagraph(s, sink, true);
        else if (cp == '\t')
            writeTab(s, sink);
        else
            writeAscii(s, sink, ' ');
        return;
    }
    if (cp < 0x80) {
        writeAscii(s, sink, static_cast<uint8_t>(cp));
        return;
    }
    // UTF-8 by hand, for example U+20AC: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. The
    // value must be at most 0x10FFFF and no surrogate; finishNumeric makes sure of that for
    // numeric references, and named ones pass a single byte or 0xA0.
    uint8_t utf8[4];
    size_t n;
    if (cp < 0x800) {
        utf8[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        utf8[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        utf8[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        utf8[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        utf8[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        utf8[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        utf8[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        utf8[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        utf8[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 4;
    }
    writeUtf8(s, sink, utf8, n);
}

// ---- Document structure ------------------------------------------------------

void updateDrop(HtmlTextState *s) {
    bool drop = s->templateDepth > 0;
    switch (s->content) {
    case kData: drop = drop || s->inHead; break;
    case kScriptData: drop = true; break;
    case kRawtext: drop = drop || (flagsOf(s->rawElement) & kDropped) != 0; break;
    default: break;
    }
    s->dropText = drop ? 1 : 0;
}

// Clears what the last tag left behind, including a newline still to be skipped after pre. The
// caller sets the state, and readRawEndTagName must set the element after this call because it is
// cleared here.
void startTag(HtmlTextState *s, bool end) {
    s->endTag = end ? 1 : 0;
    s->nameLength = 0;
    s->element = 0;
    s->alt = kAltNone;
    s->skipNewline = 0;
}

// The length stops at size + 1, which means "too long": the bytes past size are lost, and the
// length then matches no stored name. It also keeps the small counter from wrapping on a very long
// name.
void appendName(char *buffer, uint8_t &length, size_t size, char c) {
    if (length < size) buffer[length] = c;
    if (length <= size) ++length;
}

// The name is known: which element, and for a start tag whether <head>
// begins or ends (here, so that an img alt right after the head is shown).
void finishTagName(HtmlTextState *s) {
    // An overlong name becomes element 0 instead of being looked up by its first bytes.
    s->element = s->nameLength <= sizeof s->name ? findElement(s->name, s->nameLength) : 0;
    if (s->endTag) return;
    const uint16_t f = flagsOf(s->element);
    // Any start tag that may not stand in a head ends it, including one of an unknown element, so
    // a page without a head end tag still shows its text from the first p on.
    if (!(f & kInHead)) {
        s->inHead = 0;
        s->bodyStarted = 1;
    } else if ((f & kHead) && !s->bodyStarted) {
        s->inHead = 1;  // a <head> after the body has begun is ignored
    }
    // Done here and not only in emitTag, because an alt value is read before the tag is complete
    // and needs dropText to be right by then.
    updateDrop(s);
}

// Applies a finished tag. Paragraph ends come first, under the dropText of the text before the
// tag; only then do the depths and the content model change. At a title end tag inside the head,
// the title's paragraph is thus ended while it is still shown, and updateDrop hides the head's
// text again afterwards.
void emitTag(HtmlTextState *s, Sink sink) {
    if (s->alt == kAltValue) closeAlt(s, sink);
    const uint16_t f = flagsOf(s->element);
    if (!s->endTag) {
        if (f & kBlock) endParagraph(s, sink, false);
        if (f & kBreak) endParagraph(s, sink, true);
        if ((f & kCell) && !s->dropText) {
            // The first cell of a line adds nothing and later ones add a tab, so cells "a" and "b"
            // give a, tab, b. White space between the cells is lost, as the tab and the lines
            // below clear the pending space.
            if (s->lineHasContent) writeTab(s, sink);
            s->atEdge = 1;
            s->pendingSpace = 0;
        }
        // Depths stop at 0xffff instead of wrapping to 0, which would suddenly show hidden
        // content; the end tag branch stops at 0, so a stray end tag does no harm to the count.
        if (f & kTemplate && s->templateDepth < 0xffff) ++s->templateDepth;
        if (f & kPre) {
            if (s->preDepth < 0xffff) ++s->preDepth;
            if (f & kSkipNewline) s->skipNewline = 1;
        }
        // From here the tokenizer reads the content by the element's own rules. rawElement
        // remembers whose end tag ends it, since s->element is overwritten by the next tag.
        if (f & (kRcdataFlag | kRawtextFlag | kScriptFlag | kPlaintextFlag)) {
            s->rawElement = s->element;
            s->content = (f & kRcdataFlag)    ? kRcdata
                         : (f & kRawtextFlag) ? kRawtext
                         : (f & kScriptFlag)  ? kScriptData
                                              : kPlaintext;
        }
    } else {
        if (f & kBlock) endParagraph(s, sink, false);
        if (f & kBreak) endParagraph(s, sink, true);
        if (f & kHead) s->inHead = 0;
        if (f & kTemplate && s->templateDepth > 0) --s->templateDepth;
        if (f & kPre && s->preDepth > 0) --s->preDepth;
        if (s->content != kData && s->element == s->rawElement) s->content = kData;
    }
    updateDrop(s);
    // The content model doubles as the state to go on in, so a script start tag leads straight to
    // script data and other tags to data.
    s->state = s->content;
}

// ---- Character references ------------------------------------------------------

// Bytes a reference consumed without being one: text where its context is.
void writeRefText(HtmlTextState *s, Sink sink, Byte bytes, size_t count) { writeLiteral(s, sink, bytes, count); }

constexpr std::string_view refName(const NamedRef &r) { return {kNamedRefNames + r.name, r.nameLength}; }

// The named references by the hash of their names: open addressing over
// twice as many slots as names, built at compile time; a slot holds the
// reference's number plus one.
constexpr size_t kRefSlots = 8192;
// With at least half the slots empty, probes stay short and a failed lookup always reaches an
// empty slot, the only thing that ends the loop in findNamedRef for an unknown name.
static_assert(kRefSlots >= 2 * kNamedRefCount);

struct RefIndex {
    uint16_t slot[kRefSlots];
};

constexpr RefIndex buildRefIndex() {
    RefIndex index{};
    for (size_t i = 0; i < kNamedRefCount; ++i) {
        uint32_t h = hashName(refName(kNamedRefs[i])) & (kRefSlots - 1);
        while (index.slot[h] != 0) h = (h + 1) & (kRefSlots - 1);
        // Number plus one, so that reference 0 differs from an empty slot; findNamedRef subtracts
        // it again.
        index.slot[h] = static_cast<uint16_t>(i + 1);
    }
    return index;
}

constexpr RefIndex kRefIndex = buildRefIndex();

// Compares names as written, since case matters in references: Eacute and eacute are different
// characters. Returns null if the name is not in the table.
const NamedRef *findNamedRef(const char *name, size_t length) {
    for (uint32_t h = hashName(std::string_view(name, length)) & (kRefSlots - 1);; h = (h + 1) & (kRefSlots - 1)) {
        const uint16_t i = kRefIndex.slot[h];
        if (i == 0) return nullptr;
        if (sameName(refName(kNamedRefs[i - 1]), name, length)) return &kNamedRefs[i - 1];
    }
}

// One-byte values and the no-break space (C2 A0) go through writeCodePoint so that the white space
// rules apply to them; the rest is finished UTF-8 and is written as it stands.
void writeNamedValue(HtmlTextState *s, Sink sink, const NamedRef &r) {
    if (r.valueLength == 1)
        writeCodePoint(s, sink, r.value[0]);
    else if (r.valueLength == 2 && r.value[0] == 0xC2 && r.value[1] == 0xA0)
        writeCodePoint(s, sink, 0xA0);
    else
        writeUtf8(s, sink, r.value, r.valueLength);
}

// The name read after '&' (letters and digits, perhaps a final ';'); next
// is the input byte after it, -1 when there is none or it was consumed.
void resolveNamed(HtmlTextState *s, Sink sink, int next) {
    const size_t length = s->refLength;
    const auto *name = reinterpret_cast<Byte>(s->ref);
    const bool semicolon = length > 0 && s->ref[length - 1] == ';';
    if (semicolon) {
        // The exact name with its semicolon is tried first; only if it is unknown does the search
        // for a shorter legacy name begin.
        if (const NamedRef *r = findNamedRef(s->ref, length)) {
            writeNamedValue(s, sink, *r);
            return;
        }
    }
    // The longest legacy name (one written without ';') that starts it.
    const size_t alnum = semicolon ? length - 1 : length;
    // Tries ever shorter beginnings, so the longest match wins: "notit;" fails as a whole, then
    // "notit" and "noti" fail, "not" is found, and the output is its character followed by "it;".
    for (size_t n = alnum < kNamedRefLegacyMax ? alnum : kNamedRefLegacyMax; n >= 2; --n) {
        const NamedRef *r = findNamedRef(s->ref, n);
        if (!r) continue;
        // In an attribute value a legacy name followed by '=' or a letter or
        // digit is left as it is written.
        const int after = n < length ? static_cast<uint8_t>(s->ref[n]) : next;
        // Keeps query strings in attributes intact: in "?a&copy=1" the name copy is followed by
        // '=' and stays text. The break gives up altogether, so no shorter name is tried, and the
        // '&' and the whole name are written below.
        if (isAttrValue(s->returnState) && (after == '=' || isAlnum(after))) break;
        writeNamedValue(s, sink, *r);
        writeRefText(s, sink, name + n, length - n);
        return;
    }
    writeRefText(s, sink, reinterpret_cast<Byte>("&"), 1);
    writeRefText(s, sink, name, length);
}

// Values no character can have become U+FFFD: zero, surrogates and anything above 0x10FFFF. The C1
// range is mapped through kC1, so 128 (0x80) gives 0x20AC, while 129 has a zero entry and stays
// 0x81.
void finishNumeric(HtmlTextState *s, Sink sink) {
    uint32_t cp = s->refValue;
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    else if (cp >= 0x80 && cp <= 0x9F && kC1[cp - 0x80] != 0)
        cp = kC1[cp - 0x80];
    writeCodePoint(s, sink, cp);
}

void addDigit(HtmlTextState *s, uint32_t base, uint8_t c) {
    const uint32_t d = c <= '9' ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    const uint32_t v = s->refValue * base + d;
    // Holds the value just above the limit once it is exceeded. The largest next step, 0x110000 *
    // 16 + 15, still fits in 32 bits, so no number of digits can wrap around into a valid
    // character.
    s->refValue = v > 0x10FFFF ? 0x110000 : v;
}

// ---- ISO-2022-JP escape sequences ----------------------------------------------

// States in which text is written, for the shifted bytes an escape
// sequence starts there.
bool writesText(const HtmlTextState *s, uint8_t state) {
    if (s->dropText) return false;
    if (state <= kRawtext || state == kPlaintext) return true;
    return isAttrValue(state) && s->alt == kAltValue;
}

// Shares returnState with the references. The two uses do not overlap: a reference state that
// meets an ESC resolves the reference and goes back to returnState before the ESC is looked at.
void enterEscape(HtmlTextState *s) {
    s->returnState = s->state;
    s->escLength = 0;
    s->state = kEscapeSequence;
}

enum EscapeMeaning { kEscapeMore, kEscapeAscii, kEscapeShift, kEscapeInvalid };

// Judges the bytes after the ESC, of which there is at least one. The longest form takes three,
// '$' then a bracket then a final byte, and every other input is decided sooner, so this bounds
// what readEscapeByte puts in s->esc.
EscapeMeaning readEscape(const uint8_t *e, size_t n) {
    if (e[0] == '(') {
        if (n < 2) return kEscapeMore;
        if (e[1] == 'B' || e[1] == 'J') return kEscapeAscii;
        return e[1] >= 0x40 && e[1] <= 0x7e ? kEscapeShift : kEscapeInvalid;
    }
    if (e[0] == '$') {
        if (n < 2) return kEscapeMore;
        if (e[1] == '@' || e[1] == 'A' || e[1] == 'B') return kEscapeShift;
        if (e[1] != '(' && e[1] != ')') return kEscapeInvalid;
        if (n < 3) return kEscapeMore;
        return e[2] >= 0x40 && e[2] <= 0x7e ? kEscapeShift : kEscapeInvalid;
    }
    return kEscapeInvalid;
}

// Escape sequences are passed on unchanged as text in the part's charset, so the bytes that follow
// keep their meaning for the receiver.
void stageEscape(HtmlTextState *s, Sink sink) {
    const uint8_t esc = kEsc;
    stage(s, sink, kKindText, &esc, 1);
    stage(s, sink, kKindText, s->esc, s->escLength);
}

Byte readEscapeByte(HtmlTextState *s, Byte p, Sink sink) {
    s->esc[s->escLength++] = *p;
    const EscapeMeaning meaning = readEscape(s->esc, s->escLength);
    if (meaning == kEscapeMore) return p + 1;
    if (meaning == kEscapeInvalid) {
        // Not an escape sequence: the ESC is dropped and the byte read again.
        s->state = s->shifted ? static_cast<uint8_t>(kShifted) : s->returnState;
        return p;
    }
    if (meaning == kEscapeShift) {
        // Whether the shifted text is written is decided once, at the change from ASCII. Later
        // switches between two-byte sets keep that decision, so the sequence back to ASCII is
        // written exactly when the one that left it was.
        if (!s->shifted) {
            s->shifted = 1;
            s->shiftWritten = writesText(s, s->returnState) ? 1 : 0;
            // The pending space and the alt bracket must go out before the escape sequence, while
            // the text is still in ASCII; after it they would be read as half of a two-byte
            // character.
            if (s->shiftWritten) openContent(s, sink);
        }
        if (s->shiftWritten) {
            stageEscape(s, sink);
            s->lastLt = 0;
        }
        s->state = kShifted;
    } else {
        if (s->shiftWritten) stageEscape(s, sink);
        s->shifted = 0;
        s->shiftWritten = 0;
        s->state = s->returnState;
    }
    return p + 1;
}

// Whether the tokenizer looks at escape sequences, and the first byte at
// or after p that is c (or ESC when it does).
inline Byte findByte(const HtmlTextState *s, Byte p, Byte end, uint8_t c) {
    // Without ISO-2022-JP an ESC has no special meaning, so the quick memchr is enough.
    if (!s->iso2022) {
        const void *hit = std::memchr(p, c, static_cast<size_t>(end - p));
        return hit ? static_cast<Byte>(hit) : end;
    }
    while (p < end && *p != c && *p != kEsc) ++p;
    return p;
}

// The first byte at or after p that is a or b (or ESC).
inline Byte findEither(const HtmlTextState *s, Byte p, Byte end, uint8_t a, uint8_t b) {
    // Without escape sequences the third comparison repeats the first, which avoids a second
    // version of the loop.
    const uint8_t esc = s->iso2022 ? kEsc : a;
    while (p < end && *p != a && *p != b && *p != esc) ++p;
    return p;
}

inline bool escapes(const HtmlTextState *s, uint8_t c) { return c == kEsc && s->iso2022; }

// Content that is never shown, up to the next c: there the state becomes
// next. An escape sequence on the way is followed.
Byte skipTo(HtmlTextState *s, Byte p, Byte end, uint8_t c, uint8_t next) {
    const Byte q = findByte(s, p, end, c);
    // The state is left alone when nothing is found, so the next block goes on searching for the
    // same byte.
    if (q == end) return end;
    if (*q == kEsc && s->iso2022) {
        enterEscape(s);
        return q + 1;
    }
    s->state = next;
    return q + 1;
}

// ---- Text states -----------------------------------------------------------------

Byte readTagName(HtmlTextState *s, Byte p, Byte end, Sink sink);
Byte readAttributes(HtmlTextState *s, Byte p, Byte end, Sink sink);

// Text that is shown: data, RCDATA, RAWTEXT and PLAINTEXT content.
Byte readText(HtmlTextState *s, Byte p, Byte end, Sink sink) {
    // These copies stay valid for the whole loop, because every branch that can lead to another
    // depth or content model returns.
    const bool pre = s->preDepth > 0;
    const uint16_t plain = pre ? kPrePlain : kPlain;
    const uint8_t content = s->content;
    while (p < end) {
        if (s->skipNewline) {
            s->skipNewline = 0;
            if (pre && *p == '\n') {
                ++p;
                continue;
            }
            // For a CR LF right after pre, the CR is swallowed here and crSeen makes the LF below
            // end no paragraph, so the pair counts as the one line end to be dropped.
            if (pre && *p == '\r') {
                s->crSeen = 1;
                ++p;
                continue;
            }
        }
        const uint8_t c = *p;
        if (classOf(c) & plain) {
            // The search starts after the first byte, so at least one byte is consumed even if it
            // would stop a run itself. In collapsing text single spaces between words stay inside
            // the run, so ordinary prose is passed on in one piece.
            const Byte q = findHtmlTextStop(p + 1, end, pre);
            writeLiteral(s, sink, p, static_cast<size_t>(q - p));
            s->crSeen = 0;
            p = q;
            continue;
        }
        if (c == '<') {
            s->crSeen = 0;
            s->skipNewline = 0;
            if (content == kPlaintext) {
                writeLiteral(s, sink, p, 1);
                ++p;
                continue;
            }
            // In RCDATA and RAWTEXT only the element's own end tag counts, so the '<' takes the
            // raw states instead of opening a tag.
            if (content != kData) {
                s->state = kRawLessThan;
                return p + 1;
            }
            // A start or end tag whose name begins in this block goes
            // straight to its name.
            const bool endTag = p + 2 < end && p[1] == '/';
            if (p + 1 < end && isAlpha(p[endTag ? 2 : 1])) {
                startTag(s, endTag);
                s->state = kTagName;
                return readTagName(s, p + (endTag ? 2 : 1), end, sink);
            }
            s->state = kTagOpen;
            return p + 1;
        }
        if (c == '&') {
            s->crSeen = 0;
            if (content == kData || content == kRcdata) {
                s->returnState = s->state;
                s->state = kRefStart;
                return p + 1;
            }
            writeLiteral(s, sink, p, 1);
            ++p;
            continue;
        }
        if (c == kEsc) {
            s->crSeen = 0;
            if (s->iso2022) {
                enterEscape(s);
                return p + 1;
            }
            writeLiteral(s, sink, p, 1);
            ++p;
            continue;
        }
        ++p;
        if (c == 0) {
            s->crSeen = 0;
        } else if (!pre) {
            writeSpace(s);
        } else if (c == '\n') {
            // A LF after a CR belongs to the line end already written, also when the two lie in
            // different blocks.
            if (!s->crSeen) endParagraph(s, sink, true);
            s->crSeen = 0;
        } else if (c == '\r') {
            endParagraph(s, sink, true);
            s->crSeen = 1;
        } else if (c == '\t') {
            writeTab(s, sink);
            s->crSeen = 0;
        } else {
            writeAscii(s, sink, ' ');  // a form feed
            s->crSeen = 0;
        }
    }
    return p;
}

// Content that is not shown: only a '<' (or an escape sequence) matters.
Byte skipText(HtmlTextState *s, Byte p, Byte end) {
    // Plaintext has no end tag, so when it is hidden the rest of the data is skipped; with
    // ISO-2022-JP the escape sequences are still followed.
    if (s->content == kPlaintext) return s->iso2022 ? skipTo(s, p, end, kEsc, kPlaintext) : end;
    s->skipNewline = 0;
    return skipTo(s, p, end, '<', s->content == kData ? kTagOpen : kRawLessThan);
}

// ---- Tags ------------------------------------------------------------------------

Byte readTagName(HtmlTextState *s, Byte p, Byte end, Sink sink) {
    while (p < end) {
        Byte q = p;
        while (q < end && !(classOf(*q) & kTagNameStop)) ++q;
        for (; p < q && s->nameLength < sizeof s->name; ++p) s->name[s->nameLength++] = lowered(*p);
        if (p < q) {
            // Set past the array's size so that finishTagName takes the element as unknown. More
            // bytes of the same name, perhaps in the next block, find no room and set it again.
            s->nameLength = static_cast<uint8_t>(sizeof s->name + 1);  // longer than any name of the table
            p = q;
        }
        if (p == end) break;
        const uint8_t c = *p;
        if (escapes(s, c)) {
            enterEscape(s);
            return p + 1;
        }
        if (c == 0 || c == kEsc) {
            // Not a name any element has.
            s->nameLength = static_cast<uint8_t>(sizeof s->name + 1);
            ++p;
            continue;
        }
        // Must come before the attributes are read: finishAttrName needs the element to recognise
        // an img, and the alt text needs an up-to-date dropText.
        finishTagName(s);
        if (c == '>') {
            emitTag(s, sink);
            return p + 1;
        }
        if (c == '/') {
            s->state = kSelfClosingTag;
            return p + 1;
        }
        s->state = kBeforeAttrName;
        return readAttributes(s, p + 1, end, sink);
    }
    return p;
}

void startAttribute(HtmlTextState *s) {
    // The last attribute was an alt that never got its '='; marking it done keeps the value of the
    // attribute now starting from being shown as alt text.
    if (s->alt == kAltNamed) s->alt = kAltDone;  // an alt without a value
    s->attrLength = 0;
}

void finishAttrName(HtmlTextState *s) {
    // Only the first alt of an img start tag gets through, as s->alt leaves kAltNone here. The
    // length is tested first, so the comparison reads only bytes that were stored.
    if (s->alt == kAltNone && !s->endTag && s->element == kImg && s->attrLength == 3 &&
        std::memcmp(s->attr, "alt", 3) == 0)
        s->alt = kAltNamed;
}

Byte readAttrName(HtmlTextState *s, Byte p, Byte end) {
    while (p < end) {
        const uint8_t c = *p;
        // NUL, and ESC outside ISO-2022-JP, are in kNameStop only to leave the quick loop of
        // readAttributes; here they are taken as bytes of the name.
        if (!(classOf(c) & kNameStop) || c == 0 || (c == kEsc && !s->iso2022)) {
            appendName(s->attr, s->attrLength, sizeof s->attr, lowered(c));
            ++p;
            continue;
        }
        if (c == kEsc) {
            enterEscape(s);
            return p + 1;
        }
        finishAttrName(s);
        if (c == '=') {
            s->state = kBeforeAttrValue;
            return p + 1;
        }
        s->state = kAfterAttrName;
        return p;
    }
    return p;
}

void startValue(HtmlTextState *s) {
    if (s->alt == kAltNamed) s->alt = kAltValue;
}

// Before an attribute name: the attributes of the common shape (a name,
// then ="value", ='value' or =value, then white space) are read here
// straight through, one after another; anything else goes on in the state
// it reached.
Byte readAttributes(HtmlTextState *s, Byte p, Byte end, Sink sink) {
    // The state is kBeforeAttrName on entry and stays so from one attribute to the next, so
    // running out of bytes at the top of the loop needs no change of state.
    for (;;) {
        while (p < end && isWhite(*p)) ++p;
        if (p == end) return p;
        uint8_t c = *p;
        if (c == '/' || c == '>') {
            s->state = kAfterAttrName;
            return p;
        }
        startAttribute(s);
        // An '=' where a name should begin is the name's first byte, not a separator; it is
        // consumed here, since readAttrName would take it as the end of an empty name.
        if (c == '=') {
            appendName(s->attr, s->attrLength, sizeof s->attr, '=');
            s->state = kAttrName;
            return p + 1;
        }
        while (p < end && !(classOf(*p) & kNameStop)) {
            appendName(s->attr, s->attrLength, sizeof s->attr, lowered(*p));
            ++p;
        }
        if (p == end) {
            s->state = kAttrName;
            return p;
        }
        c = *p;
        if (c != '=') {
            s->state = kAttrName;  // it decides what the byte means
            return p;
        }
        finishAttrName(s);
        ++p;
        // An alt value has to pass through kBeforeAttrValue, where startValue turns kAltNamed into
        // kAltValue; read in the quick way below it would be skipped unseen.
        if (p == end || s->alt == kAltNamed || isWhite(*p) || *p == '>') {
            s->state = kBeforeAttrValue;
            return p;
        }
        if (*p != '"' && *p != '\'') {
            if (s->iso2022) {
                s->state = kAttrValueUnquoted;
                return p;
            }
            while (p < end && !isWhite(*p) && *p != '>') ++p;
            if (p == end) {
                s->state = kAttrValueUnquoted;
                return p;
            }
            if (*p == '>') {
                emitTag(s, sink);
                return p + 1;
            }
            continue;
        }
        const uint8_t quote = *p;
        const Byte close = findByte(s, p + 1, end, quote);
        // Either the closing quote is not in this block or an ESC comes first. The value is then
        // read again from its first byte in the value state, which can stop at a block's end and
        // follow escape sequences.
        if (close == end || *close != quote) {
            s->state = quote == '"' ? kAttrValueDouble : kAttrValueSingle;
            return p + 1;
        }
        p = close + 1;
        if (p == end) {
            s->state = kAfterAttrValue;
            return p;
        }
        if (*p == '>') {
            emitTag(s, sink);
            return p + 1;
        }
        if (!isWhite(*p)) {
            s->state = kAfterAttrValue;
            return p;
        }
    }
}

void endValue(HtmlTextState *s, Sink sink) {
    if (s->alt == kAltValue) closeAlt(s, sink);
}

// An attribute value; shown only when it is the alt of an img.
Byte readAttrValue(HtmlTextState *s, Byte p, Byte end, Sink sink) {
    const uint8_t state = s->state;
    const bool unquoted = state == kAttrValueUnquoted;
    const uint8_t quote = state == kAttrValueDouble ? '"' : '\'';
    // A quoted value that is not shown needs no look at its contents: only the closing quote
    // matters, so a '>' inside it does not end the tag.
    if (s->alt != kAltValue && !unquoted) return skipTo(s, p, end, quote, kAfterAttrValue);
    const bool alt = s->alt == kAltValue;
    while (p < end) {
        const uint8_t c = *p;
        if (unquoted ? (isWhite(c) || c == '>') : c == quote) {
            endValue(s, sink);
            if (c == '>') {
                emitTag(s, sink);
            } else {
                s->state = unquoted ? kBeforeAttrName : kAfterAttrValue;
            }
            return p + 1;
        }
        if (escapes(s, c)) {
            enterEscape(s);
            return p + 1;
        }
        if (!alt) {
            ++p;
            continue;
        }
        if (c == '&') {
            s->returnState = state;
            s->state = kRefStart;
            return p + 1;
        }
        if (isWhite(c)) {
            writeSpace(s);
            ++p;
            continue;
        }
        // A NUL is dropped. A '<' is written by itself so that lastLt is set before the next byte:
        // the alt "<b" comes out as "[< b]".
        if (c == 0 || c == '<') {
            if (c == '<') writeLiteral(s, sink, p, 1);  // alone, for the '<' rule
            ++p;
            continue;
        }
        // In an unquoted value quotes are ordinary text and only '>' or white space ends it. The
        // byte at p is taken without a test, so the loop always moves on.
        const uint8_t stop = unquoted ? '>' : quote;
        Byte q = p + 1;
        while (q < end && (classOf(*q) & kPlain) && *q != stop) ++q;
        writeLiteral(s, sink, p, static_cast<size_t>(q - p));
        p = q;
    }
    return p;
}

// ---- End tags inside raw content ---------------------------------------------------

bool appropriateEndTag(const HtmlTextState *s) {
    // The letters in temp keep their original case and are folded only for this comparison, so
    // that flushTemp can give them back as they were written.
    const std::string_view name = kElements[s->rawElement].name;
    if (s->tempLength != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (lowered(static_cast<uint8_t>(s->temp[i])) != name[i]) return false;
    return true;
}

// What looked like an end tag was content after all. In a textarea "</b>" comes out as "< /b>":
// writeLessThanSlash separates the '<' from the '/', and the '>' is read as text afterwards.
void flushTemp(HtmlTextState *s, Sink sink) {
    writeLessThanSlash(s, sink);
    const size_t n = s->tempLength < sizeof s->temp ? s->tempLength : sizeof s->temp;
    writeLiteral(s, sink, reinterpret_cast<Byte>(s->temp), n);
}

// After "</" and a letter in RCDATA, RAWTEXT or script data: the element's
// own end tag ends the content; anything else is content (fallback).
Byte readRawEndTagName(HtmlTextState *s, Byte p, Sink sink, uint8_t fallback) {
    const uint8_t c = *p;
    // A name that fills temp falls through to the fallback at its next letter, so the array is not
    // overrun and the letters held so far are written out as content.
    if (isAlpha(c) && s->tempLength < sizeof s->temp) {
        s->temp[s->tempLength++] = static_cast<char>(c);
        return p + 1;
    }
    if ((isWhite(c) || c == '/' || c == '>') && appropriateEndTag(s)) {
        startTag(s, true);
        // After startTag, which clears the element; emitTag needs it to equal rawElement to return
        // to data.
        s->element = s->rawElement;
        if (c == '>')
            emitTag(s, sink);
        else
            s->state = c == '/' ? kSelfClosingTag : kBeforeAttrName;
        return p + 1;
    }
    flushTemp(s, sink);
    s->state = fallback;
    return p;
}

bool tempIsScript(const HtmlTextState *s) {
    if (s->tempLength != 6) return false;
    for (size_t i = 0; i < 6; ++i)
        if (lowered(static_cast<uint8_t>(s->temp[i])) != "script"[i]) return false;
    return true;
}

// Past the array the length stays at one more than its size, so a long word is not mistaken for
// "script" because of its first letters.
void appendTemp(HtmlTextState *s, uint8_t c) {
    if (s->tempLength < sizeof s->temp)
        s->temp[s->tempLength++] = static_cast<char>(c);
    else
        s->tempLength = static_cast<uint8_t>(sizeof s->temp + 1);
}

// ---- The state machine -------------------------------------------------------------

// One step: consumes at least one byte, or moves to a state that will.
Byte step(HtmlTextState *s, Byte p, Byte end, Sink sink) {
    const uint8_t c = *p;
    switch (s->state) {
    case kData:
    case kRcdata:
    case kRawtext:
    case kPlaintext:
        return s->dropText ? skipText(s, p, end) : readText(s, p, end, sink);
    case kScriptData:
        return skipText(s, p, end);

    case kTagOpen:
        if (isAlpha(c)) {
            startTag(s, false);
            s->state = kTagName;
            return p;
        }
        if (c == '!' || c == '/' || c == '?') {
            s->state = c == '!' ? kMarkupOpen : c == '/' ? kEndTagOpen : kBogusComment;
            return p + 1;
        }
        // A '<' that opens no tag is text, as in "a < b"; the byte after it is read again as
        // content.
        writeLiteral(s, sink, "<");
        s->state = s->content;
        return p;
    case kEndTagOpen:
        if (isAlpha(c)) {
            startTag(s, true);
            s->state = kTagName;
            return p;
        }
        // An end tag without a name, "</>", vanishes; a '/' followed by anything else that is not
        // a letter starts a comment that runs to the next '>'.
        s->state = c == '>' ? s->content : static_cast<uint8_t>(kBogusComment);
        return c == '>' ? p + 1 : p;
    case kTagName:
        return readTagName(s, p, end, sink);

    case kBeforeAttrName:
        return readAttributes(s, p, end, sink);
    case kAttrName:
        return readAttrName(s, p, end);
    case kAfterAttrName:
        if (isWhite(c)) return p + 1;
        if (c == '/' || c == '=') {
            s->state = c == '/' ? kSelfClosingTag : kBeforeAttrValue;
            return p + 1;
        }
        if (c == '>') {
            emitTag(s, sink);
            return p + 1;
        }
        startAttribute(s);
        s->state = kAttrName;
        return p;
    case kBeforeAttrValue:
        if (isWhite(c)) return p + 1;
        if (c == '>') {
            // An alt with '=' but no value shows nothing.
            if (s->alt == kAltNamed) s->alt = kAltDone;
            emitTag(s, sink);
            return p + 1;
        }
        startValue(s);
        if (c == '"' || c == '\'') {
            s->state = c == '"' ? kAttrValueDouble : kAttrValueSingle;
            return p + 1;
        }
        s->state = kAttrValueUnquoted;
        return p;
    case kAttrValueDouble:
    case kAttrValueSingle:
    case kAttrValueUnquoted:
        return readAttrValue(s, p, end, sink);
    case kAfterAttrValue:
        if (c == '>') {
            emitTag(s, sink);
            return p + 1;
        }
        // A missing space between two attributes is accepted: the byte after the quote is read
        // again as the start of the next name.
        s->state = c == '/' ? kSelfClosingTag : kBeforeAttrName;
        return isWhite(c) || c == '/' ? p + 1 : p;
    case kSelfClosingTag:
        if (c == '>') {
            emitTag(s, sink);
            return p + 1;
        }
        // A '/' that is not followed by '>' has no effect, and emitTag does not learn of one that
        // is: a self-closing div counts as a start tag.
        s->state = kBeforeAttrName;
        return p;

    // Only "<!--" opens a real comment; a doctype, or a single dash, is skipped as a bogus comment
    // up to the first '>', even if it contains "--".
    case kMarkupOpen:
        s->state = c == '-' ? kMarkupDash : kBogusComment;
        return c == '-' ? p + 1 : p;
    case kMarkupDash:
        s->state = c == '-' ? kCommentStart : kBogusComment;
        return c == '-' ? p + 1 : p;
    // "<!-->" and "<!--->" are complete, empty comments, which is why a '>' is accepted in these
    // two states and not in kComment.
    case kCommentStart:
    case kCommentStartDash:
        if (c == '-') {
            s->state = s->state == kCommentStart ? kCommentStartDash : kCommentEnd;
            return p + 1;
        }
        if (c == '>') {
            s->state = s->content;
            return p + 1;
        }
        s->state = kComment;
        return p;
    case kComment:
        return skipTo(s, p, end, '-', kCommentEndDash);
    case kCommentEndDash:
        s->state = c == '-' ? kCommentEnd : kComment;
        return c == '-' ? p + 1 : p;
    case kCommentEnd:
        if (c == '>' || c == '!') {
            s->state = c == '>' ? s->content : static_cast<uint8_t>(kCommentEndBang);
            return p + 1;
        }
        // More dashes keep the comment ready to end, so "--->" closes it as "-->" does.
        if (c == '-') return p + 1;
        s->state = kComment;
        return p;
    case kCommentEndBang:
        if (c == '-' || c == '>') {
            s->state = c == '-' ? static_cast<uint8_t>(kCommentEndDash) : s->content;
            return p + 1;
        }
        s->state = kComment;
        return p;
    case kBogusComment:
        return skipTo(s, p, end, '>', s->content);

    case kRawLessThan:
        if (c == '/') {
            s->tempLength = 0;
            s->state = kRawEndTagOpen;
            return p + 1;
        }
        if (c == '!' && s->content == kScriptData) {
            s->state = kEscapeStart;
            return p + 1;
        }
        writeLiteral(s, sink, "<");
        s->state = s->content;
        return p;
    case kRawEndTagOpen:
        if (isAlpha(c)) {
            s->state = kRawEndTagName;
            return p;
        }
        writeLessThanSlash(s, sink);
        s->state = s->content;
        return p;
    case kRawEndTagName:
        return readRawEndTagName(s, p, sink, s->content);

    case kEscapeStart:
    case kEscapeStartDash:
        if (c == '-') {
            // The second dash counts both as the opener's and as the start of a closer, so "<!-->"
            // in a script is over at once.
            s->state = s->state == kEscapeStart ? kEscapeStartDash : kEscapedDashDash;
            return p + 1;
        }
        s->state = kScriptData;
        return p;
    case kEscaped:
    case kDoubleEscaped: {
        const Byte q = findEither(s, p, end, '-', '<');
        if (q == end) return end;
        if (*q == kEsc && s->iso2022) {
            enterEscape(s);
            return q + 1;
        }
        const bool doubled = s->state == kDoubleEscaped;
        if (*q == '-')
            s->state = doubled ? kDoubleEscapedDash : kEscapedDash;
        else
            s->state = doubled ? kDoubleEscapedLessThan : kEscapedLessThan;
        if (s->state == kDoubleEscapedLessThan) s->tempLength = 0;
        return q + 1;
    }
    case kEscapedDash:
    case kEscapedDashDash:
    case kDoubleEscapedDash:
    case kDoubleEscapedDashDash: {
        const bool doubled = s->state == kDoubleEscapedDash || s->state == kDoubleEscapedDashDash;
        if (c == '-') {
            s->state = doubled ? kDoubleEscapedDashDash : kEscapedDashDash;
        } else if (c == '<') {
            s->state = doubled ? kDoubleEscapedLessThan : kEscapedLessThan;
        } else if (c == '>' && (s->state == kEscapedDashDash || s->state == kDoubleEscapedDashDash)) {
            s->state = kScriptData;
        } else {
            s->state = doubled ? kDoubleEscaped : kEscaped;
            // An ESC is left for the escaped state to read, as that is where escape sequences are
            // followed.
            if (escapes(s, c)) return p;
        }
        return p + 1;
    }
    case kEscapedLessThan:
        s->tempLength = 0;
        if (c == '/') {
            s->state = kEscapedEndTagOpen;
            return p + 1;
        }
        // The letter is not consumed, so the next state collects the whole word in temp, emptied
        // above, before deciding whether it is "script".
        s->state = isAlpha(c) ? kDoubleEscapeStart : kEscaped;
        return p;
    case kEscapedEndTagOpen:
        s->state = isAlpha(c) ? kEscapedEndTagName : kEscaped;
        return p;
    case kEscapedEndTagName:
        return readRawEndTagName(s, p, sink, kEscaped);
    // In a script holding "<!--<script></script>-->", the inner start tag leads to kDoubleEscaped
    // and the inner end tag only back to kEscaped; "-->" then returns to script data, where the
    // next script end tag ends the element. Any other word changes nothing, and a byte that cannot
    // be in a name ends the attempt.
    case kDoubleEscapeStart:
    case kDoubleEscapeEnd: {
        const bool start = s->state == kDoubleEscapeStart;
        if (isWhite(c) || c == '/' || c == '>') {
            const bool script = tempIsScript(s);
            s->state = start ? (script ? kDoubleEscaped : kEscaped) : (script ? kEscaped : kDoubleEscaped);
            return p + 1;
        }
        if (isAlpha(c)) {
            appendTemp(s, c);
            return p + 1;
        }
        s->state = start ? kEscaped : kDoubleEscaped;
        return p;
    }
    case kDoubleEscapedLessThan:
        if (c == '/') {
            s->tempLength = 0;
            s->state = kDoubleEscapeEnd;
            return p + 1;
        }
        s->state = kDoubleEscaped;
        return p;

    case kRefStart:
        if (isAlnum(c)) {
            s->refLength = 0;
            s->state = kRefNamed;
            return p;
        }
        if (c == '#') {
            s->refValue = 0;
            s->state = kRefNumeric;
            return p + 1;
        }
        writeRefText(s, sink, reinterpret_cast<Byte>("&"), 1);
        s->state = s->returnState;
        return p;
    case kRefNamed:
        // Letters and digits stop one short of kNamedRefNameMax, which leaves room for the ';'
        // stored below. A longer name is resolved with what has been read, and its next byte is
        // then read as ordinary content.
        if (isAlnum(c) && s->refLength + 1u < kNamedRefNameMax) {
            s->ref[s->refLength++] = static_cast<char>(c);
            return p + 1;
        }
        if (c == ';') {
            s->ref[s->refLength++] = ';';
            resolveNamed(s, sink, -1);
            s->state = s->returnState;
            return p + 1;
        }
        resolveNamed(s, sink, c);
        s->state = s->returnState;
        return p;
    case kRefNumeric:
        if (c == 'x' || c == 'X') {
            // Remembers whether it was 'x' or 'X', so that "&#X" without a hex digit can be
            // written back exactly.
            s->refMark = c;
            s->state = kRefHexStart;
            return p + 1;
        }
        if (classOf(c) & kDigit) {
            s->state = kRefDecimal;
            return p;
        }
        writeRefText(s, sink, reinterpret_cast<Byte>("&#"), 2);
        s->state = s->returnState;
        return p;
    case kRefHexStart:
        if (classOf(c) & kHexDigit) {
            s->state = kRefHex;
            return p;
        }
        writeRefText(s, sink, reinterpret_cast<Byte>("&#"), 2);
        writeRefText(s, sink, &s->refMark, 1);
        s->state = s->returnState;
        return p;
    case kRefHex:
    case kRefDecimal: {
        const bool hex = s->state == kRefHex;
        if (classOf(c) & (hex ? kHexDigit : kDigit)) {
            addDigit(s, hex ? 16 : 10, c);
            return p + 1;
        }
        finishNumeric(s, sink);
        s->state = s->returnState;
        // The semicolon belongs to the reference; any other byte only ends it and is read again,
        // so "&#65B" gives "AB".
        return c == ';' ? p + 1 : p;
    }

    case kEscapeSequence:
        return readEscapeByte(s, p, sink);
    // Between escape sequences the bytes are halves of two-byte characters, so a byte equal to '<'
    // or '&' means nothing here. They are copied through unexamined up to the next ESC.
    case kShifted: {
        const Byte q = findByte(s, p, end, kEsc);
        if (q > p && s->shiftWritten) {
            stage(s, sink, kKindText, p, static_cast<size_t>(q - p));
            s->lastLt = 0;
        }
        if (q == end) return end;
        // Does by hand what enterEscape does, except for returnState, which must go on naming the
        // state in which the shift began.
        s->escLength = 0;
        s->state = kEscapeSequence;
        return q + 1;
    }
    default:
        s->state = s->content;
        return p;
    }
}

// The end of the data inside a state: what the end of the data does there.
void finishState(HtmlTextState *s, Sink sink) {
    switch (s->state) {
    case kTagOpen:
    case kRawLessThan: writeLiteral(s, sink, "<"); break;
    case kEndTagOpen:
    case kRawEndTagOpen: writeLessThanSlash(s, sink); break;
    case kRawEndTagName: flushTemp(s, sink); break;
    case kRefStart: writeRefText(s, sink, reinterpret_cast<Byte>("&"), 1); break;
    case kRefNamed: resolveNamed(s, sink, -1); break;
    case kRefNumeric: writeRefText(s, sink, reinterpret_cast<Byte>("&#"), 2); break;
    case kRefHexStart:
        writeRefText(s, sink, reinterpret_cast<Byte>("&#"), 2);
        writeRefText(s, sink, &s->refMark, 1);
        break;
    case kRefHex:
    case kRefDecimal: finishNumeric(s, sink); break;
    default: break;
    }
    // Text that ends inside a two-byte set gets the sequence back to ASCII, and gets it before
    // closeAlt, whose ']' would otherwise be read as part of a two-byte character.
    if (s->shiftWritten) {
        const uint8_t ascii[3] = {kEsc, '(', 'B'};
        stage(s, sink, kKindText, ascii, 3);
    }
    s->shifted = 0;
    s->shiftWritten = 0;
    if (s->alt == kAltValue) closeAlt(s, sink);
}

constexpr uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

}  // namespace

void startHtmlText(HtmlTextState *state, int32_t charset) {
    // Zero is a meaningful start for the other fields too: text as the staged kind, no alt,
    // nothing matched of a byte order mark. Only atEdge must be 1, so that white space at the very
    // start is dropped.
    std::memset(state, 0, sizeof *state);
    state->state = kData;
    state->content = kData;
    state->atEdge = 1;
    state->iso2022 = charset == EML_CHARSET_ISO_2022_JP ? 1 : 0;
}

void convertHtmlText(HtmlTextState *s, const uint8_t *bytes, size_t count, const TextSink *sink) {
    const uint8_t *p = bytes;
    const uint8_t *const end = bytes + count;
    // A byte order mark at the start of the data is dropped, whole; a part
    // of one is text.
    while (s->bom != 0xff && p < end) {
        // s->bom counts the bytes matched so far, across calls, and 0xff means the question is
        // settled. On a mismatch the bytes held back are known to equal the start of the mark, so
        // they are written from the constant, and the byte at p is left for step.
        if (*p == kByteOrderMark[s->bom]) {
            ++p;
            if (++s->bom == 3) s->bom = 0xff;
        } else {
            writeLiteral(s, sink, kByteOrderMark, s->bom);
            s->bom = 0xff;
        }
    }
    while (p < end) p = step(s, p, end, sink);
    flushStaged(s, sink);
}

void finishHtmlText(HtmlTextState *s, const TextSink *sink) {
    // The data ended inside a possible mark, one or two bytes long, so those bytes are text after
    // all.
    if (s->bom != 0xff) {
        writeLiteral(s, sink, kByteOrderMark, s->bom);
        s->bom = 0xff;
    }
    finishState(s, sink);
    s->state = s->content;
    // The staged text has to reach the sink before the paragraph end that closes it. That end is
    // left out if the last line is empty, so data that already ended in a block gets no extra one.
    flushStaged(s, sink);
    if (s->lineHasContent) {
        sink->paragraph(sink->opaque);
        resetLine(s);
    }
}

// The reference for the vector version, which must stop at exactly the same bytes, and the reader
// of its last few.
const uint8_t *findHtmlTextStopPortable(const uint8_t *p, const uint8_t *end, bool pre) {
    for (; p < end; ++p) {
        const uint16_t k = classOf(*p);
        if (k & kTextBreak) return p;
        // A space stays in the run only if a text byte is seen to follow it: "a b" is one run,
        // while "a  b" stops at the first space. At the block's end the next byte is unknown, so
        // the space is left to become a pending one, and the output does not depend on where the
        // block was cut.
        if (*p == ' ' && !pre && (p + 1 == end || (classOf(p[1]) & kSpaceEnd))) return p;
    }
    return end;
}

const uint8_t *findHtmlTextStop(const uint8_t *p, const uint8_t *end, bool pre) {
#if defined(__SSE2__)
    // 16 bytes at a time, with the 16 after each byte for the space rule.
    const __m128i control = _mm_set1_epi8(0x20), space = _mm_set1_epi8(' '), lt = _mm_set1_epi8('<'),
                  amp = _mm_set1_epi8('&');
    // Seventeen and not sixteen, because the second load starts at p + 1 and reads up to p + 16.
    while (end - p >= 17) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // SSE2 has no unsigned "less or equal" for bytes: the maximum of a byte and 0x20 equals
        // 0x20 exactly when the byte is at most 0x20. A signed comparison would take bytes from
        // 0x80 up for control bytes.
        const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(v, control), control);
        const __m128i spaces = _mm_cmpeq_epi8(v, space);
        // Spaces are taken out of the low bytes here, as a space is a stop only under the rule
        // below.
        __m128i stop = _mm_or_si128(_mm_andnot_si128(spaces, low),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
        if (!pre) {
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
            const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(next, control), control),
                                              _mm_or_si128(_mm_cmpeq_epi8(next, lt), _mm_cmpeq_epi8(next, amp)));
            stop = _mm_or_si128(stop, _mm_and_si128(spaces, ends));
        }
        const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(stop));
        // Bit i of the mask stands for byte i, so the lowest set bit is the first stop. The test
        // for zero is needed, since __builtin_ctz has no defined result for 0.
        if (mask) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    return findHtmlTextStopPortable(p, end, pre);
}

// ---- Charset prescan -----------------------------------------------------------------

namespace {

// Only the input is folded, so the word passed as lower must already be in lower case.
bool startsWithFolded(Byte p, Byte end, std::string_view lower) {
    if (static_cast<size_t>(end - p) < lower.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i)
        if (lowered(p[i]) != lower[i]) return false;
    return true;
}

bool equalsFolded(std::string_view a, std::string_view lower) {
    return a.size() == lower.size() && startsWithFolded(reinterpret_cast<Byte>(a.data()),
                                                        reinterpret_cast<Byte>(a.data()) + a.size(), lower);
}

// Both are views into the scanned bytes and are valid only as long as those are.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

inline std::string_view viewOf(Byte from, Byte to) {
    return {reinterpret_cast<const char *>(from), static_cast<size_t>(to - from)};
}

Byte skipWhite(Byte p, Byte end) {
    while (p < end && isWhite(*p)) ++p;
    return p;
}

// One attribute of a tag, as the prescan reads it; false at the tag's end
// (p at its '>') or at the end of the bytes.
bool readAttribute(Byte &p, Byte end, Attribute &out) {
    while (p < end && (isWhite(*p) || *p == '/')) ++p;
    if (p >= end || *p == '>') return false;
    const Byte nameStart = p;
    // Cleared because the callers reuse one Attribute; an attribute without a value must not show
    // the last one's.
    out.value = {};
    for (;;) {
        if (p >= end) return false;
        // An '=' in first place is part of the name, as in the converter; only a later one ends
        // it.
        if (*p == '=' && p > nameStart) {
            out.name = viewOf(nameStart, p);
            ++p;
            break;
        }
        if (isWhite(*p) || *p == '/' || *p == '>') {
            out.name = viewOf(nameStart, p);
            if (*p != '/' && *p != '>') {
                p = skipWhite(p, end);
                if (p >= end) return false;
                // No '=' after the white space: the attribute has no value, and p already stands
                // at the next one.
                if (*p != '=') return true;
                ++p;
                break;
            }
            return true;
        }
        ++p;
    }
    p = skipWhite(p, end);
    if (p >= end) return false;
    if (*p == '"' || *p == '\'') {
        const uint8_t quote = *p++;
        const Byte valueStart = p;
        while (p < end && *p != quote) ++p;
        // An unclosed quote runs to the end of the bytes, so the attribute is discarded rather
        // than reported with a cut value.
        if (p >= end) return false;
        out.value = viewOf(valueStart, p);
        ++p;
        return true;
    }
    if (*p == '>') return true;
    const Byte valueStart = p;
    while (p < end && !isWhite(*p) && *p != '>') ++p;
    out.value = viewOf(valueStart, p);
    return true;
}

// The charset of a content attribute's "text/html; charset=..." value.
std::string_view charsetOfContent(std::string_view v) {
    // For "text/html; charset=utf-8" the word is found, the '=' stepped over and "utf-8" returned.
    // A "charset" without '=' after it is passed over and the search goes on behind it; a quote
    // that is never closed gives an empty result.
    size_t i = 0;
    for (;;) {
        size_t at = std::string_view::npos;
        for (size_t j = i; j + 7 <= v.size(); ++j)
            if (equalsFolded(v.substr(j, 7), "charset")) {
                at = j;
                break;
            }
        if (at == std::string_view::npos) return {};
        i = at + 7;
        while (i < v.size() && isWhite(static_cast<uint8_t>(v[i]))) ++i;
        if (i >= v.size() || v[i] != '=') continue;
        ++i;
        while (i < v.size() && isWhite(static_cast<uint8_t>(v[i]))) ++i;
        if (i >= v.size()) return {};
        if (v[i] == '"' || v[i] == '\'') {
            const size_t close = v.find(v[i], i + 1);
            if (close == std::string_view::npos) return {};
            return v.substr(i + 1, close - i - 1);
        }
        const size_t start = i;
        while (i < v.size() && !isWhite(static_cast<uint8_t>(v[i])) && v[i] != ';') ++i;
        return v.substr(start, i - start);
    }
}

std::string_view trimmed(std::string_view v) {
    while (!v.empty() && isWhite(static_cast<uint8_t>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && isWhite(static_cast<uint8_t>(v.back()))) v.remove_suffix(1);
    return v;
}

// The attributes of one <meta>; the charset it names, or empty.
std::string_view readMeta(Byte &p, Byte end) {
    bool seenHttpEquiv = false, seenContent = false, seenCharset = false, gotPragma = false;
    int needPragma = -1;  // unknown, no, yes
    std::string_view charset;
    Attribute a;
    while (readAttribute(p, end, a)) {
        if (equalsFolded(a.name, "http-equiv")) {
            // The first attribute of a name counts and repeats are skipped.
            if (seenHttpEquiv) continue;
            seenHttpEquiv = true;
            if (equalsFolded(a.value, "content-type")) gotPragma = true;
        } else if (equalsFolded(a.name, "content")) {
            if (seenContent) continue;
            seenContent = true;
            if (charset.empty()) {
                const std::string_view c = trimmed(charsetOfContent(a.value));
                if (!c.empty()) {
                    charset = c;
                    needPragma = 1;
                }
            }
        } else if (equalsFolded(a.name, "charset")) {
            if (seenCharset) continue;
            seenCharset = true;
            if (charset.empty()) {
                charset = trimmed(a.value);
                needPragma = 0;
            }
        }
    }
    // A charset found in a content attribute counts only if the same tag has http-equiv
    // "content-type", in whatever order the two stand; one from a charset attribute needs no such
    // support.
    if (needPragma < 0 || (needPragma == 1 && !gotPragma) || charset.empty()) return {};
    // The tag was just read as single bytes, so the data cannot really be UTF-16. The prefix test
    // also covers the names with a byte order, such as utf-16le.
    if (charset.size() >= 6 && equalsFolded(charset.substr(0, 6), "utf-16")) return "utf-8";
    if (equalsFolded(charset, "x-user-defined")) return "windows-1252";
    return charset;
}

}  // namespace

// The result is a view into the bytes or of a literal, so the caller must use or copy it while the
// bytes exist; it is empty if no charset was found.
std::string_view prescanHtmlCharset(const uint8_t *bytes, size_t count) {
    Byte p = bytes;
    const Byte end = bytes + (count < kHtmlPrescanLength ? count : kHtmlPrescanLength);
    if (end - p >= 3 && std::memcmp(p, kByteOrderMark, 3) == 0) return "utf-8";
    while (p < end) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (startsWithFolded(p, end, "<!--")) {
            // The comment ends at the first "-->", whose dashes may be the
            // opener's own.
            Byte q = p + 2;
            while (q + 3 <= end && std::memcmp(q, "-->", 3) != 0) ++q;
            // A comment that does not end within the scanned bytes hides everything after it, so
            // there is nothing left to find.
            if (q + 3 > end) return {};
            p = q + 3;
            continue;
        }
        // The byte after the word is checked so that a longer name beginning with "meta" is not
        // taken for it.
        if (startsWithFolded(p, end, "<meta") && p + 5 < end && (isWhite(p[5]) || p[5] == '/')) {
            p += 6;
            const std::string_view charset = readMeta(p, end);
            if (!charset.empty()) return charset;
            continue;
        }
        // Other tags are read attribute by attribute so that quoted values are stepped over whole:
        // a meta tag written inside a title attribute's value is not mistaken for a real one.
        if ((p + 1 < end && isAlpha(p[1])) || (p + 2 < end && p[1] == '/' && isAlpha(p[2]))) {
            while (p < end && !isWhite(*p) && *p != '>') ++p;
            Attribute a;
            // Run only for its effect on p, which ends at the tag's '>' or at the end of the
            // bytes; the main loop then steps over the '>'.
            while (readAttribute(p, end, a)) {
            }
            continue;
        }
        if (p + 1 < end && (p[1] == '!' || p[1] == '/' || p[1] == '?')) {
            while (p < end && *p != '>') ++p;
            continue;
        }
        ++p;
    }
    return {};
}

}  // namespace eml
