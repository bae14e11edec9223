// items.cpp - container and item info through the Ex slots.
#include "items.h"

#include <ctime>
#include <limits>

#include "charset_table.h"

namespace emlhost::tool {

namespace {

// Values the reader never writes, so that an untouched field shows.
constexpr int32_t kUntouched = std::numeric_limits<int32_t>::min();
constexpr uint32_t kUntouchedDateLow = 0xFFFFFFFFu;
constexpr uint32_t kUntouchedDateHigh = 0x7FFFFFFFu;

}  // namespace

// Asks the reader's item-info slot about one item. The result carries the slot's status, and after
// a failure only the name and children that were reported are filled in beside it.
ItemView itemInfo(const Message &message, int32_t number) {
    ItemView view;
    view.number = number;
    const EmlGetItemInfoFn slot = message.plugin().getItemInfo();
    if (!slot) {
        view.status = STATUS_FAILED;
        return view;
    }
    Request request;
    ItemInfo info{};
    // Filling the fields with marks before the call lets the code below tell a real 0 from a field
    // the slot never wrote.
    info.kind = kUntouched;
    info.size = kUntouched;
    info.charset = kUntouched;
    info.parent = kUntouched;
    info.date[0] = kUntouchedDateLow;
    info.date[1] = kUntouchedDateHigh;
    view.status = slot(message.context(), number, &info, request.raw());
    if (info.name) view.rawName = info.name;
    if (info.children && info.childCount > 0) view.children.assign(info.children, info.children + info.childCount);
    // The view holds copies by now, so both buffers can go back. Doing this before the status
    // check releases them after a failed call too.
    request.free(info.name);
    request.free(info.children);
    if (view.status != STATUS_OK) return view;
    view.kind = info.kind;
    if (info.size != kUntouched) view.size = info.size;
    view.parent = info.parent == kUntouched ? -1 : info.parent;
    if (info.charset != kUntouched) view.charset = info.charset;
    // The date is absent only when both halves still hold their marks; one half alone may equal
    // its mark in a real date.
    if (info.date[0] != kUntouchedDateLow || info.date[1] != kUntouchedDateHigh) view.dateSeconds = dateSeconds(info.date);
    return view;
}

ItemCount countItems(const Message &message) {
    ItemCount count;
    Request request;
    ContainerInfo info{};
    count.status = message.containerInfo(info, request);
    if (count.status != STATUS_OK) return count;
    count.count = info.itemCount > 0 ? info.itemCount : 0;
    count.charset = info.charset > 0 ? info.charset : EML_CHARSET_DEFAULT;
    return count;
}

// Pops until the item's parent is on top; what remains are its ancestors. Items 0, 1, 2, 3 with
// parents -1, 0, 1, 0 get depths 0, 1, 2, 1. A parent not on the stack empties it and gives depth
// 0.
size_t TreeDepth::depthOf(const ItemView &item) {
    while (!ancestors_.empty() && ancestors_.back() != item.parent) ancestors_.pop_back();
    const size_t depth = ancestors_.size();
    ancestors_.push_back(item.number);
    return depth;
}

// A message's children are its attachments in order, and with thousands of
// them a list of every number (and every row padded to it) would grow with
// their square.
std::string numberList(const std::vector<int32_t> &numbers) {
    std::string text;
    for (size_t i = 0; i < numbers.size();) {
        size_t last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
        if (!text.empty()) text += ",";
        text += std::to_string(numbers[i]);
        // A run of two is written as single numbers, so 1,2,4,5,6 becomes "1,2,4-6".
        if (last - i >= 2) {
            text += "-" + std::to_string(numbers[last]);
            i = last + 1;
        } else {
            ++i;
        }
    }
    return text;
}

const char *kindName(int32_t kind) {
    switch (kind) {
        case ITEM_MESSAGE: return "message";
        case ITEM_ATTACHMENT: return "attachment";
        case ITEM_FOLDER: return "folder";
        default: return "unknown";
    }
}

std::string isoDate(int64_t secondsSince1970) {
    const auto seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm parts{};
#ifdef _WIN32
    // The two functions take their arguments in opposite order and report failure differently:
    // gmtime_s by a nonzero result, gmtime_r by null.
    if (gmtime_s(&parts, &seconds) != 0) return "-";
#else
    if (!gmtime_r(&seconds, &parts)) return "-";
#endif
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return "-";
    return text;
}

}  // namespace emlhost::tool
