// tree_items.cpp - the item catalogue of the tree view: container info,
// item info and the legacy attachment info and count, from the records
// and the item table the tree scan built. Item k (k >= 1, without the root
// folder) is the record items[k - 1]: an attachment, or an attached
// message whose children are the items inside it.
//
// Names: an attachment's file name as the scan read it (RFC 2231 and
// RFC 2047 forms as tree.h describes), or for an unnamed part "part-",
// its position (the 1-based part numbers from the top, joined by ".") and
// the extension of its media type; an attached message is named and dated
// from its own header, as the message is.
#include <cstring>
#include <string_view>

#include "frame/slots.h"
#include "items/items.h"
#include "items/tree_items.h"
#include "structure/tree.h"

namespace eml {

namespace {

constexpr size_t kLegacyNameRoom = sizeof(LegacyItemInfo::name) - 1;
// Room for the name of any unnamed part: a part is at most kTreeDepth + 1
// levels down, each level's number and dot at most 11 bytes.
constexpr size_t kPathRoom = (kTreeDepth + 2) * 11 + 64;

int32_t shiftOf(const ReaderContext *context) { return hasRootItem(context) ? 1 : 0; }

// The records whose items are direct children of the message whose
// entities lie in [from, to): every item there but those inside a further
// attached message. Writes them (when out is set) and counts them.
int32_t childItems(const TreeState *tree, int32_t from, int32_t to, int32_t shift, int32_t *out) {
    int32_t count = 0;
    for (int32_t i = from; i < to;) {
        const TreeRecord &r = tree->records[i];
        if (r.item >= 1) {
            if (out) out[count] = r.item + shift;
            ++count;
        }
        i = r.kind == TREE_MESSAGE ? r.subtreeEnd : i + 1;
    }
    return count;
}

int32_t describeChildren(const TreeState *tree, ItemInfo *info, HostMemory *memory, int32_t from, int32_t to,
                         int32_t shift) {
    const int32_t count = childItems(tree, from, to, shift, nullptr);
    info->childCount = count;
    if (count == 0) return STATUS_OK;
    auto *children = static_cast<int32_t *>(allocForHost(memory, static_cast<size_t>(count) * sizeof(int32_t)));
    if (!children) return STATUS_NO_MEMORY;
    childItems(tree, from, to, shift, children);
    info->children = children;
    return STATUS_OK;
}

// The charset of the first body part inside the message whose entities
// lie in [from, to), as emlGetCharset reports one.
int32_t bodyCharset(const TreeState *tree, int32_t from, int32_t to) {
    for (int32_t i = from; i < to;) {
        const TreeRecord &r = tree->records[i];
        if (r.flags & TREE_BODY) return r.charset != 0 ? r.charset : kDefaultCharset;
        i = r.kind == TREE_MESSAGE ? r.subtreeEnd : i + 1;
    }
    return kDefaultCharset;
}

int32_t describeTop(ReaderContext *context, ItemInfo *info, HostMemory *memory, int32_t shift) {
    const TreeState *tree = context->tree;
    info->flags &= ~1u;
    info->kind = ITEM_MESSAGE;
    const int32_t status = describeChildren(tree, info, memory, 0, tree->recordCount, shift);
    if (status != STATUS_OK) return status;
    info->parent = shift - 1;
    info->charset = emlGetCharset(context, &info->charsetOut);
    char name[kMessageNameSize] = {};
    deriveMessageName(context, name, info->date);
    info->name = makeName(memory, shift ? kRootName : std::string_view{}, name[0] ? name : kFallbackName);
    if (!info->name) return STATUS_NO_MEMORY;
    info->size = context->fileSize;
    return STATUS_OK;
}

int32_t describeAttachedMessage(ReaderContext *context, ItemInfo *info, HostMemory *memory, int32_t index,
                                int32_t shift) {
    const TreeState *tree = context->tree;
    const TreeRecord &r = tree->records[index];
    info->flags &= ~1u;
    info->kind = ITEM_MESSAGE;
    const int32_t status = describeChildren(tree, info, memory, index + 1, r.subtreeEnd, shift);
    if (status != STATUS_OK) return status;
    info->parent = enclosingMessageItem(tree, index) + shift;
    info->charset = bodyCharset(tree, index + 1, r.subtreeEnd);
    info->charsetOut = 0;
    // The header of the message inside runs to its own content.
    const int32_t headerEnd = index + 1 < r.subtreeEnd ? tree->records[index + 1].contentStart : r.contentEnd;
    char name[kMessageNameSize] = {};
    deriveMessageName(context, name, info->date, r.contentStart, headerEnd);
    info->name = makeName(memory, attachmentPrefix(context), name[0] ? name : kFallbackName);
    if (!info->name) return STATUS_NO_MEMORY;
    info->size = r.contentEnd - r.contentStart;
    return STATUS_OK;
}

int32_t describeAttachment(ReaderContext *context, ItemInfo *info, HostMemory *memory, int32_t index, int32_t shift) {
    const TreeState *tree = context->tree;
    const TreeRecord &r = tree->records[index];
    info->kind = ITEM_ATTACHMENT;
    info->parent = enclosingMessageItem(tree, index) + shift;
    char unnamed[kPathRoom];
    info->name = makeName(memory, attachmentPrefix(context), treeItemName(tree, index, unnamed, sizeof unnamed));
    if (!info->name) return STATUS_NO_MEMORY;
    info->size = r.contentEnd - r.contentStart;
    return STATUS_OK;
}

// The end of the RFC 2047 encoded word at b ("=?charset?X?text?="), or
// npos when none begins there.
size_t encodedWordEnd(std::string_view name, size_t b) {
    const size_t coding = name.find('?', b + 2);
    if (coding == std::string_view::npos || coding + 2 >= name.size() || name[coding + 2] != '?') {
        return std::string_view::npos;
    }
    const size_t close = name.find("?=", coding + 3);
    return close == std::string_view::npos ? close : close + 2;
}

// The first bytes of name that fit the legacy record's field: cut at a
// character boundary (a UTF-8 lead byte keeps its continuation bytes) and
// never inside an RFC 2047 encoded word, which is dropped whole instead.
size_t legacyCut(std::string_view name, size_t room) {
    if (name.size() <= room) return name.size();
    size_t cut = room;
    while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;
    for (size_t b = name.find("=?"); b != std::string_view::npos && b < cut;) {
        const size_t end = encodedWordEnd(name, b);
        if (end == std::string_view::npos) {
            b = name.find("=?", b + 2);
            continue;
        }
        if (end > cut) return b;
        b = name.find("=?", end);
    }
    return cut;
}

}  // namespace

std::string_view treeItemName(const TreeState *tree, int32_t index, char *room, size_t size) {
    const TreeRecord &r = tree->records[index];
    if (r.flags & TREE_NAMED) return {reinterpret_cast<const char *>(tree->names.data) + r.nameOffset, r.nameLength};
    // "part-", the position and the extension, written from the end.
    const std::string_view extension = treeExtension(r.extension);
    size_t at = size - extension.size();
    std::memcpy(room + at, extension.data(), extension.size());
    for (int32_t i = index; at > 16;) {
        auto ordinal = static_cast<uint32_t>(i == 0 ? 1 : tree->records[i].ordinal);
        do {
            room[--at] = static_cast<char>('0' + ordinal % 10);
            ordinal /= 10;
        } while (ordinal != 0);
        i = tree->records[i].parent;
        if (i <= 0) break;
        room[--at] = '.';
    }
    constexpr std::string_view kPrefix = "part-";
    at -= kPrefix.size();
    std::memcpy(room + at, kPrefix.data(), kPrefix.size());
    return {room + at, size - at};
}

int32_t treeContainerInfo(ReaderContext *context, ContainerInfo *info, ExRequest *request) {
    if (!info || !request || !request->hostHandle || !request->memory) return STATUS_BAD_ARGUMENT;
    info->itemCount = context->tree->itemCount + 1 + shiftOf(context);
    info->charset = emlGetCharset(context, &info->charsetOut);
    return STATUS_OK;
}

int32_t treeItemInfo(ReaderContext *context, int32_t item, ItemInfo *info, ExRequest *request) {
    if (!info || !request || !request->memory) return STATUS_BAD_ARGUMENT;
    const TreeState *tree = context->tree;
    const int32_t shift = shiftOf(context);
    if (item < 0 || item >= tree->itemCount + 1 + shift) return STATUS_BAD_ARGUMENT;
    if (shift && item == 0) return describeFolder(info, request->memory);
    item -= shift;
    if (item == 0) return describeTop(context, info, request->memory, shift);
    const int32_t index = tree->items[item - 1];
    if (tree->records[index].kind == TREE_MESSAGE) {
        return describeAttachedMessage(context, info, request->memory, index, shift);
    }
    return describeAttachment(context, info, request->memory, index, shift);
}

bool treeExtraction(const ReaderContext *context, int32_t index, PartEntry *part, Decoding *decoding) {
    const TreeState *tree = context->tree;
    if (index < 0 || index >= tree->itemCount) return false;
    const TreeRecord &r = tree->records[tree->items[index]];
    part->start = r.contentStart;
    part->length = r.contentEnd - r.contentStart;
    constexpr Decoding kDecodings[] = {Decoding::Raw, Decoding::Base64, Decoding::QuotedPrintable, Decoding::Uuencode};
    *decoding = r.kind == TREE_MESSAGE || r.coding > CODING_UUENCODE ? Decoding::Raw : kDecodings[r.coding];
    return true;
}

int32_t treeSubfileInfo(ReaderContext *context, int32_t index, LegacyItemInfo *info) {
    info->reserved[0] = 0;
    info->reserved[1] = 0;
    info->reserved[2] = 0;
    info->text[0] = '\0';
    const TreeState *tree = context->tree;
    if (index < 0 || index >= tree->itemCount) return STATUS_FAILED;
    const int32_t record = tree->items[index];
    const TreeRecord &r = tree->records[record];
    char room[kPathRoom];
    std::string_view name;
    char messageName[kMessageNameSize] = {};
    if (r.kind == TREE_MESSAGE) {
        const int32_t headerEnd = record + 1 < r.subtreeEnd ? tree->records[record + 1].contentStart : r.contentEnd;
        deriveMessageName(context, messageName, nullptr, r.contentStart, headerEnd);
        name = messageName[0] ? std::string_view(messageName) : kFallbackName;
    } else {
        name = treeItemName(tree, record, room, sizeof room);
    }
    const size_t length = legacyCut(name, kLegacyNameRoom);
    std::memcpy(info->name, name.data(), length);
    info->name[length] = '\0';
    info->size = r.contentEnd - r.contentStart;
    return STATUS_OK;
}

}  // namespace eml
