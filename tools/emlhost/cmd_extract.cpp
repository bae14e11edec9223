// cmd_extract.cpp - "emlhost extract": the chosen items of each message
// into a folder (DIR/<input name>/ when there are several messages), or one
// item to standard output.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "attachments.h"
#include "commands.h"
#include "console.h"
#include "file_output.h"
#include "interrupt.h"
#include "session.h"
#include "status_text.h"

namespace emlhost::tool {

namespace fs = std::filesystem;

namespace {

// A file named after the input that holds no message (an attachment
// extracted before, say) is an item name in the old form, not an input.
bool holdsNoMessage(const std::string &argument) {
    std::error_code code;
    if (!fs::is_regular_file(pathFromUtf8(argument), code)) return false;
    std::string error;
    const auto file = InputFile::open(argument, true, error);
    return file && classifyContent(file->head()) == Content::Other;
}

// The old form "extract FILE 1 2": after the first argument, one that
// names no input is an item choice.
void takeOldFormItems(ExtractOptions &options) {
    if (!options.choice.items.empty() || options.inputs.size() < 2) return;
    std::vector<std::string> inputs{options.inputs.front()};
    for (size_t i = 1; i < options.inputs.size(); ++i) {
        const std::string &argument = options.inputs[i];
        (!namesInput(argument) || holdsNoMessage(argument) ? options.choice.items : inputs).push_back(argument);
    }
    options.inputs = std::move(inputs);
}

// The extraction slot's output straight to standard output.
class StdoutStream {
public:
    StdoutStream() {
        stream_.open = [](HostStream *) -> int32_t { return 1; };
        stream_.write = [](HostStream *, const void *source, int32_t count) -> int32_t {
            if (!source || count <= 0) return 0;
            writeStdout(std::string_view(static_cast<const char *>(source), static_cast<size_t>(count)));
            return count;
        };
        stream_.seek = [](HostStream *, int32_t offset, int32_t origin) -> int32_t {
            return offset == 0 && origin == 0 ? 1 : 0;
        };
        stream_.close = [](HostStream *) -> int32_t { return 1; };
    }
    HostStream *raw() { return &stream_; }

private:
    HostStream stream_{};
};

// One message opened and its items chosen.
struct Chosen {
    OpenedMessage opened;
    std::vector<int32_t> items;
    bool ok = true;         // opened and listed
    bool misnamed = false;  // some choice matched no item (said already)
};

Chosen openAndChoose(const Run &run, const MessageInput &input, const ItemChoice &choice, int &status) {
    Chosen chosen;
    chosen.opened = openMessage(run, input);
    if (!chosen.opened.message) {
        reportError(input.label, chosen.opened.error);
        status = std::max(status, kExitFailure);
        chosen.ok = false;
        return chosen;
    }
    ItemListing listing;
    std::string error;
    if (!listMessageItems(*chosen.opened.message, listing, error, run.verbose)) {
        reportError(input.label, error);
        status = std::max(status, kExitFailure);
        chosen.ok = false;
        return chosen;
    }
    ChosenItems items = chooseItems(listing, choice);
    for (const std::string &problem : items.errors) reportError(input.label, problem);
    chosen.misnamed = !items.errors.empty();
    if (chosen.misnamed) status = std::max(status, kExitUsage);
    chosen.items = std::move(items.numbers);
    return chosen;
}

int extractToStdout(const Run &run, const InputSet &inputs, const ExtractOptions &options, int status) {
    std::vector<std::pair<const MessageInput *, Chosen>> all;
    size_t count = 0;
    for (const MessageInput &input : inputs.messages) {
        Chosen chosen = openAndChoose(run, input, options.choice, status);
        count += chosen.items.size();
        all.emplace_back(&input, std::move(chosen));
    }
    if (status != kExitOk) return status;
    if (count != 1) {
        reportLine("--stdout writes one item, and " + std::to_string(count) + (count == 1 ? " is" : " are") +
                   " chosen; choose one with -i (emlhost list shows the items)");
        return kExitUsage;
    }
    for (auto &[input, chosen] : all) {
        if (chosen.items.empty()) continue;
        const Message &message = *chosen.opened.message;
        StdoutStream out;
        const int32_t result = message.plugin().extractItem()(message.context(), chosen.items.front(), out.raw(),
                                                              nullptr, nullptr, 0);
        if (result != STATUS_OK) {
            reportError(input->label, "item " + std::to_string(chosen.items.front()) + ": " +
                                          describeSlotFailure("could not be extracted", result, run.verbose));
            status = kExitFailure;
        }
    }
    if (!finishStdout()) status = std::max(status, kExitFailure);
    return status;
}

void printWritten(const fs::path &folder, const ExtractionReport &report) {
    std::string out;
    for (const WrittenFile &file : report.written)
        out += pathToUtf8(folder / pathFromUtf8(file.name)) + "\t" + std::to_string(file.size) + " bytes" +
               (file.kept ? " (kept)" : "") + "\n";
    writeStdout(out);
}

}  // namespace

int runExtract(const Run &run, ExtractOptions options) {
    takeOldFormItems(options);
    if (options.folder == "-") {
        reportLine("extract: -d - would be a folder named \"-\"; -O (--stdout) writes an item to standard output");
        return kExitUsage;
    }
    if (options.toStdout && standardOutputIsTerminal()) {
        reportLine("extract: standard output is a terminal; send --stdout into a file or a pipe (> file, | less)");
        return kExitUsage;
    }
    if (!options.toStdout) watchInterrupts();
    int status = kExitOk;
    const InputSet inputs = gatherInputs(run, options.inputs, options.followLinks, status);
    if (options.toStdout) return extractToStdout(run, inputs, options, status);

    ExtractionSettings settings;
    settings.existing = options.force ? Existing::Replace : options.skipExisting ? Existing::Keep : Existing::Refuse;
    settings.writerThreads = std::thread::hardware_concurrency();
    settings.verbose = run.verbose;
    OutputStop stop;
    settings.stop = &stop;
    const fs::path root = pathFromUtf8(options.folder);
    const bool several = inputs.messages.size() > 1;
    const std::vector<fs::path> folders = assignFolders(inputs.messages, root);
    bool rootMade = false;
    for (size_t i = 0; i < inputs.messages.size() && !stop.stopped() && !interrupted(); ++i) {
        const MessageInput &input = inputs.messages[i];
        Chosen chosen = openAndChoose(run, input, options.choice, status);
        if (!chosen.ok) continue;
        if (chosen.items.empty()) {
            if (chosen.misnamed) continue;
            writeStdout((several ? input.label + ": " : "") +
                        (options.choice.everyAttachment() ? "no attachments\n" : "no item chosen\n"));
            continue;
        }
        OutputError error;
        if (!rootMade && !makeRootFolder(root, error)) {
            if (!stop.take(error)) reportLine(error.text);
            status = std::max(status, kExitFailure);
            break;
        }
        rootMade = true;
        const fs::path &folder = several ? folders[i] : root;
        if (several && !makeFolderBelow(root, folder.lexically_relative(root), settings.existing, error)) {
            if (!stop.take(error)) reportError(input.label, error.text);
            status = std::max(status, kExitFailure);
            continue;
        }
        NameAllocator names;
        const ExtractionReport report = extractAttachments(*chosen.opened.message, chosen.items, folder, names,
                                                           settings);
        printWritten(folder, report);
        for (const std::string &problem : report.errors) reportError(input.label, problem);
        if (!report.ok()) status = std::max(status, kExitFailure);
    }
    if (const auto first = stop.first()) {
        reportLine(first->text + "; stopped there (make the folder writable, or choose another with -d)");
        status = std::max(status, kExitFailure);
    }
    const bool written = finishStdout();
    if (interrupted()) {
        reportLine("interrupted: the files listed above are complete; the one being written was removed");
        return interruptExitStatus();
    }
    return written ? status : std::max(status, kExitFailure);
}

}  // namespace emlhost::tool
