// cmd_batch.cpp - "emlhost batch": every message of files, folders and
// mailboxes to a .txt file and its attachments, on several threads. Each
// job opens its own stream and reader context; nothing is shared between
// jobs but the plug-in's table and the results array (one slot per job).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "attachments.h"
#include "batch_inputs.h"
#include "commands.h"
#include "console.h"
#include "file_output.h"
#include "progress.h"
#include "session.h"
#include "status_text.h"
#include "text_render.h"

namespace emlhost::tool {

namespace fs = std::filesystem;

namespace {

constexpr const char *kTextFileName = "message.txt";

struct JobResult {
    bool rejected = false;       // the reader did not open it
    std::vector<std::string> errors;
    uint64_t attachments = 0;
    uint64_t attachmentBytes = 0;
    uint64_t textBytes = 0;
};

class FileSink final : public TextSink {
public:
    explicit FileSink(NewFile &file) : file_(file) {}
    void write(std::string_view bytes) override { file_.write(bytes); }

private:
    NewFile &file_;
};

// A job's file was seen by the walk (or the command line check) and is not
// a folder: it is opened straight away, and only a failure asks what is
// wrong with it, so a message costs no extra stat call.
std::unique_ptr<InputStream> openJobInput(const BatchJob &job, std::string &error) {
    if (!job.range) {
        if (auto stream = InputStream::fromFile(job.file)) return stream;
        return openMessageFile(job.file, error);
    }
    auto stream = MboxMessageStream::open(job.file, *job.range, error);
    if (!stream) error = "cannot be read: " + error;
    return stream;
}

void writeText(const Message &message, const BatchJob &job, const BatchOptions &options, JobResult &result) {
    const fs::path target = job.outFolder / kTextFileName;
    std::string error;
    auto file = NewFile::create(target, options.force, error);
    if (!file) {
        result.errors.push_back(pathToUtf8(target) + ": " + error);
        return;
    }
    FileSink sink(*file);
    RenderSettings settings;
    settings.noHeaders = options.noHeaders;
    const RenderResult rendered = renderText(message, settings, sink);
    if (!rendered.ok) {
        file->discard();
        result.errors.push_back(rendered.error + "; removed the partial file " + pathToUtf8(target));
        return;
    }
    const uint64_t size = file->size();
    if (!file->commit(error)) {
        result.errors.push_back(pathToUtf8(target) + ": could not be written (" + error + "); removed it");
        return;
    }
    result.textBytes = size;
}

JobResult runJob(const Plugin &plugin, const BatchJob &job, const BatchOptions &options) {
    JobResult result;
    std::string error;
    auto input = openJobInput(job, error);
    if (!input) {
        result.errors.push_back(error);
        return result;
    }
    OpenedMessage opened = openMessage(plugin, std::move(input));
    if (!opened.message) {
        result.rejected = true;
        result.errors.push_back(opened.error);
        return result;
    }
    if (!makeFolders(job.outFolder, error)) {
        result.errors.push_back(error);
        return result;
    }
    writeText(*opened.message, job, options, result);
    std::vector<std::string> listErrors;
    const std::vector<int32_t> items = attachmentItems(*opened.message, listErrors);
    result.errors.insert(result.errors.end(), listErrors.begin(), listErrors.end());
    NameAllocator names;
    names.reserve(kTextFileName);
    const ExtractionReport report = extractAttachments(*opened.message, items, job.outFolder, options.force, names);
    result.errors.insert(result.errors.end(), report.errors.begin(), report.errors.end());
    for (const WrittenFile &file : report.written) {
        ++result.attachments;
        result.attachmentBytes += file.size;
    }
    return result;
}

unsigned jobThreads(const BatchOptions &options) {
    return options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
}

void runJobs(const Plugin &plugin, const std::vector<BatchJob> &jobs, const BatchOptions &options,
             std::vector<JobResult> &results) {
    const unsigned threads =
        static_cast<unsigned>(std::min<size_t>(jobThreads(options), std::max<size_t>(jobs.size(), 1)));
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    ProgressBar bar(!options.noProgress, "batch", true);
    auto worker = [&] {
        for (size_t index = next++; index < jobs.size(); index = next++) {
            results[index] = runJob(plugin, jobs[index], options);
            bar.update(++done, jobs.size());
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
    for (std::thread &thread : pool) thread.join();
    bar.clear();
}

void printSummary(const std::vector<BatchJob> &jobs, const std::vector<JobResult> &results,
                  const std::vector<std::string> &inputErrors, double seconds) {
    uint64_t rejected = 0, failed = 0, attachments = 0, attachmentBytes = 0, textBytes = 0;
    std::string details;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const JobResult &result = results[i];
        attachments += result.attachments;
        attachmentBytes += result.attachmentBytes;
        textBytes += result.textBytes;
        if (result.errors.empty()) continue;
        (result.rejected ? rejected : failed) += 1;
        for (const std::string &error : result.errors)
            details += std::string(result.rejected ? "  rejected " : "  failed   ") + jobs[i].label + ": " + error + "\n";
    }
    for (const std::string &error : inputErrors) details += "  unread   " + error + "\n";
    char line[512];
    std::string out;
    std::snprintf(line, sizeof line, "messages:    %zu (%" PRIu64 " rejected, %" PRIu64 " with errors)\n",
                  jobs.size(), rejected, failed);
    out += line;
    std::snprintf(line, sizeof line, "attachments: %" PRIu64 " (%" PRIu64 " bytes)\n", attachments, attachmentBytes);
    out += line;
    std::snprintf(line, sizeof line, "text:        %" PRIu64 " bytes\n", textBytes);
    out += line;
    std::snprintf(line, sizeof line, "seconds:     %.2f\n", seconds);
    out += line;
    if (!details.empty()) out += "problems:\n" + details;
    writeStdout(out);
}

}  // namespace

int runBatch(const Plugin &plugin, const BatchOptions &options) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path outRoot = pathFromUtf8(options.out);
    std::string error;
    if (!makeFolders(outRoot, error)) {
        reportError(options.out, error);
        return kExitFailure;
    }
    const BatchInputs inputs = collectBatchInputs(options.inputs, outRoot, jobThreads(options));
    std::vector<JobResult> results(inputs.jobs.size());
    runJobs(plugin, inputs.jobs, options, results);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printSummary(inputs.jobs, results, inputs.errors, seconds);
    const bool allOk = inputs.errors.empty() &&
                       std::all_of(results.begin(), results.end(), [](const JobResult &r) { return r.errors.empty(); });
    const bool written = finishStdout();
    return allOk && written ? kExitOk : kExitFailure;
}

}  // namespace emlhost::tool
