// html_text.h - HTML to text, as a streaming converter: the body of a
// text/html part goes in as blocks of any size, cut anywhere, and comes out
// through a TextSink as the text a person reads, with paragraph ends and
// tabs. The tokenizer follows the HTML tokenizer's states where they decide
// what is text: tags, comments, script data (its escaped states included),
// RCDATA and RAWTEXT, and character references; its whole state is the
// fixed-size HtmlTextState, so a tag, a reference, a comment or a script's
// end tag cut by the end of one block goes on in the next, and what comes
// out never depends on where the input was cut.
//
// What becomes of the markup:
//  - tags are removed; comments, <script>, <style>, <template>, <iframe>,
//    <noembed>, <noframes> and the text of <head> (until </head>, <body> or
//    the first start tag that belongs in a body) are dropped; <title> is a
//    paragraph of its own, <noscript> text is kept;
//  - block elements end a paragraph at their start and end tags; <br> ends
//    a line even when it is empty; <td> and <th> give a tab after the
//    first cell of a line (the list is kElements in html_text.cpp);
//  - white space runs are one space, none at a paragraph's edges, except in
//    <pre>, <listing>, <textarea>, <xmp> and <plaintext>, where spaces are
//    kept, line ends end paragraphs and tabs are tabs;
//  - character references are decoded (named, from the whole HTML table,
//    legacy names without ';' included; decimal and hexadecimal, with the
//    replacements for 0, surrogates, values past U+10FFFF and the C1
//    range); &nbsp; is a space; a character that is not ASCII goes out
//    through the sink's utf8 call, and ASCII the converter writes right
//    after it (a space, a reference's ASCII character, a bracket) joins
//    that UTF-8 run;
//  - <img alt> text is kept in brackets, as the tag is read (an img tag the
//    data ends inside keeps its alt text);
//  - a '<' of the text is never followed by a letter or '/' of the text:
//    a space goes between them, so no tag can appear in the output unless
//    the input wrote it with character references;
//  - a UTF-8 byte order mark at the start is dropped.
// With the charset ISO-2022-JP, escape sequences are followed: bytes after
// a switch to a two-byte set are never markup, and go out as text (with
// their escape sequences) where text is kept.
//
// Emission bound: one convertHtmlText call over n bytes, and the
// finishHtmlText call (n = 0), make at most htmlStepCallBound(n) sink calls
// passing at most htmlStepByteBound(n) bytes to text and utf8 together.
// The converter holds no output back between calls: what a step makes is
// out when it returns.
#ifndef EMLREADER_RENDER_HTML_TEXT_H
#define EMLREADER_RENDER_HTML_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "render/text_sink.h"

namespace eml {

constexpr size_t kHtmlStageSize = 512;

// The converter's state; its fields are the converter's own.
struct HtmlTextState {
    // Tokenizer.
    uint8_t state;
    uint8_t returnState;  // of a character reference, or of an escape sequence
    uint8_t content;      // data, RCDATA, RAWTEXT, script data or PLAINTEXT
    uint8_t rawElement;   // the element whose end tag ends raw content
    uint8_t iso2022;      // the input is ISO-2022-JP
    uint8_t shifted;      // reading bytes of a two-byte set
    uint8_t shiftWritten; // ... which go out as text
    uint8_t escLength;
    uint8_t esc[3];       // escape sequence read so far, after ESC
    uint8_t bom;          // bytes of a byte order mark matched; 0xff once past it
    // The tag being read.
    uint8_t endTag;
    uint8_t element;
    uint8_t nameLength;
    char name[10];
    uint8_t attrLength;
    char attr[3];
    uint8_t alt;          // 0 none yet, 1 reading the alt value, 2 done
    // An end tag's name inside raw content, as written.
    uint8_t tempLength;
    char temp[9];
    // A character reference.
    uint8_t refLength;
    uint8_t refMark;      // 'x' or 'X' of a hexadecimal reference
    char ref[32];
    uint32_t refValue;
    // The document.
    uint16_t preDepth;
    uint16_t templateDepth;
    uint8_t inHead;
    uint8_t bodyStarted;
    uint8_t dropText;
    // The writer.
    uint8_t pendingSpace;
    uint8_t atEdge;
    uint8_t lineHasContent;
    uint8_t lastLt;
    uint8_t altOpen;
    uint8_t skipNewline;
    uint8_t crSeen;
    uint8_t kind;         // of the last byte written: text or utf8
    uint16_t stagedLength;
    uint8_t staged[kHtmlStageSize];
};

constexpr size_t htmlStepCallBound(size_t n) { return n + 8; }
constexpr size_t htmlStepByteBound(size_t n) { return 2 * n + 64; }

// Starts a conversion; charset is the part's charset number (only
// ISO-2022-JP changes how bytes are read).
void startHtmlText(HtmlTextState *state, int32_t charset);
// Converts the next count bytes of the body.
void convertHtmlText(HtmlTextState *state, const uint8_t *bytes, size_t count, const TextSink *sink);
// The end of the body: what is still open ends as the end of the data ends
// it, and a paragraph with text in it gets its paragraph end.
void finishHtmlText(HtmlTextState *state, const TextSink *sink);

// The end of a run of text starting at p (whose byte before is text): the
// first byte that is a control byte, white space other than a space, '<'
// or '&', or (unless pre) a space followed by one of those, by a space or
// by the end. SSE2 where the target has it; the byte loop is the reference.
const uint8_t *findHtmlTextStop(const uint8_t *p, const uint8_t *end, bool pre);
const uint8_t *findHtmlTextStopPortable(const uint8_t *p, const uint8_t *end, bool pre);

// How many bytes at the start of a part the charset prescan reads.
constexpr size_t kHtmlPrescanLength = 1024;

// The charset a <meta charset=...> or <meta http-equiv="Content-Type"
// content="...charset=..."> names in the first kHtmlPrescanLength bytes
// (fewer when count is smaller), found as browsers find it before they
// parse: comments and other tags are stepped over, the first meta that
// names a charset wins. The name is a view into bytes, or "utf-8" for a
// UTF-8 byte order mark and for a meta naming UTF-16; empty when there is
// none.
std::string_view prescanHtmlCharset(const uint8_t *bytes, size_t count);

}  // namespace eml

#endif  // EMLREADER_RENDER_HTML_TEXT_H
