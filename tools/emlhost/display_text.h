// display_text.h - text from a message made safe to show on a terminal.
#ifndef EMLHOST_DISPLAY_TEXT_H
#define EMLHOST_DISPLAY_TEXT_H

#include <string>
#include <string_view>

namespace emlhost::tool {

// For a terminal: control characters (C0, DEL, C1) become U+FFFD, so that
// text from a message cannot move the cursor or send escape sequences.
// keepLayout keeps tabs and line feeds.
std::string withoutControls(std::string_view utf8, bool keepLayout = false);

}  // namespace emlhost::tool

#endif
