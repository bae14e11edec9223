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

// An empty list shows as "-", so the column is never blank.
std::string childList(const std::vector<int32_t> &children) { return children.empty() ? "-" : numberList(children); }

// An unset charset shows as "-"; a charset numbered 0 is still a value and gets its number and
// label.
std::string charsetCell(const std::optional<int32_t> &charset) {
    if (!charset) return "-";
    return std::to_string(*charset) + " " + std::string(charsetNumberLabel(*charset));
}

// The name column shows the tree: two spaces per level below the top.
std::vector<std::string> tableRow(const ItemView &item, size_t depth, int32_t messageCharset, bool verbose) {
    // A failed item has three cells instead of eight, with the reason in the name column. widen
    // and appendRow accept such short rows.
    if (item.status != STATUS_OK)
        return {std::to_string(item.number), "error", describeSlotFailure("not described", item.status, verbose)};
    // The indent is added after forTerminal has treated the name: at depth 2 the name starts after
    // four spaces. The cells must keep the order of kTableHead.
    return {std::to_string(item.number),
            kindName(item.kind),
            std::string(2 * depth, ' ') + forTerminal(messageTextToUtf8(item.rawName, messageCharset)),
            item.size ? std::to_string(*item.size) : "-",
            std::to_string(item.parent),
            childList(item.children),
            charsetCell(item.charset),
            item.dateSeconds ? isoDate(*item.dateSeconds) : "-"};
}

const std::vector<std::string> kTableHead{"#", "kind", "name", "size", "parent", "children", "charset", "date"};

// Every row of the message's table, one item at a time: the rows are
// made twice (once for the column widths, once to print them) rather
// than held, so the table costs one row whatever the number of items.
template <class Visit>
bool forEachRow(const Message &message, const ItemCount &items, bool verbose, Visit visit) {
    // A failed item clears the result but doesn't end the loop, so later items still get their
    // rows.
    bool allOk = true;
    // Made anew for each pass and asked in rising item order, so the printing pass starts from the
    // same state as the measuring one.
    TreeDepth tree;
    for (int32_t number = 0; number < items.count; ++number) {
        const ItemView item = itemInfo(message, number);
        allOk = allOk && item.status == STATUS_OK;
        visit(tableRow(item, item.status == STATUS_OK ? tree.depthOf(item) : 0, items.charset, verbose));
    }
    return allOk;
}

// Widths are counted in display columns, not bytes. Widths 1 and 4 with a row of widths 2 and 3
// become 2 and 4; columns the row lacks keep their width.
void widen(std::vector<size_t> &widths, const std::vector<std::string> &row) {
    if (row.size() > widths.size()) widths.resize(row.size(), 0);
    for (size_t column = 0; column < row.size(); ++column)
        widths[column] = std::max(widths[column], displayWidth(row[column]));
}

void appendRow(const std::vector<size_t> &widths, const std::vector<std::string> &row, std::string &out) {
    for (size_t column = 0; column < row.size(); ++column) {
        out += row[column];
        // A cell 4 wide in a column of 6 gets 4 spaces: 2 to fill it and 2 as the gap. The row
        // must have been through widen first, or the unsigned subtraction would wrap. The last
        // cell gets no trailing spaces.
        if (column + 1 < row.size()) out.append(widths[column] - displayWidth(row[column]) + 2, ' ');
    }
    out += "\n";
}

// 65536 bytes. The size is tested after a row or item is added, so the buffer can pass this before
// it is written out.
constexpr size_t kOutputChunk = size_t{1} << 16;

// The head is measured and printed like any row, so a message without items still gives its
// heading line. Only the printing pass's result is returned.
bool printTable(const Message &message, const ItemCount &items, bool verbose) {
    std::vector<size_t> widths;
    widen(widths, kTableHead);
    forEachRow(message, items, verbose, [&](const std::vector<std::string> &row) { widen(widths, row); });
    std::string out;
    appendRow(widths, kTableHead, out);
    const bool allOk = forEachRow(message, items, verbose, [&](const std::vector<std::string> &row) {
        appendRow(widths, row, out);
        if (out.size() >= kOutputChunk) {
            writeStdout(out);
            out.clear();
        }
    });
    writeStdout(out);
    return allOk;
}

