// attachments.h - writing a message's attachments into a folder under safe,
// distinct names; shared by "extract" and "batch".
#ifndef EMLHOST_ATTACHMENTS_H
#define EMLHOST_ATTACHMENTS_H

#include <cstdint>
#include <filesystem>
#include <functional>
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
    bool ok() const { return errors.empty(); }
};

// What becomes of the items, in item order, as they are done. Failures
// that stop the run (see stopsTheRun) or come of an interrupt are not
// passed on: the run's stop and the interrupt say them.
struct ExtractionEvents {
    std::function<void(WrittenFile &&)> written;
    std::function<void(std::string &&)> failed;  // the failure in words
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
// A file that cannot be written ends the reader's pass early (through the
// message's input) and is reported with the system's error. What is done
// is reported through events and not kept; true when every item was
// written.
bool extractAttachments(Message &message, const std::vector<int32_t> &items, const std::filesystem::path &folder,
                        NameAllocator &names, const ExtractionSettings &settings, const ExtractionEvents &events);
// The same, every outcome collected.
ExtractionReport extractAttachments(Message &message, const std::vector<int32_t> &items,
                                    const std::filesystem::path &folder, NameAllocator &names,
                                    const ExtractionSettings &settings);

}  // namespace emlhost::tool

#endif
