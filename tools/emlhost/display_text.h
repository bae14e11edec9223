// display_text.h - the one output filter: everything emlhost prints for a
// person (tables, summaries, errors, names, converted text on a terminal)
// goes through it, so that text from a message or a file name can neither
// drive a terminal nor disguise itself; JSON gets the same characters
// escaped.
#ifndef EMLHOST_DISPLAY_TEXT_H
#define EMLHOST_DISPLAY_TEXT_H

#include <string>
#include <string_view>

namespace emlhost::tool {

// Ill-formed UTF-8 and control characters (C0, DEL, C1) become U+FFFD, so
// that nothing can move the cursor or start an escape sequence; the bidi
// controls and zero-width characters (isHiddenFormatCharacter) are shown by
// name, "<U+202E>", so that "report<U+202E>txt.exe" cannot pass for
// "reportexe.txt". keepLayout keeps tabs and line feeds.
std::string forTerminal(std::string_view text, bool keepLayout = false);
void appendForTerminal(std::string_view text, bool keepLayout, std::string &out);

// For --raw text on a terminal. The bytes are the message's, in its own
// charset and unconverted, so only what no charset uses as text becomes
// U+FFFD: the C0 controls other than tab and line feed, and DEL. ESC is
// kept where it begins an ISO-2022 escape sequence (a designation such as
// ESC $ B, or a single shift), which text in those charsets needs. A
// sequence cut between two pieces is held back until the next.
class RawTerminalFilter {
public:
    void feed(std::string_view bytes, std::string &out);
    void finish(std::string &out);  // a sequence left unfinished: its ESC replaced

private:
    std::string pending_;  // an ESC and the bytes after it, not yet complete
};

// A JSON text as nlohmann::json's dump writes it (below 0x20 already
// escaped) with DEL, the C1 controls, the hidden format characters and
// U+2028/U+2029 escaped as well ("\u009b"): the same strings to a parser,
// nothing a terminal acts on.
std::string escapeJsonText(std::string json);  // json itself when nothing needs an escape

}  // namespace emlhost::tool

#endif
