// display_text.cpp - the control character filter for terminals.
#include "display_text.h"

#include "utf8.h"

namespace emlhost::tool {

std::string withoutControls(std::string_view utf8, bool keepLayout) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        const bool c1 = byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
        const bool layout = keepLayout && (byte == '\t' || byte == '\n');
        if ((byte < 0x20 && !layout) || byte == 0x7F || c1) {
            out.append(kReplacement);
            if (c1) ++i;
        } else {
            out.push_back(utf8[i]);
        }
    }
    return out;
}

}  // namespace emlhost::tool
