// cmd_list.cpp - "emlhost list": the items of each message as a table or
// as one JSON document per file.
#include <algorithm>
#include <string>
#include <vector>

#include "charset_table.h"
#include "commands.h"
#include "console.h"
#include "display_text.h"
#include "items.h"
#include "json_output.h"
#include "message_text.h"
#include "session.h"
#include "status_text.h"
#include "utf8.h"

namespace emlhost::tool {

namespace {

// Runs of three or more consecutive numbers as "first-last": a message's
// children are its attachments in order, and with thousands of them the
// column (and every row padded to it) would grow with their square.
std::string childList(const std::vector<int32_t> &children) {
    if (children.empty()) return "-";
    std::string text;
    for (size_t i = 0; i < children.size();) {
        size_t last = i;
        while (last + 1 < children.size() && children[last + 1] == children[last] + 1) ++last;
        if (!text.empty()) text += ",";
        text += std::to_string(children[i]);
        if (last - i >= 2) {
            text += "-" + std::to_string(children[last]);
            i = last + 1;
        } else {
            ++i;
        }
    }
    return text;
}

std::string charsetCell(const std::optional<int32_t> &charset) {
    if (!charset) return "-";
    return std::to_string(*charset) + " " + std::string(charsetNumberLabel(*charset));
}

// Width in characters (code points) of UTF-8 text.
size_t displayWidth(std::string_view text) {
    size_t width = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++width;
    }
    return width;
}

std::vector<std::string> tableRow(const ItemView &item, int32_t messageCharset) {
    if (item.status != STATUS_OK)
        return {std::to_string(item.number), "error", describeSlotFailure("item info", item.status)};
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

Json itemJson(const ItemView &item, int32_t messageCharset) {
    Json json{{"number", item.number}};
    if (item.status != STATUS_OK) {
        json["status"] = item.status;
        json["error"] = describeSlotFailure("item info", item.status);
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

// Lists one file; false when anything about it failed.
bool listFile(const Plugin &plugin, const std::string &path, const ListOptions &options, bool withTitle) {
    uint32_t flags = 0;
    if (options.rootItem) flags |= OPEN_ROOT_ITEM;
    if (options.attachmentsFolder) flags |= OPEN_ATTACHMENTS_FOLDER;
    OpenedMessage opened = openMessage(plugin, path, flags);
    if (!opened.message) {
        if (options.json) printJson(Json{{"file", path}, {"error", opened.error}});
        reportError(path, opened.error);
        return false;
    }
    const ItemListing listing = listItems(*opened.message);
    if (listing.status != STATUS_OK) {
        const std::string error = describeSlotFailure("container info", listing.status);
        if (options.json) printJson(Json{{"file", path}, {"status", listing.status}, {"error", error}});
        reportError(path, error);
        return false;
    }
    const bool allOk = std::all_of(listing.items.begin(), listing.items.end(),
                                   [](const ItemView &item) { return item.status == STATUS_OK; });
    if (options.json) {
        Json items = Json::array();
        for (const ItemView &item : listing.items) items.push_back(itemJson(item, listing.charset));
        printJson(Json{{"file", path}, {"charset", charsetJson(listing.charset)}, {"items", std::move(items)}});
    } else {
        if (withTitle) writeStdout(path + ":\n");
        std::vector<std::vector<std::string>> rows{{"#", "kind", "name", "size", "parent", "children", "charset", "date"}};
        for (const ItemView &item : listing.items) rows.push_back(tableRow(item, listing.charset));
        printTable(rows);
    }
    if (!allOk) reportError(path, "the reader could not describe every item");
    return allOk;
}

}  // namespace

int runList(const Plugin &plugin, const ListOptions &options) {
    bool allOk = true;
    for (size_t i = 0; i < options.files.size(); ++i) {
        if (i > 0 && !options.json) writeStdout("\n");
        allOk = listFile(plugin, options.files[i], options, options.files.size() > 1) && allOk;
    }
    if (!finishStdout()) return kExitFailure;
    return allOk ? kExitOk : kExitFailure;
}

}  // namespace emlhost::tool
