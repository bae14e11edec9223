// cmd_extract.cpp - "emlhost extract": the chosen items of each message
// into a folder (DIR/<input name>/ when there are several messages), or one
// item to standard output.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "attachments.h"
#include "commands.h"
#include "console.h"
#include "display_text.h"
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
    // With an error code passed, is_regular_file returns false instead of throwing when the path
    // can't be examined. A folder or a missing path therefore gives false here, and the caller
    // goes on treating the argument as an input.
    std::error_code code;
    if (!fs::is_regular_file(pathFromUtf8(argument), code)) return false;
    std::string error;
    const auto file = InputFile::open(argument, true, error);
    // A file that can't be opened also gives false and stays an input; the error text is dropped
    // here.
    return file && classifyContent(file->head()) == Content::Other;
}

// The old form "extract FILE 1 2": after the first argument, one that
// names no input is an item choice.
void takeOldFormItems(ExtractOptions &options) {
    // Items already chosen, or a single argument, leave the command line as it is.
    if (!options.choice.items.empty() || options.inputs.size() < 2) return;
    // The first argument is an input whatever it names. "a.eml 1 2" becomes the input a.eml and
    // the items 1 and 2, unless a message file is itself named 1 or 2.
    std::vector<std::string> inputs{options.inputs.front()};
    for (size_t i = 1; i < options.inputs.size(); ++i) {
        // The reference points into options.inputs, so the new list is built apart and moved in
        // only after the loop.
        const std::string &argument = options.inputs[i];
        (!namesInput(argument) || holdsNoMessage(argument) ? options.choice.items : inputs).push_back(argument);
    }
    options.inputs = std::move(inputs);
}

// The extraction slot's output straight to standard output. Once that
// fails, the message's input reports the end of the data, so the reader
// stops decoding; close then returns 0.
class StdoutStream {
public:
    // The stream keeps this object's address, so the object must stay where it was built while the
    // stream is in use. The input is held by reference and must outlive it.
    explicit StdoutStream(InputStream &input) : input_(input) {
        stream_.reserved0[0] = this;
        stream_.open = [](HostStream *) -> int32_t { return 1; };
        // A lambda without captures converts to the plain function pointer the slot takes; the
        // object is found again through reserved0[0].
        stream_.write = [](HostStream *stream, const void *source, int32_t count) -> int32_t {
            if (!stream || !source || count <= 0) return 0;
            writeStdout(std::string_view(static_cast<const char *>(source), static_cast<size_t>(count)));
            if (standardOutputFailed()) static_cast<StdoutStream *>(stream->reserved0[0])->input_.endData(true);
            // The full count is returned even after a failed write: the failure reaches the reader
            // through endData and close.
            return count;
        };
        // Nothing can be rewound on standard output. Offset 0 from origin 0 is accepted without
        // moving anything, and every other seek returns 0.
        stream_.seek = [](HostStream *, int32_t offset, int32_t origin) -> int32_t {
            return offset == 0 && origin == 0 ? 1 : 0;
        };
        stream_.close = [](HostStream *) -> int32_t { return standardOutputFailed() ? 0 : 1; };
    }
    HostStream *raw() { return &stream_; }

private:
    HostStream stream_{};
    InputStream &input_;
};

// One message opened and its items chosen.
struct Chosen {
    OpenedMessage opened;
    // Numbers within this message; empty when ok is false or when nothing was chosen.
    std::vector<int32_t> items;
    bool ok = true;         // opened and listed
    bool misnamed = false;  // some choice matched no item (said already)
};

// Opens one message and resolves the choice against it, reporting problems under the input's
// label. The status is only ever raised, so a later message can't hide an earlier failure.
Chosen openAndChoose(const Run &run, const MessageInput &input, const ItemChoice &choice, int &status) {
    Chosen chosen;
    chosen.opened = openMessage(run, input);
    if (!chosen.opened.message) {
        reportError(input.label, chosen.opened.error);
        status = std::max(status, kExitFailure);
        chosen.ok = false;
        return chosen;
    }
    ChosenItems items = chooseItems(*chosen.opened.message, choice, run.verbose);
    if (!items.failure.empty()) {
        reportError(input.label, items.failure);
        status = std::max(status, kExitFailure);
        chosen.ok = false;
        return chosen;
    }
    for (const std::string &problem : items.errors) reportError(input.label, problem);
    chosen.misnamed = !items.errors.empty();
    // An unmatched choice raises the status but leaves ok true, so the items that did match can
    // still be extracted into a folder.
    if (chosen.misnamed) status = std::max(status, kExitUsage);
    chosen.items = std::move(items.numbers);
    return chosen;
}

