// cmd_batch.cpp - "emlhost batch": every message of files, folders,
// mailboxes and Maildirs to a text file and its attachments, on several
// threads, with a record of every message (manifest.jsonl, and --json on
// standard output). Each job opens its own stream and reader context;
// nothing is shared between jobs but the plug-in's table, the results
// array (one slot per job) and the run's stop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "batch_job.h"
#include "console.h"
#include "display_text.h"
#include "file_output.h"
#include "interrupt.h"
#include "json_output.h"
#include "progress.h"
#include "session.h"
#include "status_text.h"
#include "text_render.h"

namespace emlhost::tool {

namespace fs = std::filesystem;

namespace {

// Used for the file on disk, for its entry in the record and for the name runJob reserves; the
// three have to agree.
constexpr const char *kTextFileName = "message.txt";
constexpr const char *kManifestName = "manifest.jsonl";

// Passes rendered text to the new file and, when tap is not null, to a second sink too. It owns
// neither, so both have to outlive it.
class FileSink final : public TextSink {
public:
    FileSink(NewFile &file, TextSink *tap) : file_(file), tap_(tap) {}
    void write(std::string_view bytes) override {
        file_.write(bytes);
        // Once set, failed_ stays set. The tap goes on receiving bytes after the file has failed.
        if (file_.failed()) failed_ = true;
        if (tap_) tap_->write(bytes);
    }
    bool failed() const override { return failed_; }

private:
    NewFile &file_;
    TextSink *tap_;
    std::atomic<bool> failed_{false};
};

// Errors that stop the run are said once, by the summary.
void addError(BatchContext &batch, JobResult &result, const OutputError &error) {
    if (!error.interrupted && !batch.stop.take(error)) result.errors.push_back(error.text);
}

// Ends in one of three ways: an existing file is kept and only described, a new one is written and
// committed, or it gives up and no entry is added to result.files.
void writeText(const Message &message, const fs::path &folder, BatchContext &batch, JobResult &result, TextSink *tap) {
    const fs::path target = folder / kTextFileName;
    OutputError error;
    bool kept = false;
    auto file = NewFile::create(target, FileSettings{batch.settings.existing, true}, error, kept);
    if (kept) {
        // Nothing is rendered for a kept file, and the tap gets nothing. Size and hash are read
        // from the file on disk, so that the record describes what is there.
        WrittenFile existing{0, kTextFileName, 0, {}, true};
        hashExistingFile(target, existing.size, existing.sha256);
        result.textBytes = existing.size;
        result.files.push_back(std::move(existing));
        return;
    }
    if (!file) {
        addError(batch, result, error);
        return;
    }
    FileSink sink(*file, tap);
    RenderSettings settings;
    settings.noHeaders = batch.options.noHeaders;
    const RenderResult rendered = renderText(message, settings, sink);
    if (!rendered.ok && !file->failed()) {  // a write that failed is said by commit, in the system's words
        file->discard();
        result.errors.push_back(pathToUtf8(target) + ": " + rendered.error + "; no file was left");
        return;
    }
    // The entry is added only after commit has succeeded, so the record does not list a text file
    // that failed to reach its place.
    if (!file->commit(error)) {
        addError(batch, result, error);
        return;
    }
    result.textBytes = file->size();
    result.files.push_back(WrittenFile{0, kTextFileName, file->size(), file->sha256(), false});
}

unsigned jobThreads(const BatchOptions &options) {
    // hardware_concurrency may return 0 when the number of cores is not known; max turns that into
    // 1. The walk over the inputs uses this count as well as the jobs.
    return options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
}

std::string genericPath(const fs::path &path) {
    // generic_u8string gives UTF-8 with "/" as separator. Its characters are char8_t, so they are
    // copied into a plain string.
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

const char *stateName(JobResult::State state) {
    switch (state) {
    case JobResult::State::Done: return "done";
    case JobResult::State::Rejected: return "rejected";
    case JobResult::State::Unread: return "unread";
    case JobResult::State::Interrupted: return "interrupted";
    case JobResult::State::NotRun: break;
    }
    return "not run";
}

}  // namespace

// settings.stop points at this object's own member, so a copied context would still point into the
// first; the jobs share one by reference. Replace is chosen when force is set, Keep when only
// skipExisting is, and Refuse otherwise.
BatchContext::BatchContext(const Run &run_, const BatchOptions &options_) : run(run_), options(options_) {
    settings.existing = options.force ? Existing::Replace : options.skipExisting ? Existing::Keep : Existing::Refuse;
    settings.hash = true;
    settings.stop = &stop;
    settings.verbose = run.verbose;
}

// Handles one message on a worker thread: open it, make its folder, write the text, extract the
// attachments. What happened goes into the JobResult, except for errors that concern the whole
// run, which batch.stop takes. tap may be null.
JobResult runJob(BatchContext &batch, const MessageInput &input, const fs::path &folder,
                 const std::map<fs::path, std::string> &failedParents, TextSink *tap) {
    JobResult result;
    // After a stop or a signal the remaining messages return here, without being opened.
    if (batch.stop.stopped() || interrupted()) return result;
    // The key is the same parent_path that makeParentFolders stored. Done together with an error
    // is what recordLine writes as "failed".
    if (const auto parent = failedParents.find(folder.parent_path()); parent != failedParents.end()) {
        result.state = JobResult::State::Done;
        result.errors.push_back(parent->second);
        return result;
    }
    OpenedMessage opened = openMessage(batch.run, input);
    if (!opened.message) {
        result.state = opened.rejected ? JobResult::State::Rejected : JobResult::State::Unread;
        result.errors.push_back(opened.error);
        return result;
    }
    result.state = JobResult::State::Done;
    OutputError error;
    // Comes after openMessage, so a message that is rejected or cannot be read leaves no empty
    // folder behind.
    if (!makeFolderBelow(folder.parent_path(), folder.filename(), batch.settings.existing, error)) {
        addError(batch, result, error);
        return result;
    }
    writeText(*opened.message, folder, batch, result, tap);
    // An empty ItemChoice takes every extractable item. This point is reached even when the text
    // could not be written: its error is noted, and the attachments are still tried.
    const ChosenItems items = chooseItems(*opened.message, {}, batch.run.verbose);
    if (!items.failure.empty()) {
        result.errors.push_back(items.failure);
        return result;
    }
    // message.txt is reserved before attachments get their names, so that one called message.txt
    // does not collide with the text file.
    NameAllocator names;
    names.reserve(kTextFileName);
    ExtractionReport report = extractAttachments(*opened.message, items.numbers, folder, names, batch.settings);
    result.errors.insert(result.errors.end(), report.errors.begin(), report.errors.end());
    for (WrittenFile &file : report.written) {
        ++result.attachments;
        result.attachmentBytes += file.size;
        result.files.push_back(std::move(file));
    }
    // A signal during the job replaces Done even if every write succeeded; printSummary then
    // leaves the message out of its counts.
    if (interrupted()) result.state = JobResult::State::Interrupted;
    return result;
}

// One line of the record: the message, where it went (below the output
// folder, with "/" on every system), what was written.
std::string recordLine(const MessageInput &input, const fs::path &folder, const JobResult &result) {
    Json files = Json::array();
    for (const WrittenFile &file : result.files) {
        Json entry{{"name", file.name}, {"size", file.size}, {"sha256", file.sha256}};
        if (file.kept) entry["kept"] = true;
        files.push_back(std::move(entry));
    }
    // A number of 0 becomes null. Done with errors is written as "failed", while rejected, unread
    // and interrupted messages keep their own word with or without errors.
    Json line{{"input", input.path},
              {"message", input.number != 0 ? Json(input.number) : Json(nullptr)},
              {"folder", genericPath(folder)},
              {"status",
               result.errors.empty() || result.state != JobResult::State::Done ? stateName(result.state) : "failed"},
              {"files", std::move(files)},
              {"errors", result.errors}};
    return jsonLine(line);
}

namespace {

// With --json, each message's line goes out as soon as every message
// before it is done, so the lines come in input order whatever --jobs is.
class RecordPrinter {
public:
    // Keeps references to the vectors, so they have to outlive the printer and must not be resized
    // while it is in use.
    RecordPrinter(bool enabled, const std::vector<MessageInput> &messages, const std::vector<fs::path> &folders,
                  const std::vector<JobResult> &results)
        : enabled_(enabled), messages_(messages), folders_(folders), results_(results), done_(messages.size(), 0) {}

