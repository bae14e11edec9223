// names.cpp - readable names of the interface's codes, for messages of
// tests and tools.
#include "emlhost_lib.h"

namespace emlhost {

// Maps status and item-kind codes to text through two independent switches that share no state.
// Both return string literals, so callers have nothing to free and the pointer stays valid for the
// whole run. A code without a case gives an "unknown" text, not null.
const char *statusName(int32_t status) {
    switch (status) {
    case STATUS_OK: return "STATUS_OK";
    case STATUS_NO_MEMORY: return "STATUS_NO_MEMORY";
    case STATUS_FAILED: return "STATUS_FAILED";
    case STATUS_BAD_FORMAT: return "STATUS_BAD_FORMAT";
    case STATUS_OPEN_FAILED: return "STATUS_OPEN_FAILED";
    case STATUS_STREAM_ERROR: return "STATUS_STREAM_ERROR";
    case STATUS_BAD_ARGUMENT: return "STATUS_BAD_ARGUMENT";
    default: return "unknown status";
    }
}

const char *itemKindName(int32_t kind) {
    switch (kind) {
    case ITEM_MESSAGE: return "message";
    case ITEM_ATTACHMENT: return "attachment";
    case ITEM_FOLDER: return "folder";
    default: return "unknown kind";
    }
}

}  // namespace emlhost
