// attachments.h - writing a message's attachments into a folder under safe,
// distinct names; shared by "extract" and "batch".
#ifndef EMLHOST_ATTACHMENTS_H
#define EMLHOST_ATTACHMENTS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "safe_names.h"

namespace emlhost::tool {

struct WrittenFile {
    int32_t item = 0;
    std::string name;  // the file name inside the folder
    uint64_t size = 0;
};

struct ExtractionReport {
    std::vector<WrittenFile> written;
    std::vector<std::string> errors;  // one line per failure, already in words
    int32_t firstFailedStatus = STATUS_OK;
    bool ok() const { return errors.empty(); }
};

// The attachments' item numbers (every item whose kind is attachment).
std::vector<int32_t> attachmentItems(const Message &message, std::vector<std::string> &errors);

// Extracts the given items into folder. Names come from the reader, are
// decoded to UTF-8 and made safe; names already in the allocator are
// avoided. A failed extraction leaves no file behind. With writerThreads,
// up to that many threads (a few at most) create and fill the files of
// small attachments while the calling thread extracts the next ones.
ExtractionReport extractAttachments(const Message &message, const std::vector<int32_t> &items,
                                    const std::filesystem::path &folder, bool overwrite, NameAllocator &names,
                                    unsigned writerThreads = 0);

}  // namespace emlhost::tool

#endif
