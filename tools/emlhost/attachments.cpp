// attachments.cpp - item lookup, naming and the extraction into files.
//
// Creating a file costs far more than extracting a small attachment, so
// with writer threads the reading thread extracts each small attachment
// into memory and the writers create and fill the files; an attachment
// that outgrows the memory limit is written straight into its file by the
// reading thread. Either way each item ends in one outcome, and the report
// lists them in item order.
#include "attachments.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "choose.h"
#include "interrupt.h"
#include "message_text.h"
#include "session.h"
#include "status_text.h"

namespace emlhost::tool {

namespace fs = std::filesystem;

namespace {

// Larger attachments are not held in memory (they fit a NewFile's first
// buffer, so a writer never starts a write-behind thread); nor is more than
// the budget in all, so the reading thread waits for the writers rather
// than grow.
constexpr size_t kMaxBufferedBytes = size_t{64} << 10;
constexpr size_t kQueueBudgetBytes = size_t{4} << 20;
// Items whose outcomes are held before they are reported: a message of
// 300,000 parts is extracted in windows of this many.
constexpr size_t kWindowItems = 4096;
// Fewer files than this are not worth starting threads for.
constexpr size_t kItemsPerWriter = 32;
constexpr unsigned kMaxWriters = 3;  // file creation in one folder is serialised by the kernel

// What became of one item. Items left after the output stopped, or after
// an interrupt, have no outcome.
struct ItemOutcome {
    enum class Kind { None, Written, Kept, Failed } kind = Kind::None;
    int32_t status = STATUS_OK;  // of a failure
    std::string text;            // the failure in words, or the file name when written or kept
    uint64_t size = 0;
    std::string sha256;
    int code = 0;              // the system's error number of a failure to write
    bool interrupted = false;  // not finished because of an interrupt: no error of its own
};

ItemOutcome failure(int32_t status, std::string text, int code = 0) {
    ItemOutcome outcome;
    outcome.kind = ItemOutcome::Kind::Failed;
    outcome.status = status;
    outcome.text = std::move(text);
    outcome.code = code;
    return outcome;
}

ItemOutcome outputFailure(const OutputError &error) {
    ItemOutcome outcome = failure(STATUS_FAILED, error.text, error.code);
    outcome.interrupted = error.interrupted;
    return outcome;
}

// A file that --skip-existing kept: its size and digest as it stands.
ItemOutcome keptFile(const fs::path &target, std::string name, bool hash) {
    ItemOutcome outcome;
    outcome.kind = ItemOutcome::Kind::Kept;
    outcome.text = std::move(name);
    if (hash) hashExistingFile(target, outcome.size, outcome.sha256);
    return outcome;
}

std::string itemLabel(int32_t item) { return "item " + std::to_string(item); }

std::string extractionFailure(int32_t item, int32_t status, bool verbose) {
    return itemLabel(item) + ": " + describeSlotFailure("could not be extracted", status, verbose) +
           "; no file was left";
}

// Closes a file whose bytes are all in it: the item's outcome. After an
// interrupt the extraction fails for want of its file, and says nothing.
ItemOutcome finishFile(NewFile &file, int32_t item, int32_t status, std::string name, bool verbose) {
    if (interrupted()) {
        OutputError error;
        file.commit(error);
        return outputFailure(error);
    }
    // A failed write makes the reader's pass end early, and its status then
    // says nothing of why: the file's own error does.
    if (status != STATUS_OK && !file.failed()) {
        file.discard();
        return failure(status, extractionFailure(item, status, verbose));
    }
    OutputError error;
    if (!file.commit(error)) return outputFailure(error);
    ItemOutcome outcome;
    outcome.kind = ItemOutcome::Kind::Written;
    outcome.text = std::move(name);
    outcome.size = file.size();
    outcome.sha256 = file.sha256();
    return outcome;
}

// An attachment extracted into memory, waiting for its file.
struct PendingFile {
    size_t slot = 0;
    int32_t item = 0;
    int32_t status = STATUS_OK;  // the extraction's
    fs::path target;
    std::string name;
    std::string bytes;
};

// Creates the file, and fills it only when the extraction succeeded: the
// same checks in the same order as when the file is created first.
ItemOutcome writePending(PendingFile &pending, const ExtractionSettings &settings) {
    OutputError error;
    bool kept = false;
    auto file = NewFile::create(pending.target, FileSettings{settings.existing, settings.hash}, error, kept);
    if (kept) return keptFile(pending.target, std::move(pending.name), settings.hash);
    if (!file) return outputFailure(error);
    if (pending.status == STATUS_OK) file->write(pending.bytes);
    return finishFile(*file, pending.item, pending.status, std::move(pending.name), settings.verbose);
}

// The stream an attachment is extracted into: memory up to a limit, then
// the file itself, created when the limit is passed. Once the file cannot
// be written, or not created, the message's input reports the end of the
// data, so the reader stops decoding within its block; and close returns 0.
class AttachmentStream {
public:
    AttachmentStream(const fs::path &target, const ExtractionSettings &settings, size_t limit, InputStream &input)
        : target_(target), settings_(settings), limit_(limit), input_(input) {
        stream_.reserved0[0] = this;
        stream_.open = &openThunk;
        stream_.write = &writeThunk;
        stream_.seek = &seekThunk;
        stream_.close = &closeThunk;
    }
    AttachmentStream(const AttachmentStream &) = delete;
    AttachmentStream &operator=(const AttachmentStream &) = delete;

