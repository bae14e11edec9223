// json_output.h - JSON documents on standard output, one per line.
#ifndef EMLHOST_JSON_OUTPUT_H
#define EMLHOST_JSON_OUTPUT_H

#include <nlohmann/json.hpp>

#include "console.h"

namespace emlhost::tool {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 (a file name from the command line, say) is replaced, never
// thrown about.
inline void printJson(const Json &document) {
    writeStdout(document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

}  // namespace emlhost::tool

#endif
