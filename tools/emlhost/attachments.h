// attachments.h - writing a message's attachments into a folder under safe,
// distinct names; shared by "extract" and "batch".
#ifndef EMLHOST_ATTACHMENTS_H
#define EMLHOST_ATTACHMENTS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "file_output.h"
#include "items.h"
#include "safe_names.h"

namespace emlhost::tool {

struct WrittenFile {
    int32_t item = 0;
    std::string name;  // the file name inside the folder
    uint64_t size = 0;
    std::string sha256;  // when asked for
    bool kept = false;   // there already, kept by --skip-existing
};

struct ExtractionReport {
    std::vector<WrittenFile> written;
    std::vector<std::string> errors;  // one line per failure, already in words
    int32_t firstFailedStatus = STATUS_OK;
    bool ok() const { return errors.empty(); }
};

struct ExtractionSettings {
    Existing existing = Existing::Refuse;
    bool hash = false;           // SHA-256 of every file written
    unsigned writerThreads = 0;  // see extractAttachments
    OutputStop *stop = nullptr;  // the run's first unwritable-output error
    bool verbose = false;        // status names in the errors
};

// Extracts the given items into folder. Names come from the reader, are
// decoded to UTF-8 and made safe; names already in the allocator are
// avoided. A failed extraction leaves no file behind. With writerThreads,
// up to that many threads (a few at most) create and fill the files of
// small attachments while the calling thread extracts the next ones. Once
// the output cannot be written at all (see stopsTheRun) the rest is left.
ExtractionReport extractAttachments(const Message &message, const std::vector<int32_t> &items,
                                    const std::filesystem::path &folder, NameAllocator &names,
                                    const ExtractionSettings &settings);

// The listing of the message with its item numbers, or the reason there is none.
bool listMessageItems(const Message &message, ItemListing &listing, std::string &error, bool verbose);

}  // namespace emlhost::tool

#endif
