// cmd_meta.cpp - "emlhost meta": header fields through the metadata slot.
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

}  // namespace

int runMeta(const Plugin &plugin, const MetaOptions &options) {
    OpenedMessage opened = openMessage(plugin, options.file);
    if (!opened.message) {
        if (options.json) printJson(Json{{"file", options.file}, {"error", opened.error}});
        reportError(options.file, opened.error);
        finishStdout();
        return kExitFailure;
    }
    const int32_t charset = messageCharset(*opened.message);
    int32_t status = STATUS_OK;
    const std::vector<MetadataField> fields = opened.message->metadata(options.names, &status);
    if (status != STATUS_OK) {
        const std::string error = describeSlotFailure("metadata", status);
        if (options.json) printJson(Json{{"file", options.file}, {"status", status}, {"error", error}});
        reportError(options.file, error);
        finishStdout();
        return kExitFailure;
    }
    // The values come decoded from their encoded words but without their
    // charset; they are read as the rest of the message's text is.
    if (options.json) {
        Json list = Json::array();
        for (const MetadataField &field : fields) {
            Json entry{{"name", messageTextToUtf8(field.name, charset, EncodedWords::Keep)}};
            entry["value"] = field.found
                                 ? Json(messageTextToUtf8(trimBlanks(field.value), charset, EncodedWords::Keep))
                                 : Json(nullptr);
            list.push_back(std::move(entry));
        }
        printJson(Json{{"file", options.file}, {"fields", std::move(list)}});
    } else {
        std::string out;
        for (const MetadataField &field : fields) {
            out += withoutControls(messageTextToUtf8(field.name, charset, EncodedWords::Keep)) + ":";
            if (field.found)
                out.append(" ").append(withoutControls(messageTextToUtf8(trimBlanks(field.value), charset, EncodedWords::Keep)));
            else
                out += " (not in the message)";
            out += "\n";
        }
        writeStdout(out);
    }
    return finishStdout() ? kExitOk : kExitFailure;
}

}  // namespace emlhost::tool
