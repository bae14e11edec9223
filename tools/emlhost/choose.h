// choose.h - which items "extract" writes: by number, name or glob
// (-i/--item), by type (--type), attachments or inline parts only.
#ifndef EMLHOST_CHOOSE_H
#define EMLHOST_CHOOSE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "items.h"

namespace emlhost::tool {

struct ItemChoice {
    std::vector<std::string> items;  // numbers, names or globs, any of which chooses an item
    std::vector<std::string> types;  // globs over the type ("image/*"), any of which
    bool attachments = false;        // only items with a name of their own
    bool inlineParts = false;        // only items without one
    bool everyAttachment() const { return items.empty() && types.empty() && !attachments && !inlineParts; }
};

struct ChosenItems {
    std::vector<int32_t> numbers;     // in item order
    std::vector<std::string> errors;  // choices that match no item, in words
    std::string failure;              // set when an item could not be described: nothing is chosen
};

// Whether an item can be written to a file: an attachment, or an attached
// message. The message opened is the one message without a parent (emlhost
// opens messages to extract from without a root folder).
bool isExtractable(const ItemView &item);

// Walks the message's items one at a time. With no choice at all, every
// extractable item. A number or a plain name that matches no item is an
// error that says which exist; a glob or a type that matches nothing is
// not. failure is set (and nothing chosen) when the items cannot be listed.
ChosenItems chooseItems(const Message &message, const ItemChoice &choice, bool verbose);

// The MIME type emlhost gives a name, from its extension ("report.PDF":
// "application/pdf"); application/octet-stream when it has none it knows.
// The reader's item records carry no content type.
std::string_view typeOfName(std::string_view name);

// Shell-style globs: '*' any run, '?' one character, "[a-z]" and "[!...]"
// a set; ASCII letters match either case, as names from mail come in both.
bool globMatches(std::string_view pattern, std::string_view text);
bool isGlob(std::string_view text);

}  // namespace emlhost::tool

#endif
