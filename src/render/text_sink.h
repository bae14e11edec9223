// text_sink.h - where the body text converters (HTML to text, format=flowed)
// put what they make: a table of four functions and the caller's opaque
// pointer. The converters call it once per run of text, never per input
// byte, and only from inside their step and finish calls.
#ifndef EMLREADER_RENDER_TEXT_SINK_H
#define EMLREADER_RENDER_TEXT_SINK_H

#include <cstddef>
#include <cstdint>

namespace eml {

// Contract of every call:
//  - count is at least 1; bytes are valid only for the duration of the call;
//  - text: bytes in the part's charset (the body's own bytes, and ASCII
//    punctuation the converter adds: a space, brackets);
//  - utf8: whole UTF-8 characters (never a part of one) that a character
//    reference gave, to be written under charset 53 and followed by a switch
//    back to the part's charset; it may also hold ASCII spaces and brackets
//    that fall between such characters;
//  - paragraph: the end of a paragraph (a line of preformatted text);
//  - tab: a tab (a table cell, a tab character in preformatted text).
// Adjacent text calls (and adjacent utf8 calls) are one run: where the
// converter splits a run depends on where its input was cut, what the runs
// hold together never does.
struct TextSink {
    void *opaque;
    void (*text)(void *opaque, const uint8_t *bytes, size_t count);
    void (*utf8)(void *opaque, const uint8_t *bytes, size_t count);
    void (*paragraph)(void *opaque);
    void (*tab)(void *opaque);
};

}  // namespace eml

#endif  // EMLREADER_RENDER_TEXT_SINK_H
