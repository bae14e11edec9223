// cmd_meta.cpp - "emlhost meta": header fields through the metadata slot,
// every line prefixed by its message (as grep does) when there are several.
#include <algorithm>

#include "commands.h"
#include "console.h"
#include "display_text.h"
#include "json_output.h"
#include "message_text.h"
#include "session.h"
#include "status_text.h"

namespace emlhost::tool {

namespace {

// The reader keeps the blank after the field's colon; a person does not
// want it.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The reader joins the values of a field that occurs more than once with
// this mark between them.
constexpr std::string_view kValueJoin = "#####";

// A field's value for JSON: a string, or the array of the values the
// reader joined.
Json jsonValue(std::string_view value, int32_t charset) {
    auto one = [charset](std::string_view text) {
        return Json(messageTextToUtf8(trimBlanks(text), charset, EncodedWords::Keep));
    };
    if (value.find(kValueJoin) == std::string_view::npos) return one(value);
    Json values = Json::array();
    for (size_t at = 0;;) {
        const size_t join = value.find(kValueJoin, at);
        values.push_back(one(value.substr(at, join == std::string_view::npos ? join : join - at)));
        if (join == std::string_view::npos) return values;
        at = join + kValueJoin.size();
    }
}

// The old form "meta FILE Subject": after the first argument, one that
// names no input and reads as a header field name is a field.
bool isFieldName(const std::string &argument) {
    const std::string_view name = std::string_view(argument).substr(
        0, argument.size() - (argument.ends_with(':') ? 1 : 0));
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

void takeOldFormFields(MetaOptions &options) {
    if (!options.names.empty() || options.inputs.size() < 2) return;
    std::vector<std::string> inputs{options.inputs.front()};
    for (size_t i = 1; i < options.inputs.size(); ++i) {
        const std::string &argument = options.inputs[i];
        (!namesInput(argument) && isFieldName(argument) ? options.names : inputs).push_back(argument);
    }
    options.inputs = std::move(inputs);
}

bool showFields(const Run &run, const MessageInput &input, const MetaOptions &options, bool prefixed) {
    OpenedMessage opened = openMessage(run, input);
    if (!opened.message) {
        reportMessageFailure(input, options.json, opened.error);
        return false;
    }
    const int32_t charset = messageCharset(*opened.message);
    int32_t status = STATUS_OK;
    const std::vector<MetadataField> fields = opened.message->metadata(options.names, &status);
    if (status != STATUS_OK) {
        reportMessageFailure(input, options.json,
                             describeSlotFailure("its header fields could not be read", status, run.verbose), status);
        return false;
    }
    // The values come decoded from their encoded words but without their
    // charset; they are read as the rest of the message's text is.
    if (options.json) {
        Json list = Json::array();
        for (const MetadataField &field : fields) {
            Json entry{{"name", messageTextToUtf8(field.name, charset, EncodedWords::Keep)}};
            entry["value"] = field.found ? jsonValue(field.value, charset) : Json(nullptr);
            list.push_back(std::move(entry));
        }
        Json json = messageDocument(input);
        json["fields"] = std::move(list);
        printJson(json);
        return true;
    }
    const std::string prefix = prefixed ? withoutControls(input.label) + ":" : "";
    std::string out;
    for (const MetadataField &field : fields) {
        out += prefix + withoutControls(messageTextToUtf8(field.name, charset, EncodedWords::Keep)) + ":";
        if (field.found)
            out.append(" ").append(
                withoutControls(messageTextToUtf8(trimBlanks(field.value), charset, EncodedWords::Keep)));
        else
            out += " (not in the message)";
        out += "\n";
    }
    writeStdout(out);
    return true;
}

}  // namespace

int runMeta(const Run &run, MetaOptions options) {
    takeOldFormFields(options);
    int status = kExitOk;
    const InputSet inputs = gatherInputs(run, options.inputs, options.followLinks, status);
    for (const MessageInput &input : inputs.messages) {
        if (!showFields(run, input, options, inputs.messages.size() > 1)) status = std::max(status, kExitFailure);
    }
    if (!finishStdout()) status = std::max(status, kExitFailure);
    return status;
}

}  // namespace emlhost::tool
