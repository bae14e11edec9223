// attachments.cpp - item lookup, naming and the extraction into files.
#include "attachments.h"

#include "display_text.h"
#include "file_output.h"
#include "items.h"
#include "session.h"
#include "status_text.h"

namespace emlhost::tool {

namespace fs = std::filesystem;

namespace {

void noteFailure(ExtractionReport &report, int32_t status, std::string error) {
    if (report.firstFailedStatus == STATUS_OK) report.firstFailedStatus = status;
    report.errors.push_back(std::move(error));
}

std::string itemLabel(int32_t item) { return "item " + std::to_string(item); }

}  // namespace

std::vector<int32_t> attachmentItems(const Message &message, std::vector<std::string> &errors) {
    std::vector<int32_t> items;
    const ItemListing listing = listItems(message);
    if (listing.status != STATUS_OK) {
        errors.push_back(describeSlotFailure("container info", listing.status));
        return items;
    }
    for (const ItemView &item : listing.items) {
        if (item.status != STATUS_OK)
            errors.push_back(itemLabel(item.number) + ": " + describeSlotFailure("item info", item.status));
        else if (item.kind == ITEM_ATTACHMENT)
            items.push_back(item.number);
    }
    return items;
}

ExtractionReport extractAttachments(const Message &message, const std::vector<int32_t> &items,
                                    const fs::path &folder, bool overwrite, NameAllocator &names) {
    ExtractionReport report;
    const int32_t charset = messageCharset(message);
    for (int32_t item : items) {
        const ItemView view = itemInfo(message, item);
        if (view.status != STATUS_OK) {
            noteFailure(report, view.status, itemLabel(item) + ": " + describeSlotFailure("item info", view.status));
            continue;
        }
        if (view.kind != ITEM_ATTACHMENT) {
            noteFailure(report, STATUS_BAD_ARGUMENT,
                        itemLabel(item) + " is the " + kindName(view.kind) + ", not an attachment");
            continue;
        }
        const std::string name = names.claim(makeSafeFileName(messageTextToUtf8(view.rawName, charset), item));
        const fs::path target = folder / pathFromUtf8(name);
        std::string error;
        auto file = NewFile::create(target, overwrite, error);
        if (!file) {
            noteFailure(report, STATUS_FAILED, pathToUtf8(target) + ": " + error);
            continue;
        }
        FileOutputStream output(*file);
        const EmlExtractItemFn slot = message.plugin().extractItem();
        const int32_t status =
            slot ? slot(message.context(), item, output.raw(), nullptr, nullptr, 0) : STATUS_FAILED;
        if (status != STATUS_OK) {
            file->discard();
            noteFailure(report, status, itemLabel(item) + ": " + describeSlotFailure("extraction", status) +
                                            "; removed the partial file " + pathToUtf8(target));
            continue;
        }
        if (!file->commit(error)) {
            noteFailure(report, STATUS_FAILED,
                        pathToUtf8(target) + ": could not be written (" + error + "); removed the partial file");
            continue;
        }
        report.written.push_back(WrittenFile{item, name, file->size()});
    }
    return report;
}

}  // namespace emlhost::tool