// All messages are opened and their choices counted before the first byte is written, so a refused
// run leaves standard output without partial data.
int extractToStdout(const Run &run, const InputSet &inputs, const ExtractOptions &options, int status) {
    std::vector<std::pair<const MessageInput *, Chosen>> all;
    size_t count = 0;
    for (const MessageInput &input : inputs.messages) {
        Chosen chosen = openAndChoose(run, input, options.choice, status);
        count += chosen.items.size();
        all.emplace_back(&input, std::move(chosen));
    }
    // This includes problems from gathering the inputs and choices that matched nothing; here,
    // unlike with folders, either one stops the run.
    if (status != kExitOk) return status;
    // The count runs over all messages: two messages with one chosen item each give 2 and are
    // refused, as is 0.
    if (count != 1) {
        reportLine("--stdout writes one item, and " + std::to_string(count) + (count == 1 ? " is" : " are") +
                   " chosen; choose one with -i (emlhost list shows the items)");
        return kExitUsage;
    }
    // As the total is exactly one, a single entry gets past the empty check, and front() is its
    // only item.
    for (auto &[input, chosen] : all) {
        if (chosen.items.empty()) continue;
        Message &message = *chosen.opened.message;
        StdoutStream out(message.input());
        const int32_t result = message.plugin().extractItem()(message.context(), chosen.items.front(), out.raw(),
                                                              nullptr, nullptr, 0);
        if (result != STATUS_OK && !standardOutputFailed()) {  // a failed write is said by finishStdout
            reportError(input->label, "item " + std::to_string(chosen.items.front()) + ": " +
                                          describeSlotFailure("could not be extracted", result, run.verbose));
            status = kExitFailure;
        }
    }
    if (!finishStdout()) status = std::max(status, kExitFailure);
    return status;
}

// Each file as it is done: "DIR/name<TAB>N bytes".
void printWritten(const fs::path &folder, const WrittenFile &file) {
    writeStdout(forTerminal(pathToUtf8(folder / pathFromUtf8(file.name))) + "\t" + std::to_string(file.size) +
                " bytes" + (file.kept ? " (kept)" : "") + "\n");
}

}  // namespace

int runExtract(const Run &run, ExtractOptions options) {
    // Must come before gatherInputs, which would otherwise receive the item names as inputs.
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
    // force wins when both options are set; with neither, existing files are refused.
    settings.existing = options.force ? Existing::Replace : options.skipExisting ? Existing::Keep : Existing::Refuse;
    settings.writerThreads = std::thread::hardware_concurrency();
    settings.verbose = run.verbose;
    // One stop is shared by all messages through settings, so an error it takes while one message
    // is handled also ends the loop over the rest.
    OutputStop stop;
    settings.stop = &stop;
    const fs::path root = pathFromUtf8(options.folder);
    const bool several = inputs.messages.size() > 1;
    // Indexed like inputs.messages, and used only when there are several.
    const std::vector<fs::path> folders = assignFolders(inputs.messages, root);
    // The root is made on reaching the first message with chosen items, so a run that finds none
    // doesn't ask for the folder.
    bool rootMade = false;
    for (size_t i = 0; i < inputs.messages.size() && !stop.stopped() && !interrupted(); ++i) {
        const MessageInput &input = inputs.messages[i];
        Chosen chosen = openAndChoose(run, input, options.choice, status);
        if (!chosen.ok) continue;
        if (chosen.items.empty()) {
            if (chosen.misnamed) continue;
            writeStdout((several ? forTerminal(input.label) + ": " : "") +
                        (options.choice.everyAttachment() ? "no attachments\n" : "no item chosen\n"));
            continue;
        }
        OutputError error;
        if (!rootMade && !makeRootFolder(root, error)) {
            // An error the stop takes is reported once, after the loop; any other is reported
            // here.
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
        // A fresh allocator for each message: with several, each has its own folder, so names used
        // in one needn't be avoided in another.
        NameAllocator names;
        ExtractionEvents events;
        bool failed = false;
        events.written = [&](WrittenFile &&file) { printWritten(folder, file); };
        events.failed = [&](std::string &&problem) {
            reportError(input.label, problem);
            failed = true;
        };
        extractAttachments(*chosen.opened.message, chosen.items, folder, names, settings, events);
        if (failed) status = std::max(status, kExitFailure);
    }
    if (const auto first = stop.first()) {
        reportLine(first->text + "; stopped there (make the folder writable, or choose another with -d)");
        status = std::max(status, kExitFailure);
    }
    // Finished before the interrupt check, so the list of written files is completed on that path
    // too.
    const bool written = finishStdout();
    if (interrupted()) {
        reportLine("interrupted: the files listed above are complete; the one being written was removed");
        // The interrupt's exit status replaces whatever was collected before.
        return interruptExitStatus();
    }
    return written ? status : std::max(status, kExitFailure);
}

}  // namespace emlhost::tool
