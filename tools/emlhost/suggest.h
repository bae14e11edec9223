// suggest.h - the nearest of a few known names to a mistyped one, for
// "unknown subcommand 'lst'; did you mean 'list'?".
#ifndef EMLHOST_SUGGEST_H
#define EMLHOST_SUGGEST_H

#include <string>
#include <string_view>
#include <vector>

namespace emlhost::tool {

// The candidate closest to typed by edit distance, or "" when none is
// close enough to be what was meant.
std::string nearestName(std::string_view typed, const std::vector<std::string> &candidates);

}  // namespace emlhost::tool

#endif
