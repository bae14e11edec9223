// catalogue.cpp - the item catalogue: the container info (how many items,
// which charset), the Ex item info of the root folder, the message and its
// attachments, and the legacy attachment info. Everything comes from the
// tables built at open, except the message's name and date, which a header
// pass derives on every call. Names and child lists are allocated from the
// request's memory and belong to the host.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "frame/slots.h"
#include "items/items.h"
#include "items/tree_items.h"

namespace eml {

namespace {

std::string_view partName(const PartEntry &part) { return {part.name, strnlen(part.name, kNameSize - 1)}; }

}  // namespace

bool hasRootItem(const ReaderContext *context) { return (context->openFlags & OPEN_ROOT_ITEM) != 0; }

std::string_view attachmentPrefix(const ReaderContext *context) {
    if (context->openFlags & OPEN_ATTACHMENTS_FOLDER) return kAttachmentsPrefix;
    return hasRootItem(context) ? kRootName : std::string_view{};
}

// A name block of (prefix + name + 2) x 4 bytes, room hosts expect for the
// wide form of a name; the name itself is stored as 8-bit text.
char *makeName(HostMemory *memory, std::string_view prefix, std::string_view name) {
    auto *block = static_cast<char *>(allocForHost(memory, (prefix.size() + name.size() + 2) * 4));
    if (!block) return nullptr;
    if (!prefix.empty()) std::memcpy(block, prefix.data(), prefix.size());
    if (!name.empty()) std::memcpy(block + prefix.size(), name.data(), name.size());
    block[prefix.size() + name.size()] = '\0';
    return block;
}

int32_t describeFolder(ItemInfo *info, HostMemory *memory) {
    info->kind = ITEM_FOLDER;
    info->childCount = 1;
    auto *children = static_cast<int32_t *>(allocForHost(memory, sizeof(int32_t)));
    if (!children) return STATUS_NO_MEMORY;
    children[0] = 1;
    info->children = children;
    info->parent = -1;
    info->flags = 0;
    info->name = makeName(memory, kRootName, {});
    return info->name ? STATUS_OK : STATUS_NO_MEMORY;
}

namespace {

int32_t describeMessage(ReaderContext *context, ItemInfo *info, HostMemory *memory, int32_t shift) {
    info->flags &= ~1u;
    info->kind = ITEM_MESSAGE;
    info->childCount = context->partCount;
    if (context->partCount > 0) {
        auto *children = static_cast<int32_t *>(
            allocForHost(memory, static_cast<size_t>(context->partCount) * sizeof(int32_t)));
        if (!children) return STATUS_NO_MEMORY;
        for (int32_t k = 0; k < context->partCount; ++k) children[k] = k + 1 + shift;
        info->children = children;
    }
    info->parent = shift - 1;
    info->charset = emlGetCharset(context, &info->charsetOut);
    char name[kMessageNameSize] = {};
    deriveMessageName(context, name, info->date);
    std::string_view messageName = name[0] ? std::string_view(name) : kFallbackName;
    info->name = makeName(memory, shift ? kRootName : std::string_view{}, messageName);
    if (!info->name) return STATUS_NO_MEMORY;
    info->size = context->fileSize;
    return STATUS_OK;
}

int32_t describeAttachment(ReaderContext *context, ItemInfo *info, HostMemory *memory, int32_t index,
                           int32_t shift) {
    if (!context->parts || !context->sections) return STATUS_FAILED;
    PartEntry &part = context->parts[index];
    info->kind = ITEM_ATTACHMENT;
    info->parent = shift;
    info->name = makeName(memory, attachmentPrefix(context), partName(part));
    if (!info->name) return STATUS_NO_MEMORY;
    info->size = computePartLength(context, &part);
    return STATUS_OK;
}

}  // namespace

int32_t computePartLength(const ReaderContext *context, PartEntry *part) {
    const int32_t section = part->sectionIndex;
    if (!context->sections || section < 0 || section >= context->sectionCount) return part->length;
    const int32_t end = context->sections[section].end;
    if (end < 0) return part->length;
    // A part whose header runs up to its section's end has no content; its
    // length is 0, never negative.
    const int64_t length = int64_t{end} - part->start;
    part->length = length > 0 ? static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)) : 0;
    return part->length;
}

int32_t EML_CALL emlGetContainerInfo(ReaderContext *context, ContainerInfo *info, ExRequest *request) {
    if (context && context->tree) return treeContainerInfo(context, info, request);
    if (!context || !info || !request || !request->hostHandle || !request->memory) return STATUS_BAD_ARGUMENT;
    info->itemCount = context->partCount + 1 + (hasRootItem(context) ? 1 : 0);
    info->charset = emlGetCharset(context, &info->charsetOut);
    return STATUS_OK;
}

int32_t EML_CALL emlGetItemInfo(ReaderContext *context, int32_t item, ItemInfo *info, ExRequest *request) {
    if (context && context->tree) return treeItemInfo(context, item, info, request);
    if (!context || !info || !request || !request->memory) return STATUS_BAD_ARGUMENT;
    const int32_t shift = hasRootItem(context) ? 1 : 0;
    const int32_t count = context->partCount + 1 + shift;
    if (item < 0 || item >= count) return STATUS_BAD_ARGUMENT;
    if (shift && item == 0) return describeFolder(info, request->memory);
    item -= shift;
    if (item == 0) return describeMessage(context, info, request->memory, shift);
    return describeAttachment(context, info, request->memory, item - 1, shift);
}

int32_t EML_CALL emlGetSubfileInfo(ReaderContext *context, int32_t index, LegacyItemInfo *info) {
    if (!context || !info) return STATUS_FAILED;
    if (context->tree) return treeSubfileInfo(context, index, info);
    info->reserved[0] = 0;
    info->reserved[1] = 0;
    info->reserved[2] = 0;
    info->text[0] = '\0';
    if (!context->parts || !context->sections || index < 0 || index >= context->partCount) return STATUS_FAILED;
    PartEntry &part = context->parts[index];
    std::string_view name = partName(part);
    std::memcpy(info->name, name.data(), name.size());
    info->name[name.size()] = '\0';
    info->size = computePartLength(context, &part);
    return STATUS_OK;
}

}  // namespace eml
