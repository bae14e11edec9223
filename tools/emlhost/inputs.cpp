// inputs.cpp - the arguments turned into messages: the one folder walk of
// emlhost, the check of what each file holds, mailboxes split, FILE:N.
#include "inputs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "file_output.h"
#include "platform.h"

namespace emlhost::tool {

namespace fs = std::filesystem;

namespace {

// Turns command-line arguments into a list of messages, gives each one an output folder and opens
// it for reading. collectInputs hands the arguments one by one to a Collector, which adds to one
// shared InputSet: messages, skipped entries and errors, so that a bad argument does not stop the
// others. A folder is walked first, its files are sorted and their first bytes checked on several
// threads, and only then are mailboxes split. assignFolders relies on the order this leaves, with
// the messages of one mailbox together and their numbers rising. openMessageInput later opens a
// message from its path, or from the spool kept with it when the source could be read only once.
struct FoundFile {
    fs::path path;
    fs::path relative;  // below the argument it was found in
    Content content = Content::Other;
    std::string error;  // set when its first bytes could not be read
};

std::string text(const fs::path &path) { return pathToUtf8(path); }

// Both cur and new must be real folders: symlink_status does not follow a link, and a status that
// cannot be read counts as no folder.
bool isMaildir(const fs::path &folder) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(folder / "cur", error)) &&
           fs::is_directory(fs::symlink_status(folder / "new", error));
}

// The one folder walk: depth first, explicit stack, every entry looked at
// once without following links unless asked to.
class FolderWalk {
public:
    // Both settings and inputs are held by reference and must outlive the walk. The output folder
    // is resolved with weakly_canonical because it need not exist yet; it stays empty when none is
    // set, and enterFolder then compares nothing.
    FolderWalk(const WalkSettings &settings, InputSet &inputs) : settings_(settings), inputs_(inputs) {
        std::error_code error;
        if (!settings.outputFolder.empty()) outputFolder_ = fs::weakly_canonical(settings.outputFolder, error);
    }

    void walk(const fs::path &root, std::vector<FoundFile> &found) {
        std::vector<std::pair<fs::path, fs::path>> pending{{root, fs::path()}};
        std::error_code error;
        // The root counts as visited from the start, so a link further down that leads back to it
        // is not walked again.
        visited_.insert(fs::weakly_canonical(root, error));
        while (!pending.empty()) {
            // Moved out and popped before list runs, since list pushes subfolders onto the same
            // vector and may reallocate it.
            auto [folder, relative] = std::move(pending.back());
            pending.pop_back();
            list(folder, relative, pending, found);
        }
    }

private:
    void skip(const fs::path &path, SkipReason reason) { inputs_.skipped.push_back(SkippedFile{text(path), reason}); }

