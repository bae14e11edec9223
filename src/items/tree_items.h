// tree_items.h - the item slots of the tree view (OPEN_MIME_TREE). Each
// slot of the catalogue and of extraction branches here, at its top, when
// the context holds a tree; the arguments are checked as the flat slots
// check them.
#ifndef EMLREADER_ITEMS_TREE_ITEMS_H
#define EMLREADER_ITEMS_TREE_ITEMS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/context.h"
#include "items/items.h"

namespace eml {

int32_t treeContainerInfo(ReaderContext *context, ContainerInfo *info, ExRequest *request);
int32_t treeItemInfo(ReaderContext *context, int32_t item, ItemInfo *info, ExRequest *request);
int32_t treeSubfileInfo(ReaderContext *context, int32_t index, LegacyItemInfo *info);

// What extracting attachment index (the legacy numbering) reads: the
// item's content and its decoding (an attached message's bytes as they
// stand). False for an index outside the items.
bool treeExtraction(const ReaderContext *context, int32_t index, PartEntry *part, Decoding *decoding);

// The name of the part in record index: its file name, or for an unnamed
// part "part-" + its position + an extension, written into room (size
// bytes, enough for any position).
std::string_view treeItemName(const TreeState *tree, int32_t index, char *room, size_t size);

}  // namespace eml

#endif  // EMLREADER_ITEMS_TREE_ITEMS_H
