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

// A field's value made UTF-8: it comes decoded from its encoded words but
// without their charset, and is read as the rest of the message's text
// is. The reader keeps the blanks around it; a person does not want them.
std::string valueText(MetadataField &field, int32_t charset) {
    std::string value = std::move(field.value);
    const std::string_view trimmed = trimBlanks(value);
    if (trimmed.size() != value.size()) value = std::string(trimmed);
    return messageTextToUtf8Moved(std::move(value), charset, EncodedWords::Keep);
}

// A field's value for JSON: a string, or the array of the values the
// reader joined.
Json jsonValue(MetadataField &field, int32_t charset) {
    if (field.value.find(kValueJoin) == std::string::npos) return Json(valueText(field, charset));
    const std::string_view value = field.value;
    Json values = Json::array();
    for (size_t at = 0;;) {
        const size_t join = value.find(kValueJoin, at);
        const std::string_view one = value.substr(at, join == std::string_view::npos ? join : join - at);
        values.push_back(Json(messageTextToUtf8(trimBlanks(one), charset, EncodedWords::Keep)));
        if (join == std::string_view::npos) return values;
        at = join + kValueJoin.size();
    }
}

// Values may be megabytes long: each is converted in place of its bytes and
// written on its own, never gathered with the others.
bool showFields(const Run &run, const MessageInput &input, const MetaOptions &options, bool prefixed) {
    OpenedMessage opened = openMessage(run, input);
    if (!opened.message) {
        reportMessageFailure(input, options.json, opened.error);
        return false;
    }
    const int32_t charset = messageCharset(*opened.message);
    int32_t status = STATUS_OK;
    std::vector<MetadataField> fields = opened.message->metadata(options.names, &status);
    if (status != STATUS_OK) {
        reportMessageFailure(input, options.json,
                             describeSlotFailure("its header fields could not be read", status, run.verbose), status);
        return false;
    }
    if (options.json) {
        Json list = Json::array();
        for (MetadataField &field : fields) {
            Json entry{{"name", messageTextToUtf8(field.name, charset, EncodedWords::Keep)}};
            entry["value"] = field.found ? jsonValue(field, charset) : Json(nullptr);
            list.push_back(std::move(entry));
        }
        Json json = messageDocument(input);
        json["fields"] = std::move(list);
        printJson(json);
        return true;
    }
    const std::string prefix = prefixed ? forTerminal(input.label) + ":" : "";
    for (MetadataField &field : fields) {
        writeStdout(prefix + forTerminal(messageTextToUtf8(field.name, charset, EncodedWords::Keep)) + ":");
        if (field.found) {
            writeStdout(" ");
            writeStdoutForTerminal(valueText(field, charset));
        } else {
            writeStdout(" (not in the message)");
        }
        writeStdout("\n");
    }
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