    // Sorts the entries of one folder into files found, folders still to walk and entries skipped.
    // A failed increment leaves the iterator at its end and error set, so the loop stops, what was
    // found so far is kept, and the folder is reported once after the loop.
    void list(const fs::path &folder, const fs::path &relative, std::vector<std::pair<fs::path, fs::path>> &pending,
              std::vector<FoundFile> &found) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        const bool maildir = !error && isMaildir(folder);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::path &path = it->path();
            std::error_code statusError;
            fs::file_status status = it->symlink_status(statusError);
            if (fs::is_symlink(status)) {
                if (!settings_.followLinks) {
                    skip(path, SkipReason::Link);
                    continue;
                }
                // From here on the status is that of the link's target, so a link to a file or
                // folder is treated like the file or folder itself.
                status = it->status(statusError);
                if (!fs::exists(status)) {
                    skip(path, SkipReason::BrokenLink);
                    continue;
                }
            }
            if (fs::is_regular_file(status)) {
                // The path below the root is built from entry names alone, so it holds the link's
                // own name and not its target's.
                found.push_back(FoundFile{path, relative / path.filename(), Content::Other, {}});
            } else if (fs::is_directory(status)) {
                enterFolder(path, relative / path.filename(), maildir, pending);
            } else {
                skip(path, SkipReason::NotRegularFile);
            }
        }
        if (error) inputs_.errors.push_back(text(folder) + ": cannot be read (" + error.message() + ")");
    }

    // The output folder may lie inside an input folder: what an earlier run
    // wrote there is not input. A folder reached twice through links is
    // walked once.
    void enterFolder(const fs::path &path, fs::path relative, bool inMaildir,
                     std::vector<std::pair<fs::path, fs::path>> &pending) {
        // A folder called tmp is left out only beside cur and new; anywhere else it is walked like
        // the rest.
        if (inMaildir && path.filename() == "tmp") {
            skip(path, SkipReason::MaildirTmp);
            return;
        }
        std::error_code error;
        const fs::path canonical = fs::weakly_canonical(path, error);
        if (!outputFolder_.empty() && canonical == outputFolder_) {
            skip(path, SkipReason::OutputFolder);
            return;
        }
        // Without links followed, the walk only goes down and needs no such check. With them, a
        // link a/loop to a would lead round for ever; its canonical path is already in visited_,
        // so insert reports false and the walk stops there.
        if (settings_.followLinks && !visited_.insert(canonical).second) {
            skip(path, SkipReason::FolderSeen);
            return;
        }
        pending.emplace_back(path, std::move(relative));
    }

    const WalkSettings &settings_;
    InputSet &inputs_;
    fs::path outputFolder_;
    std::set<fs::path> visited_;
};

// Reads the first bytes of every file found; each read opens its file, so
// a folder of thousands of messages is read on several threads.
void classifyFound(std::vector<FoundFile> &found, const WalkSettings &settings) {
    // Each thread draws its next index from this counter, so no two threads get the same file and
    // the writes into found need no lock. The vector itself must not grow or shrink meanwhile.
    std::atomic<size_t> next{0};
    auto check = [&] {
        // Inside the lambda, so that each thread has its own buffer.
        char head[kHeadBytes];
        for (size_t i = next++; i < found.size(); i = next++) {
            FoundFile &file = found[i];
            int error = 0;
            const size_t got = platform::readFileHead(text(file.path), settings.followLinks, head, sizeof head, error);
            if (error != 0)
                file.error = describeOpenError(error);
            else
                file.content = classifyContent(std::string_view(head, got));
        }
    };
    constexpr size_t kFilesPerThread = 64;  // fewer files are not worth a thread
    // With 200 files and 8 threads allowed, 200 / 64 + 1 gives 4 threads; below 64 files it gives
    // 1. A setting of 0 counts as 1.
    const auto threads = static_cast<unsigned>(
        std::min<size_t>(std::max(settings.threads, 1u), found.size() / kFilesPerThread + 1));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread does a share of the work itself, in the call to check
    // below.
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(check);
    check();
    // All threads must end before next, check and found go out of reach, as they use them by
    // reference.
    for (std::thread &thread : pool) thread.join();
}

