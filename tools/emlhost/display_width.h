// display_width.h - how many terminal columns UTF-8 text takes, from
// emlhost's own table (East Asian wide and fullwidth characters take two,
// combining and format characters none), so tables line up the same on
// every machine whatever its locale's wcwidth says.
#ifndef EMLHOST_DISPLAY_WIDTH_H
#define EMLHOST_DISPLAY_WIDTH_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace emlhost::tool {

int characterWidth(uint32_t codePoint);
// Columns of UTF-8 text; a broken byte counts as one column (it is shown
// as U+FFFD).
size_t displayWidth(std::string_view utf8);

}  // namespace emlhost::tool

#endif
