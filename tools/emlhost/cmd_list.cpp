// cmd_list.cpp - "emlhost list": the items of each message as a table or
// as one JSON document per message.
#include <algorithm>
#include <string>
#include <vector>

#include "charset_table.h"
#include "commands.h"
#include "console.h"
#include "display_text.h"
#include "display_width.h"
#include "items.h"
#include "json_output.h"
#include "message_text.h"
#include "session.h"
#include "status_text.h"

namespace emlhost::tool {

namespace {

std::string childList(const std::vector<int32_t> &children) { return children.empty() ? "-" : numberList(children); }

std::string charsetCell(const std::optional<int32_t> &charset) {
    if (!charset) return "-";
    return std::to_string(*charset) + " " + std::string(charsetNumberLabel(*charset));
}

std::vector<std::string> tableRow(const ItemView &item, int32_t messageCharset, bool verbose) {
    if (item.status != STATUS_OK)
        return {std::to_string(item.number), "error", describeSlotFailure("not described", item.status, verbose)};
    return {std::to_string(item.number),
            kindName(item.kind),
            withoutControls(messageTextToUtf8(item.rawName, messageCharset)),
            item.size ? std::to_string(*item.size) : "-",
            std::to_string(item.parent),
            childList(item.children),
            charsetCell(item.charset),
            item.dateSeconds ? isoDate(*item.dateSeconds) : "-"};
}

void printTable(const std::vector<std::vector<std::string>> &rows) {
    std::vector<size_t> widths;
    for (const auto &row : rows) {
        if (row.size() > widths.size()) widths.resize(row.size(), 0);
        for (size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], displayWidth(row[column]));
    }
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) line.append(widths[column] - displayWidth(row[column]) + 2, ' ');
        }
        out += line + "\n";
    }
    writeStdout(out);
}

Json charsetJson(int32_t number) { return Json{{"number", number}, {"name", charsetNumberLabel(number)}}; }

Json itemJson(const ItemView &item, int32_t messageCharset, bool verbose) {
    Json json{{"number", item.number}};
    if (item.status != STATUS_OK) {
        json["status"] = item.status;
        json["error"] = describeSlotFailure("not described", item.status, verbose);
        return json;
    }
    json["kind"] = kindName(item.kind);
    json["name"] = messageTextToUtf8(item.rawName, messageCharset);
    json["size"] = item.size ? Json(*item.size) : Json(nullptr);
    json["parent"] = item.parent;
    json["children"] = item.children;
    json["charset"] = item.charset ? charsetJson(*item.charset) : Json(nullptr);
    json["date"] = item.dateSeconds ? Json(isoDate(*item.dateSeconds)) : Json(nullptr);
    return json;
}

// Lists one message; false when anything about it failed.
bool listMessage(const Run &run, const MessageInput &input, const ListOptions &options, bool withTitle) {
    OpenedMessage opened = openMessage(run, input, options.open);
    if (!opened.message) {
        reportMessageFailure(input, options.json, opened.error);
        return false;
    }
    const ItemListing listing = listItems(*opened.message);
    if (listing.status != STATUS_OK) {
        reportMessageFailure(input, options.json,
                             describeSlotFailure("its items could not be listed", listing.status, run.verbose),
                             listing.status);
        return false;
    }
    const bool allOk = std::all_of(listing.items.begin(), listing.items.end(),
                                   [](const ItemView &item) { return item.status == STATUS_OK; });
    if (options.json) {
        Json items = Json::array();
        for (const ItemView &item : listing.items) items.push_back(itemJson(item, listing.charset, run.verbose));
        Json json = messageDocument(input);
        json["charset"] = charsetJson(listing.charset);
        json["items"] = std::move(items);
        printJson(json);
    } else {
        if (withTitle) writeStdout(withoutControls(input.label) + ":\n");
        std::vector<std::vector<std::string>> rows{{"#", "kind", "name", "size", "parent", "children", "charset", "date"}};
        for (const ItemView &item : listing.items) rows.push_back(tableRow(item, listing.charset, run.verbose));
        printTable(rows);
    }
    if (!allOk) reportError(input.label, "the reader could not describe every item");
    return allOk;
}

}  // namespace

int runList(const Run &run, const ListOptions &options) {
    int status = kExitOk;
    const InputSet inputs = gatherInputs(run, options.inputs, options.followLinks, status);
    for (size_t i = 0; i < inputs.messages.size(); ++i) {
        if (i > 0 && !options.json) writeStdout("\n");
        if (!listMessage(run, inputs.messages[i], options, inputs.messages.size() > 1))
            status = std::max(status, kExitFailure);
    }
    if (!finishStdout()) status = std::max(status, kExitFailure);
    return status;
}

}  // namespace emlhost::tool