// Zeros in front make the names sort in message order: 7 of 12 becomes "0007", and 7 of 12345
// becomes "00007". The width depends on the count, so it is the same throughout one mailbox.
std::string messageNumber(size_t number, size_t count) {
    std::string digits = std::to_string(number);
    const size_t width = std::max<size_t>(4, std::to_string(count).size());
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Splits a file into its messages: one for a message file, one per "From "
// line for a mailbox.
bool splitFile(MessageInput file, const InputFile &opened, bool mailbox, std::vector<MessageInput> &messages,
               std::string &error) {
    if (!mailbox) {
        messages.push_back(std::move(file));
        return true;
    }
    std::vector<MboxMessage> ranges;
    // Nothing has been added to messages when the scan fails, so the caller has no half-split
    // mailbox to undo.
    if (!scanMbox(opened, ranges, error)) return false;
    for (size_t i = 0; i < ranges.size(); ++i) {
        // Each message starts as a copy of the file's entry, so path, relative and spool stay
        // equal across the mailbox; assignFolders compares just these to know them as one file.
        MessageInput message = file;
        message.number = i + 1;
        message.label = file.label + ":" + std::to_string(i + 1);
        message.numberFolder = messageNumber(i + 1, ranges.size());
        message.range = std::move(ranges[i]);
        messages.push_back(std::move(message));
    }
    return true;
}

// FILE:N: the argument split at its last colon when what follows is a
// number from 1.
bool splitMessageNumber(const std::string &argument, std::string &path, size_t &number) {
    const size_t colon = argument.rfind(':');
    // Refuses an empty path or number and more than nine digits: the colon and nine digits make 10
    // characters. The largest number, 999999999, fits a size_t of 32 bits, so the sum below cannot
    // overflow.
    if (colon == std::string::npos || colon == 0 || colon + 1 == argument.size() || argument.size() - colon > 10)
        return false;
    number = 0;
    for (size_t i = colon + 1; i < argument.size(); ++i) {
        if (argument[i] < '0' || argument[i] > '9') return false;
        // For "mail.mbox:12" number goes from 0 to 1 to 12. The outputs mean something only when
        // the result is true, as "mail.mbox:0" fills both and still fails.
        number = number * 10 + static_cast<size_t>(argument[i] - '0');
    }
    path = argument.substr(0, colon);
    return number > 0;
}

// Keeps no state of its own beyond references to the settings and the InputSet, both of which must
// outlive it.
class Collector {
public:
    Collector(const WalkSettings &settings, InputSet &inputs) : settings_(settings), inputs_(inputs) {}

    // The whole argument is tried as a path before it is read as FILE:N, so an existing file named
    // "notes:3" is taken as that file and not as message 3 of notes.
    void add(const std::string &argument) {
        if (argument == "-") {
            messagesOf(argument, wholeOf(argument, "stdin"), inputs_.messages);
            return;
        }
        std::error_code error;
        const fs::path path = pathFromUtf8(argument);
        const fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            addFolder(path);
        } else if (fs::exists(status)) {  // a file, or a FIFO, device or socket to read into a temporary file
            messagesOf(argument, wholeOf(argument, path.filename()), inputs_.messages);
        } else if (!addNumbered(argument)) {
            inputs_.errors.push_back(argument + ": no such file or folder");
        }
    }

private:
    static MessageInput wholeOf(const std::string &argument, fs::path relative) {
        MessageInput input;
        input.label = argument;
        input.path = argument;
        input.relative = std::move(relative);
        return input;
    }

    // The messages of one file named on the command line, or of standard input.
    bool messagesOf(const std::string &argument, MessageInput file, std::vector<MessageInput> &messages) {
        std::string error;
        std::error_code statusError;
        // Whatever is not a regular file is copied first, as a pipe can be neither read by offset
        // nor read a second time.
        const bool spooled = file.path == "-" || !fs::is_regular_file(pathFromUtf8(file.path), statusError);
        const std::shared_ptr<const InputFile> opened = spooled ? InputFile::spool(file.path, error)
                                                                : InputFile::open(file.path, true, error);
        if (!opened) {
            inputs_.errors.push_back(argument + ": " + error);
            return false;
        }
        // Keeps the copy alive for as long as a message refers to it. A regular file is closed on
        // return instead and opened again by its path when its message is read.
        if (spooled) file.spool = opened;
        if (!splitFile(std::move(file), *opened, classifyContent(opened->head()) == Content::Mailbox, messages,
                       error)) {
            inputs_.errors.push_back(argument + ": " + error);
            return false;
        }
        return true;
    }

    // True means the argument was recognised as FILE:N, even if reading it failed or the number
    // was too high; the error is then already recorded. False lets add report that there is no
    // such file or folder.
    bool addNumbered(const std::string &argument) {
        std::string path;
        size_t number = 0;
        if (!splitMessageNumber(argument, path, number)) return false;
        std::error_code error;
        const fs::file_status status = fs::status(pathFromUtf8(path), error);
        if (!fs::exists(status) || fs::is_directory(status)) return false;
        // Splits into a list of its own, because only one of these messages goes into the result.
        std::vector<MessageInput> messages;
        if (!messagesOf(argument, wholeOf(path, pathFromUtf8(path).filename()), messages)) return true;
        if (number > messages.size()) {
            inputs_.usageError = true;
            const std::string count = std::to_string(messages.size());
            inputs_.errors.push_back(argument + ": " +
                                     (messages.size() == 1 ? "not a mailbox: it holds one message"
                                                           : "the mailbox holds " + count + " messages") +
                                     "; the number after the colon goes from 1 to " + count);
            return true;
        }
        // number is at least 1, as splitMessageNumber refuses 0, and at most the size checked
        // above.
        inputs_.messages.push_back(std::move(messages[number - 1]));
        return true;
    }

    void addFolder(const fs::path &folder) {
        std::vector<FoundFile> found;
        FolderWalk(settings_, inputs_).walk(folder, found);
        // Folders list their entries in no fixed order, so sorting by relative path gives the same
        // messages in the same order on each run. It comes before the threads start, as they work
        // on the elements by index.
        std::sort(found.begin(), found.end(),
                  [](const FoundFile &a, const FoundFile &b) { return a.relative < b.relative; });
        classifyFound(found, settings_);
        for (FoundFile &file : found) {
            const std::string path = text(file.path);
            if (!file.error.empty()) {
                inputs_.errors.push_back(path + ": " + file.error);
                continue;
            }
            if (file.content == Content::Other) {
                inputs_.skipped.push_back(SkippedFile{path, SkipReason::NotMessage});
                continue;
            }
            // The full path serves as label and path, while the part below the argument later
            // becomes the output folder, so the input's folder tree is kept.
            MessageInput input = wholeOf(path, file.relative);
            input.followLinks = settings_.followLinks;
            if (file.content == Content::Message) {
                inputs_.messages.push_back(std::move(input));
                continue;
            }
            std::string error;
            const auto opened = InputFile::open(path, settings_.followLinks, error);
            // error comes from whichever step failed: when open returned null, splitFile is not
            // called and the null pointer is not used.
            if (!opened || !splitFile(std::move(input), *opened, true, inputs_.messages, error))
                inputs_.errors.push_back(path + ": " + error);
        }
    }

    const WalkSettings &settings_;
    InputSet &inputs_;
};

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enum values points to a new
// reason without a text.
const char *skipReasonText(SkipReason reason) {
    switch (reason) {
    case SkipReason::NotMessage: return "not a message (it does not begin with a header field)";
    case SkipReason::Link: return "a symbolic link; not followed (--follow-links follows links)";
    case SkipReason::BrokenLink: return "a symbolic link to nothing";
    case SkipReason::NotRegularFile: return "not a regular file";
    case SkipReason::MaildirTmp: return "a Maildir's tmp folder (messages still being delivered)";
    case SkipReason::OutputFolder: return "the output folder";
    case SkipReason::FolderSeen: return "a folder already walked (reached again through a link)";
    }
    return "skipped";
}

