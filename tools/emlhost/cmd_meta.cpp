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

// A field's value for JSON: a string, or the array of the values the
// reader joined.
Json jsonValue(MetadataField &field, int32_t charset) {
    if (field.value.find(EML_METADATA_JOIN) == std::string::npos) {
        return Json(metadataValueToUtf8(std::move(field.value), charset));
    }
    Json values = Json::array();
    for (std::string &one : metadataValuesToUtf8(field.value, charset)) values.push_back(Json(std::move(one)));
    return values;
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
            writeStdoutForTerminal(metadataValueToUtf8(std::move(field.value), charset));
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
