// items.h - the items of an opened message as emlhost shows them: every
// field the item-info slot may leave untouched is marked as absent.
#ifndef EMLHOST_ITEMS_H
#define EMLHOST_ITEMS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emlhost_lib.h"

namespace emlhost::tool {

struct ItemView {
    int32_t number = 0;
    int32_t status = STATUS_OK;
    int32_t kind = -1;
    std::string rawName;                 // as the reader reports it
    std::optional<int32_t> size;
    int32_t parent = -1;
    std::vector<int32_t> children;
    std::optional<int32_t> charset;      // the message item only
    std::optional<int64_t> dateSeconds;  // the message item only, when it has a date
};

// What container info says of a message. Its items are then asked for one
// at a time (itemInfo) and dropped once used: whatever the number of
// parts, a listing holds one item.
struct ItemCount {
    int32_t status = STATUS_OK;  // container info's status
    int32_t count = 0;
    int32_t charset = 7;
};

ItemCount countItems(const Message &message);
ItemView itemInfo(const Message &message, int32_t number);

// The depth of each item in the tree, for items given in number order (a
// parent before its children, as the reader numbers them): only the
// enclosing items of the last one are kept.
class TreeDepth {
public:
    size_t depthOf(const ItemView &item);

private:
    std::vector<int32_t> ancestors_;
};

const char *kindName(int32_t kind);
// Numbers in order with runs of three or more as "first-last" ("1,2,4-9").
std::string numberList(const std::vector<int32_t> &numbers);
// "2005-01-12T09:20:30Z"
std::string isoDate(int64_t secondsSince1970);

}  // namespace emlhost::tool

#endif