// A new SkipReason needs its words here as well as in skipReasonText, or it is shown as a bare
// "skipped".
const char *skipReasonCounted(SkipReason reason) {
    switch (reason) {
    case SkipReason::NotMessage: return "not messages";
    case SkipReason::Link: return "symbolic links";
    case SkipReason::BrokenLink: return "broken links";
    case SkipReason::NotRegularFile: return "not regular files";
    case SkipReason::MaildirTmp: return "Maildir tmp folders";
    case SkipReason::OutputFolder: return "output folder";
    case SkipReason::FolderSeen: return "folders seen twice";
    }
    return "skipped";
}

InputSet collectInputs(const std::vector<std::string> &arguments, const WalkSettings &settings) {
    InputSet inputs;
    Collector collector(settings, inputs);
    // Messages keep the order of the arguments, and an argument given twice gives its messages
    // twice.
    for (const std::string &argument : arguments) collector.add(argument);
    return inputs;
}

// Every folder path is built the same way (the root joined with a relative
// path), so equal folders have equal text.
std::vector<fs::path> assignFolders(const std::vector<MessageInput> &messages, const fs::path &root,
                                    const std::vector<fs::path> &reserved) {
    // Holds the reserved names first, so no file of messages can take one of them.
    std::unordered_set<fs::path::string_type> used;
    used.reserve(messages.size() + reserved.size());
    for (const fs::path &name : reserved) used.insert((root / name).native());
    std::vector<fs::path> folders;
    folders.reserve(messages.size());
    const MessageInput *file = nullptr;  // the mailbox whose messages go on
    fs::path fileFolder;
    for (const MessageInput &message : messages) {
        // A number that does not rise marks a new start. The same mailbox given twice goes from
        // its last number back to 1 and gets a second folder, while box:2 followed by box:5 share
        // one.
        const bool sameFile = file && message.number > file->number && message.path == file->path &&
                              message.relative == file->relative && message.spool == file->spool;
        if (!sameFile) {
            const fs::path wanted = root / message.relative;
            fileFolder = wanted;
            // insert both tests and claims the name. If "a" is taken, "a-2" is tried, then "a-3";
            // starting from wanted each time avoids "a-2-3".
            for (unsigned n = 2; !used.insert(fileFolder.native()).second; ++n) {
                fileFolder = wanted;
                fileFolder += "-" + std::to_string(n);
            }
        }
        file = &message;
        // Only the file's folder goes into used. The numbered folders inside cannot clash, since
        // the numbers in one mailbox rise.
        folders.push_back(message.numberFolder.empty() ? fileFolder : fileFolder / message.numberFolder);
    }
    return folders;
}

