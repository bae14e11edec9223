// json_output.h - JSON documents on standard output, one per line.
#ifndef EMLHOST_JSON_OUTPUT_H
#define EMLHOST_JSON_OUTPUT_H

#include <nlohmann/json.hpp>

#include "commands.h"
#include "console.h"
#include "display_text.h"
#include "inputs.h"

namespace emlhost::tool {

using Json = nlohmann::ordered_json;

// One line of JSON: invalid UTF-8 (a file name from the command line, say)
// replaced, never thrown about, and every control character escaped.
inline std::string jsonText(const Json &document) {
    return escapeJsonText(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

inline std::string jsonLine(const Json &document) { return jsonText(document) + "\n"; }

inline void printJson(const Json &document) {
    writeStdout(jsonText(document));  // a megabyte value is not copied once more for the line end
    writeStdout("\n");
}

// A message's document starts with its file, and its number there when it
// comes from a mailbox.
inline Json messageDocument(const MessageInput &input) {
    Json json{{"file", input.path}};
    if (input.number != 0) json["message"] = input.number;
    return json;
}

// A message that could not be read or listed: the error on standard
// error, and, with json, in the message's document (with the reader's
// status when there is one).
inline void reportMessageFailure(const MessageInput &input, bool json, const std::string &error, int32_t status = 0) {
    if (json) {
        Json document = messageDocument(input);
        if (status != 0) document["status"] = status;
        document["error"] = error;
        printJson(document);
    }
    reportError(input.label, error);
}

}  // namespace emlhost::tool

#endif