    HostStream *raw() { return &stream_; }
    bool inFile() const { return file_ != nullptr || createFailed_; }
    NewFile *file() { return file_.get(); }
    bool kept() const { return kept_; }
    const OutputError &createError() const { return createError_; }
    std::string takeBytes() { return std::move(bytes_); }

private:
    static AttachmentStream &of(HostStream *stream) { return *static_cast<AttachmentStream *>(stream->reserved0[0]); }
    static int32_t EML_CALL openThunk(HostStream *) { return 1; }
    static int32_t EML_CALL writeThunk(HostStream *stream, const void *source, int32_t count) {
        if (!stream || !source || count <= 0) return 0;
        of(stream).write(std::string_view(static_cast<const char *>(source), static_cast<size_t>(count)));
        return count;
    }
    // The file is written from its start only; a rewind before the first
    // byte is all the extraction asks for.
    static int32_t EML_CALL seekThunk(HostStream *stream, int32_t offset, int32_t origin) {
        if (!stream) return 0;
        return offset == 0 && origin == 0 && of(stream).size_ == 0 ? 1 : 0;
    }
    static int32_t EML_CALL closeThunk(HostStream *stream) {
        if (!stream) return 0;
        AttachmentStream &self = of(stream);
        if (self.createFailed_) return 0;
        return !self.file_ || self.file_->flush() ? 1 : 0;
    }

    void write(std::string_view bytes) {
        size_ += bytes.size();
        if (!inFile() && bytes_.size() + bytes.size() <= limit_) {
            bytes_.append(bytes);
            return;
        }
        if (!inFile()) moveToFile();
        if (file_) file_->write(bytes);
        if (!file_ || file_->failed()) input_.endData(true);
    }

    void moveToFile() {
        file_ = NewFile::create(target_, FileSettings{settings_.existing, settings_.hash}, createError_, kept_);
        createFailed_ = file_ == nullptr;
        if (file_) file_->write(bytes_);
        bytes_ = std::string();
    }

    HostStream stream_{};
    const fs::path &target_;
    const ExtractionSettings &settings_;
    size_t limit_;
    uint64_t size_ = 0;
    std::string bytes_;
    std::unique_ptr<NewFile> file_;
    bool createFailed_ = false;
    bool kept_ = false;
    OutputError createError_;
    InputStream &input_;
};

// Threads that write the pending files; each outcome goes to its own slot.
class Writers {
public:
    Writers(unsigned threads, const ExtractionSettings &settings, std::vector<ItemOutcome> &outcomes)
        : settings_(settings), outcomes_(outcomes) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Writers() { finish(); }
    Writers(const Writers &) = delete;
    Writers &operator=(const Writers &) = delete;

    bool active() const { return !threads_.empty(); }

    void submit(PendingFile pending) {
        if (!active()) {
            outcomes_[pending.slot] = writePending(pending, settings_);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return queuedBytes_ < kQueueBudgetBytes; });
        queuedBytes_ += pending.bytes.size();
        queue_.push_back(std::move(pending));
        lock.unlock();
        ready_.notify_one();
    }

    // Waits until every file handed over so far is written.
    void waitIdle() {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [&] { return queue_.empty() && writing_ == 0; });
    }

    // Waits until every file is written, and ends the threads.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        ready_.notify_all();
        for (std::thread &thread : threads_) thread.join();
        threads_.clear();
    }

private:
    void run() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            PendingFile pending = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= pending.bytes.size();
            ++writing_;
            lock.unlock();
            room_.notify_one();
            outcomes_[pending.slot] = writePending(pending, settings_);
            lock.lock();
            --writing_;
            lock.unlock();
            idle_.notify_all();
        }
    }

    const ExtractionSettings &settings_;
    std::vector<ItemOutcome> &outcomes_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::condition_variable idle_;
    std::deque<PendingFile> queue_;
    size_t queuedBytes_ = 0;
    size_t writing_ = 0;  // files taken from the queue and not yet written
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