std::unique_ptr<InputStream> openMessageInput(const MessageInput &input, std::string &error) {
    if (input.spool) {
        // Lets a message that fills the whole spool go through the same stream class as one cut
        // out of a mailbox.
        const MboxMessage whole{0, input.spool->size(), {}};
        return MboxMessageStream::open(input.spool, input.range ? *input.range : whole);
    }
    if (input.range) {
        auto file = InputFile::open(input.path, input.followLinks, error);
        return file ? MboxMessageStream::open(std::move(file), *input.range) : nullptr;
    }
    // Cleared first, so that code below is either this call's own error or 0, which
    // describeOpenError tells as EIO.
    errno = 0;
    if (auto stream = InputStream::fromFile(input.path, input.followLinks)) return stream;
    // Saved at once, since fs::status may overwrite errno.
    const int code = errno;
    std::error_code statusError;
    const fs::file_status status = fs::status(pathFromUtf8(input.path), statusError);
    if (!fs::exists(status))
        error = "no such file";
    else if (fs::is_directory(status))
        error = "is a folder";
    else
        error = describeOpenError(code);
    return nullptr;
}

// A symbolic link counts as existing even when its target is gone, because the link itself is
// looked at.
bool isExistingPath(const std::string &argument) {
    std::error_code error;
    return fs::exists(fs::symlink_status(pathFromUtf8(argument), error));
}

// Tries the readings in the same order as Collector::add, but opens nothing: "mail.mbox:9" is
// accepted when mail.mbox exists, however many messages it holds.
bool namesInput(const std::string &argument) {
    if (argument == "-" || isExistingPath(argument)) return true;
    std::string path;
    size_t number = 0;
    return splitMessageNumber(argument, path, number) && isExistingPath(path);
}

}  // namespace emlhost::tool
