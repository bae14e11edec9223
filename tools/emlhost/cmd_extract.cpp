// cmd_extract.cpp - "emlhost extract": attachments into a folder.
#include <cstdio>
#include <thread>

#include "attachments.h"
#include "commands.h"
#include "console.h"
#include "file_output.h"
#include "session.h"

namespace emlhost::tool {

int runExtract(const Plugin &plugin, const ExtractOptions &options) {
    OpenedMessage opened = openMessage(plugin, options.file);
    if (!opened.message) {
        reportError(options.file, opened.error);
        return kExitFailure;
    }
    std::vector<std::string> errors;
    const std::vector<int32_t> items = options.items.empty() ? attachmentItems(*opened.message, errors) : options.items;
    for (const std::string &error : errors) reportError(options.file, error);
    std::string folderError;
    const std::filesystem::path folder = pathFromUtf8(options.folder);
    if (!items.empty() && !makeFolders(folder, folderError)) {
        reportError(options.file, folderError);
        return kExitFailure;
    }
    NameAllocator names;
    const ExtractionReport report =
        extractAttachments(*opened.message, items, folder, options.force, names, std::thread::hardware_concurrency());
    std::string out;
    for (const WrittenFile &file : report.written)
        out += pathToUtf8(folder / pathFromUtf8(file.name)) + "\t" + std::to_string(file.size) + " bytes\n";
    if (items.empty() && errors.empty()) out = "no attachments\n";
    writeStdout(out);
    for (const std::string &error : report.errors) reportError(options.file, error);
    const bool written = finishStdout();
    return written && report.ok() && errors.empty() ? kExitOk : kExitFailure;
}

}  // namespace emlhost::tool