unsigned writerCount(size_t items, unsigned allowed) {
    return static_cast<unsigned>(std::min<size_t>({allowed, kMaxWriters, items / kItemsPerWriter}));
}

}  // namespace

bool extractAttachments(Message &message, const std::vector<int32_t> &items, const fs::path &folder,
                        NameAllocator &names, const ExtractionSettings &settings, const ExtractionEvents &events) {
    const int32_t charset = messageCharset(message);
    const EmlExtractItemFn slot = message.plugin().extractItem();
    OutputStop localStop;
    OutputStop &stop = settings.stop ? *settings.stop : localStop;
    // Outcomes are kept for one window of items at a time: what is done is
    // reported, in item order, and forgotten.
    std::vector<ItemOutcome> outcomes(std::min(items.size(), kWindowItems));
    Writers writers(writerCount(items.size(), settings.writerThreads), settings, outcomes);
    // Without writers every file is made at the first byte, as if it
    // were created before the extraction.
    const size_t limit = writers.active() ? kMaxBufferedBytes : 0;
    bool allWritten = true;
    for (size_t start = 0; start < items.size(); start += outcomes.size()) {
        const size_t count = std::min(outcomes.size(), items.size() - start);
        for (size_t slotIndex = 0; slotIndex < count && !stop.stopped() && !interrupted(); ++slotIndex) {
            const int32_t item = items[start + slotIndex];
            ItemOutcome &outcome = outcomes[slotIndex];
            const ItemView view = itemInfo(message, item);
            if (view.status != STATUS_OK) {
                outcome = failure(view.status,
                                  itemLabel(item) + ": " +
                                      describeSlotFailure("could not be described", view.status, settings.verbose));
                continue;
            }
            if (!isExtractable(view)) {
                outcome = failure(STATUS_BAD_ARGUMENT, itemLabel(item) + " is the " + kindName(view.kind) +
                                                           " itself, not an attachment (emlhost text shows it)");
                continue;
            }
            std::string name = names.claim(makeSafeFileName(messageTextToUtf8(view.rawName, charset), item));
            fs::path target = folder / pathFromUtf8(name);
            std::error_code code;
            if (settings.existing == Existing::Keep && fs::is_regular_file(fs::symlink_status(target, code))) {
                outcome = keptFile(target, std::move(name), settings.hash);
                continue;
            }
            AttachmentStream output(target, settings, limit, message.input());
            const int32_t status =
                slot ? slot(message.context(), item, output.raw(), nullptr, nullptr, 0) : STATUS_FAILED;
            message.input().endData(false);
            if (!output.inFile()) {
                writers.submit(
                    PendingFile{slotIndex, item, status, std::move(target), std::move(name), output.takeBytes()});
            } else if (output.kept()) {
                outcome = keptFile(target, std::move(name), settings.hash);
            } else if (!output.file()) {
                outcome = outputFailure(output.createError());
            } else {
                outcome = finishFile(*output.file(), item, status, std::move(name), settings.verbose);
            }
        }
        writers.waitIdle();
        for (size_t slotIndex = 0; slotIndex < count; ++slotIndex) {
            ItemOutcome outcome = std::move(outcomes[slotIndex]);
            outcomes[slotIndex] = ItemOutcome{};
            if (outcome.kind == ItemOutcome::Kind::None) continue;
            if (outcome.kind != ItemOutcome::Kind::Failed) {
                if (events.written)
                    events.written(WrittenFile{items[start + slotIndex], std::move(outcome.text), outcome.size,
                                               std::move(outcome.sha256), outcome.kind == ItemOutcome::Kind::Kept});
                continue;
            }
            allWritten = false;
            if (outcome.interrupted || stop.take(OutputError{outcome.text, outcome.code})) continue;
            if (events.failed) events.failed(std::move(outcome.text));
        }
    }
    return allWritten && !stop.stopped() && !interrupted();
}

ExtractionReport extractAttachments(Message &message, const std::vector<int32_t> &items, const fs::path &folder,
                                    NameAllocator &names, const ExtractionSettings &settings) {
    ExtractionReport report;
    ExtractionEvents events;
    events.written = [&](WrittenFile &&file) { report.written.push_back(std::move(file)); };
    events.failed = [&](std::string &&error) { report.errors.push_back(std::move(error)); };
    extractAttachments(message, items, folder, names, settings, events);
    return report;
}

}  // namespace emlhost::tool