    // To be called once the result is in its slot, and for every index, since a missing one would
    // hold back all later lines. If message 1 finishes before message 0, the first call prints no
    // line and the call for 0 prints both.
    void finished(size_t index) {
        if (!enabled_) return;
        // Besides guarding done_ and next_, the lock makes results stored by other workers visible
        // here before they are read. Holding it across writeStdout keeps the lines in order.
        std::lock_guard<std::mutex> lock(mutex_);
        done_[index] = 1;
        std::string out;
        // Messages that did not run are stepped over without a line.
        for (; next_ < done_.size() && done_[next_]; ++next_)
            if (results_[next_].state != JobResult::State::NotRun)
                out += recordLine(messages_[next_], folders_[next_], results_[next_]);
        writeStdout(out);
    }

private:
    bool enabled_;
    const std::vector<MessageInput> &messages_;
    const std::vector<fs::path> &folders_;
    const std::vector<JobResult> &results_;
    std::vector<char> done_;
    size_t next_ = 0;
    std::mutex mutex_;
};

// records: each message's folder below the output folder, for its record.
void runJobs(BatchContext &batch, const std::vector<MessageInput> &messages, const std::vector<fs::path> &folders,
             const std::vector<fs::path> &records, const std::map<fs::path, std::string> &failedParents,
             std::vector<JobResult> &results) {
    // No more threads than messages, and at least one: 8 jobs give 3 threads for 3 messages and 1
    // for none.
    const unsigned threads = static_cast<unsigned>(
        std::min<size_t>(jobThreads(batch.options), std::max<size_t>(messages.size(), 1)));
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    ProgressBar bar(!batch.options.noProgress, "batch", true);
    RecordPrinter printer(batch.options.json, messages, records, results);
    auto worker = [&] {
        // next++ hands each index to one worker, so every slot of results has a single writer and
        // needs no lock. After a stop the loop still goes through the rest, where runJob returns
        // early and the printer can move past them.
        for (size_t index = next++; index < messages.size(); index = next++) {
            results[index] = runJob(batch, messages[index], folders[index], failedParents);
            printer.finished(index);
            bar.update(++done, messages.size());
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too; with one thread the pool stays
    // empty.
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
    // The workers use this function's locals by reference, and runBatch later reads results
    // without a lock, so every thread has to be joined before going on.
    for (std::thread &thread : pool) thread.join();
    bar.clear();
}

}  // namespace

// The folders that hold the message folders (the mailboxes' folders, the
// subfolders of walked folders), made before the jobs start, each checked
// once: then a job makes its own folder with one mkdir. A parent that
// could not be made (a symbolic link in its place, say) fails the
// messages below it, which are not run: their folders would be made
// through it. False when the error stops the whole run.
bool makeParentFolders(BatchContext &batch, const fs::path &root, const std::vector<fs::path> &folders,
                       std::map<fs::path, std::string> &failed) {
    // As a set, it holds out/inbox once for out/inbox/1 and out/inbox/2. Folders directly below
    // root add nothing, since runBatch has already made root.
    std::set<fs::path> parents;
    for (const fs::path &folder : folders)
        if (folder.parent_path() != root) parents.insert(folder.parent_path());
    for (const fs::path &parent : parents) {
        OutputError error;
        if (makeFolderBelow(root, parent.lexically_relative(root), batch.settings.existing, error)) continue;
        // An error that the stop takes concerns the whole run, and then no job is started. Any
        // other concerns this parent alone, and its text is kept for runJob to report with each
        // message below it.
        if (batch.stop.take(error)) return false;
        failed[parent] = error.text;
    }
    return true;
}

namespace {

// The manifest is emlhost's own record of the run and is rewritten by every
// run; a symbolic link in its place is not followed.
void writeManifest(BatchContext &batch, const fs::path &root, const std::vector<MessageInput> &messages,
                   const std::vector<fs::path> &folders, const std::vector<JobResult> &results, bool &ok) {
    const fs::path path = root / kManifestName;
    std::error_code code;
    // Without --force the manifest is not written and the run counts as failed, although the
    // messages themselves have been handled.
    if (fs::is_symlink(fs::symlink_status(path, code)) && !batch.options.force) {
        reportLine(pathToUtf8(path) + ": is a symbolic link; not followed (use --force to replace the link itself)");
        ok = false;
        return;
    }
    OutputError error;
    bool kept = false;
    // Settings of its own and not batch.settings, so --skip-existing does not keep an old
    // manifest.
    FileSettings record;
    record.existing = Existing::Replace;
    record.record = true;
    auto file = NewFile::create(path, record, error, kept);
    if (file) {
        // Lines follow the input order, whatever order the jobs finished in. Interrupted messages
        // get a line; those that did not run get none.
        for (size_t i = 0; i < messages.size(); ++i)
            if (results[i].state != JobResult::State::NotRun)
                file->write(recordLine(messages[i], folders[i], results[i]));
        if (file->commit(error)) return;
    }
    // Reached when the file could not be created or committed. An interruption or an error that
    // stops the run is said elsewhere, so it is not repeated here, but ok becomes false all the
    // same.
    if (!error.interrupted && !batch.stop.take(error)) reportLine(error.text);
    ok = false;
}

std::string summaryLine(const char *format, ...) {
    // vsnprintf cuts a line after 511 characters. Error texts and paths, whose length is not
    // known, are therefore appended by the callers and do not go through the format.
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    return line;
}

// One line of the summary's problems; paths and names in it are filtered
// one by one, so that none can hold a line end of its own.
std::string detailLine(const char *kind, const std::string &text) {
    char label[16];
    // Nine columns fit the longest kind and a blank: "rejected" gets one space after it, "failed"
    // three. With two leading spaces and the terminator that takes 12 of the 16 bytes.
    std::snprintf(label, sizeof label, "  %-9s", kind);
    return label + forTerminal(text) + "\n";
}

struct Totals {
    size_t ran = 0, rejected = 0, failed = 0;
    uint64_t attachments = 0, attachmentBytes = 0, textBytes = 0;
};

void printSummary(const BatchContext &batch, const InputSet &inputs, const std::vector<JobResult> &results,
                  double seconds) {
    Totals totals;
    std::string details;
    for (size_t i = 0; i < results.size(); ++i) {
        const JobResult &result = results[i];
        // results[i] and inputs.messages[i] belong together by index. Messages not run or
        // interrupted count nowhere, so totals.ran is the number the "interrupted" line gives as
        // done.
        if (result.state == JobResult::State::NotRun || result.state == JobResult::State::Interrupted) continue;
        ++totals.ran;
        totals.attachments += result.attachments;
        totals.attachmentBytes += result.attachmentBytes;
        totals.textBytes += result.textBytes;
        if (result.errors.empty()) continue;
        // A message counts once, as rejected or as failed, however many errors it has, and an
        // unread one counts as failed. Each error still gets its own line below.
        const bool rejected = result.state == JobResult::State::Rejected;
        (rejected ? totals.rejected : totals.failed) += 1;
        for (const std::string &error : result.errors)
            details += detailLine(rejected ? "rejected" : "failed", inputs.messages[i].label + ": " + error);
    }
    for (const std::string &error : inputs.errors) details += detailLine("unread", error);
    if (batch.run.verbose)
        for (const SkippedFile &file : inputs.skipped)
            details += detailLine("skipped", file.path + ": " + skipReasonText(file.reason));
    std::string out = summaryLine("messages:    %zu (%zu rejected, %zu with errors)\n", totals.ran, totals.rejected,
                                  totals.failed);
    out += summaryLine("attachments: %" PRIu64 " (%" PRIu64 " bytes)\n", totals.attachments, totals.attachmentBytes);
    out += summaryLine("text:        %" PRIu64 " bytes\n", totals.textBytes);
    if (!inputs.skipped.empty())
        out += summaryLine("skipped:     %zu (%s)\n", inputs.skipped.size(), countSkipped(inputs.skipped).c_str());
    out += summaryLine("seconds:     %.2f\n", seconds);
    if (!details.empty()) out += "problems:\n" + details;
    if (const auto first = batch.stop.first())
        out += "stopped:     " + forTerminal(first->text) + " (make --out writable, or choose another)\n";
    if (interrupted())
        out += summaryLine(
            "interrupted: %zu of %zu messages done; the files being written were removed "
            "(--skip-existing finishes the rest)\n",
            totals.ran, results.size());
    writeStdout(out);
}

// With --json the records are the summary; what they cannot say goes to
// standard error.
void reportOutsideRecords(const BatchContext &batch, const InputSet &inputs) {
    // Unreadable inputs, skipped files and the error that stopped the run belong to no single
    // message, so no record carries them.
    for (const std::string &error : inputs.errors) reportLine(error);
    reportSkipped(inputs.skipped, batch.run.verbose);
    if (const auto first = batch.stop.first()) reportLine(first->text + "; stopped there");
    if (interrupted()) reportLine("interrupted; the files being written were removed");
}

}  // namespace

int runBatch(const Run &run, const BatchOptions &options) {
    // Comes first, so that a signal during any later step is seen by the interrupted() checks.
    watchInterrupts();
    const auto start = std::chrono::steady_clock::now();
    BatchContext batch(run, options);
    const fs::path root = pathFromUtf8(options.out);
    OutputError rootError;
    // Everything written, the manifest included, goes below this folder, so without it the run
    // ends before any input is read.
    if (!makeRootFolder(root, rootError)) {
        reportLine(rootError.text + " (choose another --out)");
        return kExitFailure;
    }
    WalkSettings walk;
    walk.followLinks = options.followLinks;
    walk.outputFolder = root;
    walk.threads = jobThreads(options);
    const InputSet inputs = collectInputs(options.inputs, walk);
    const std::vector<fs::path> folders = assignFolders(inputs.messages, root, {kManifestName});
    // records holds the folders relative to root, for the JSON lines; folders holds the full paths
    // to write to. Both share the index of inputs.messages, as results does.
    std::vector<fs::path> records;
    records.reserve(folders.size());
    for (const fs::path &folder : folders) records.push_back(folder.lexically_relative(root));
    // Sized before the threads start and not resized afterwards, because workers write into its
    // slots and RecordPrinter refers to it.
    std::vector<JobResult> results(inputs.messages.size());
    std::map<fs::path, std::string> failedParents;
    if (makeParentFolders(batch, root, folders, failedParents))
        runJobs(batch, inputs.messages, folders, records, failedParents, results);
    bool ok = true;
    // Tried even after a stop or an interruption, so that the manifest can list what was handled
    // until then.
    writeManifest(batch, root, inputs.messages, records, results, ok);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.json)
        reportOutsideRecords(batch, inputs);
    else
        printSummary(batch, inputs, results, seconds);
    // stopped() needs its own test: messages left out after a stop carry no errors and would pass
    // the all_of.
    ok = ok && inputs.errors.empty() && !batch.stop.stopped() &&
         std::all_of(results.begin(), results.end(), [](const JobResult &r) { return r.errors.empty(); });
    // Called before the returns below, so that output is finished on an interrupted run too. A
    // failure here turns an otherwise good run into kExitFailure.
    const bool written = finishStdout();
    // An interruption outranks a usage error, which in turn outranks a failed message.
    if (interrupted()) return interruptExitStatus();
    if (inputs.usageError) return kExitUsage;
    return ok && written ? kExitOk : kExitFailure;
}

}  // namespace emlhost::tool