Json charsetJson(int32_t number) { return Json{{"number", number}, {"name", charsetNumberLabel(number)}}; }

// A failed item carries just its number, status and error. For a described one, missing values are
// written as null, so its keys are the same for every such item.
Json itemJson(const ItemView &item, int32_t messageCharset, bool verbose) {
    Json json{{"number", item.number}};
    if (item.status != STATUS_OK) {
        json["status"] = item.status;
        json["error"] = describeSlotFailure("not described", item.status, verbose);
        return json;
    }
    json["kind"] = kindName(item.kind);
    // The name is converted to UTF-8 but, unlike in the table, neither indented nor passed through
    // forTerminal.
    json["name"] = messageTextToUtf8(item.rawName, messageCharset);
    json["size"] = item.size ? Json(*item.size) : Json(nullptr);
    json["parent"] = item.parent;
    json["children"] = item.children;
    json["charset"] = item.charset ? charsetJson(*item.charset) : Json(nullptr);
    json["date"] = item.dateSeconds ? Json(isoDate(*item.dateSeconds)) : Json(nullptr);
    return json;
}

// The message's document, its items written out one at a time into the
// "items" array that ends it.
bool printItemsJson(const Message &message, const MessageInput &input, const ItemCount &items, bool verbose) {
    Json head = messageDocument(input);
    head["charset"] = charsetJson(items.charset);
    // Must be the last key set: the cut below relies on the text ending with this array.
    head["items"] = Json::array();
    const std::string whole = jsonText(head);  // ends with the empty array: "[]}"
    // Dropping the final "]}" leaves the array open, ending in "[", for the items to follow.
    std::string out = whole.substr(0, whole.size() - 2);
    bool allOk = true;
    for (int32_t number = 0; number < items.count; ++number) {
        const ItemView item = itemInfo(message, number);
        allOk = allOk && item.status == STATUS_OK;
        // The comma depends on the item number, not on whether out is empty, since out is also
        // empty just after a chunk is written.
        if (number > 0) out += ",";
        out += jsonText(itemJson(item, items.charset, verbose));
        if (out.size() >= kOutputChunk) {
            writeStdout(out);
            out.clear();
        }
    }
    // Closes the array and the document even when items failed; with no items the text is "[]}"
    // again.
    writeStdout(out + "]}\n");
    return allOk;
}

// Lists one message; false when anything about it failed.
bool listMessage(const Run &run, const MessageInput &input, const ListOptions &options, bool withTitle) {
    OpenedMessage opened = openMessage(run, input, options.open);
    if (!opened.message) {
        reportMessageFailure(input, options.json, opened.error);
        return false;
    }
    const ItemCount items = countItems(*opened.message);
    if (items.status != STATUS_OK) {
        reportMessageFailure(input, options.json,
                             describeSlotFailure("its items could not be listed", items.status, run.verbose),
                             items.status);
        return false;
    }
    // The title is left out of JSON output, where it would break the document.
    if (!options.json && withTitle) writeStdout(forTerminal(input.label) + ":\n");
    const bool allOk = options.json ? printItemsJson(*opened.message, input, items, run.verbose)
                                    : printTable(*opened.message, items, run.verbose);
    // Said once per message, after its output; the reason for each item stands in its own row or
    // object.
    if (!allOk) reportError(input.label, "the reader could not describe every item");
    return allOk;
}

}  // namespace

// A message that fails raises the status, and the rest are still listed.
int runList(const Run &run, const ListOptions &options) {
    int status = kExitOk;
    const InputSet inputs = gatherInputs(run, options.inputs, options.followLinks, status);
    for (size_t i = 0; i < inputs.messages.size(); ++i) {
        // A blank line separates tables, also after a message that failed; JSON documents follow
        // each other without one.
        if (i > 0 && !options.json) writeStdout("\n");
        if (!listMessage(run, inputs.messages[i], options, inputs.messages.size() > 1))
            status = std::max(status, kExitFailure);
    }
    // A failure in finishing the output counts even when every message was listed.
    if (!finishStdout()) status = std::max(status, kExitFailure);
    return status;
}

}  // namespace emlhost::tool
