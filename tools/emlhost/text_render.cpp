// text_render.cpp - the get-text loop, the token walk, and the assembly of
// readable text with one decoder per charset that keeps its state across
// tokens and calls.
#include "text_render.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "charset_conv.h"
#include "charset_table.h"
#include "status_text.h"

namespace emlhost::tool {

namespace {

// A call that returns no bytes and no progress this many times in a row
// means the reader is stuck.
constexpr int kMaxStalledCalls = 1000;
constexpr size_t kSinkChunk = 65536;

// A handler receives the tokens of one rendering in order: text(bytes),
// tab(), paragraphEnd(), charset(number), call(data, length, percent) with
// the whole output of each call, and finish(). The handlers are final
// classes and the walk is a template over them, so the hot path of a
// rendering (a text token and a paragraph end per line) makes no virtual
// call.

// Walks one call's output with the host library's token reader; false
// (and the offset) when it is not a whole number of well-formed tokens.
template <class Handler>
bool walkTokens(const uint8_t *data, uint32_t length, Handler &handler, uint32_t &badOffset) {
    const std::string_view stream(reinterpret_cast<const char *>(data), length);
    Token token;
    for (uint32_t at = 0; at < length; at += token.length) {
        if (readToken(stream, at, token) != TokenFault::None) {
            badOffset = at;
            return false;
        }
        if (token.type == TOK_TEXT)
            handler.text(token.payload);
        else if (token.type == TOK_PARA_END)
            handler.paragraphEnd();
        else if (token.type == TOK_TAB)
            handler.tab();
        else if (token.type == TOK_CHARSET)
            handler.charset(static_cast<int32_t>(token.value));
    }
    return true;
}

// Collects output and hands it to the sink in pieces of at least
// kSinkChunk bytes. Each append reaches the sink whole, never split
// between two pieces (a terminal sink relies on whole characters).
// Decoders write into the scratch string, whose text is then appended.
class BufferedOutput {
public:
    explicit BufferedOutput(TextSink &sink) : sink_(sink), data_(new char[kCapacity]) {}
    void append(std::string_view bytes) {
        if (bytes.size() > kCapacity - used_) {
            appendLarge(bytes);
            return;
        }
        std::memcpy(data_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        flushIfFull();
    }
    // Appends bytes when they are all ASCII; false, with nothing appended,
    // when they are not.
    bool appendIfAscii(std::string_view bytes) {
        if (bytes.size() > kCapacity - used_) {
            if (!isAscii(bytes)) return false;
            appendLarge(bytes);
            return true;
        }
        if (!copyIfAscii(data_.get() + used_, bytes)) return false;
        used_ += bytes.size();
        flushIfFull();
        return true;
    }
    void append(char c) {
        data_[used_++] = c;  // flushIfFull leaves room below kCapacity
        flushIfFull();
    }
    std::string &scratch() { return scratch_; }
    void appendScratch() {
        append(scratch_);
        scratch_.clear();
    }
    void flush() {
        if (used_ == 0) return;
        sink_.write(std::string_view(data_.get(), used_));
        written_ += used_;
        used_ = 0;
    }
    uint64_t written() const { return written_; }
    bool sinkFailed() const { return sink_.failed(); }

private:
    static constexpr size_t kCapacity = kSinkChunk * 2;

    void flushIfFull() {
        if (used_ >= kSinkChunk) flush();
    }
    void appendLarge(std::string_view bytes) {
        flush();
        if (bytes.size() < kCapacity) {
            append(bytes);
            return;
        }
        sink_.write(bytes);
        written_ += bytes.size();
    }

    TextSink &sink_;
    std::unique_ptr<char[]> data_;
    size_t used_ = 0;  // below kSinkChunk between appends
    std::string scratch_;
    uint64_t written_ = 0;
};

class ReadableText final {
public:
    explicit ReadableText(BufferedOutput &out) : out_(out) { select(EML_CHARSET_DEFAULT); }

    void text(std::string_view bytes) {
        // Plain ASCII through a decoder that passes it unchanged is copied
        // here, without a call per token into the decoder.
        if (passesAscii_ && out_.appendIfAscii(bytes)) return;
        feed(bytes);
    }
    void tab() { control('\t'); }
    void paragraphEnd() { control('\n'); }
    void charset(int32_t number) {
        if (number == charset_) return;  // the same charset: the text goes on
        finishText();
        select(number);
    }
    void call(const uint8_t *, uint32_t, int32_t) {}
    void finish() {
        finishText();
        out_.flush();
    }

private:
    // Tabs and line ends go through the decoder too: they are ASCII in
    // every encoding of the table, and a stateful one keeps its state.
    void feed(std::string_view bytes) {
        current_->feed(bytes, out_.scratch());
        passesAscii_ = current_->passesAscii();
        out_.appendScratch();
    }
    void finishText() {
        current_->finish(out_.scratch());
        passesAscii_ = current_->passesAscii();
        out_.appendScratch();
    }
    void control(char c) {
        if (!passesAscii_) {
            feed(std::string_view(&c, 1));
            return;
        }
        out_.append(c);
    }
    void select(int32_t number) {
        charset_ = number;
        auto &slot = decoders_[number];
        if (!slot) slot = makeDecoderOrFallback(encodingForCharsetNumber(number));
        current_ = slot.get();
        passesAscii_ = current_->passesAscii();
    }

    BufferedOutput &out_;
    std::map<int32_t, std::unique_ptr<Decoder>> decoders_;
    Decoder *current_ = nullptr;
    bool passesAscii_ = false;  // current_->passesAscii(), kept after every change of its state
    int32_t charset_ = 0;
};

class RawText final {
public:
    explicit RawText(BufferedOutput &out) : out_(out) {}
    void text(std::string_view bytes) { out_.append(bytes); }
    void tab() { out_.append('\t'); }
    void paragraphEnd() { out_.append('\n'); }
    void charset(int32_t) {}
    void call(const uint8_t *, uint32_t, int32_t) {}
    void finish() { out_.flush(); }

private:
    BufferedOutput &out_;
};

class TokenDump final {
public:
    explicit TokenDump(BufferedOutput &out) : out_(out) {}
    void text(std::string_view) {}
    void tab() {}
    void paragraphEnd() {}
    void charset(int32_t) {}
    void call(const uint8_t *data, uint32_t length, int32_t percent) {
        ++calls_;
        out_.append("# call " + std::to_string(calls_) + ": " + std::to_string(length) + " bytes, percent " +
                    std::to_string(percent) + "\n" +
                    dumpTokens(std::string_view(reinterpret_cast<const char *>(data), length)));
    }
    void finish() { out_.flush(); }

private:
    BufferedOutput &out_;
    long calls_ = 0;
};

RenderResult failure(int32_t status, std::string error) {
    RenderResult result;
    result.ok = false;
    result.status = status;
    result.error = std::move(error);
    return result;
}

std::string malformedStream(uint32_t badOffset) {
    return "the reader returned a malformed token stream (at byte " + std::to_string(badOffset) + ")";
}

// The failures both rendering loops report, in the same words.
RenderResult oversizedOutput() {
    return failure(STATUS_FAILED, "the reader reported more text than its buffer holds");
}

RenderResult failedCall(int32_t status) {
    return failure(status, describeSlotFailure("rendering the text", status));
}

RenderResult badProgress(int32_t percent) {
    return failure(STATUS_FAILED, "the reader reported progress " + std::to_string(percent) + "%");
}

RenderResult stalledReader() { return failure(STATUS_FAILED, "the reader made no progress rendering the text"); }

RenderResult unwritable() { return failure(STATUS_FAILED, "the text could not be written"); }

// The get-text loop, call by call, with every call's output walked by handler.
template <class Handler>
RenderResult renderWith(const Message &message, const RenderSettings &settings, EmlGetTextExFn getText,
                        BufferedOutput &out, Handler &handler, const ProgressCallback &progress) {
    std::vector<uint8_t> buffer(settings.bufferSize);
    const uint32_t headerOption = settings.noHeaders ? OPT_NO_HEADERS : 0u;
    uint32_t options = OPT_RESTART | headerOption;
    int32_t percent = 0;
    int stalled = 0;
    for (;;) {
        uint32_t length = 0;
        const int32_t before = percent;
        const int32_t status =
            getText(message.context(), 0, buffer.data(), &length, &percent, settings.bufferSize, options);
        options = headerOption;
        if (length > settings.bufferSize)
            return oversizedOutput();
        handler.call(buffer.data(), length, percent);
        uint32_t badOffset = 0;
        if (!walkTokens(buffer.data(), length, handler, badOffset)) {
            handler.finish();
            return failure(STATUS_FAILED, malformedStream(badOffset));
        }
        if (status != STATUS_OK) {
            handler.finish();
            return failedCall(status);
        }
        if (percent < 0 || percent > 100) {
            handler.finish();
            return badProgress(percent);
        }
        if (progress) progress(percent);
        if (percent == 100) break;
        if (out.sinkFailed()) {
            handler.finish();
            return unwritable();
        }
        stalled = (length == 0 && percent == before) ? stalled + 1 : 0;
        if (stalled >= kMaxStalledCalls) {
            handler.finish();
            return stalledReader();
        }
    }
    handler.finish();
    RenderResult result;
    result.bytesWritten = out.written();
    return result;
}

// Walks the filled get-text buffers on a second thread, in the order they
// were filled, while the caller's thread asks the reader for the next:
// kSlots buffers in turn, so memory stays a few buffers whatever the size
// of the message. The handler and the progress callback run on the walk
// thread until drain() (or the destructor) has joined it. A malformed
// buffer stops the walk with the handler finished, as the one-thread loop
// does; an exception on the walk thread is handed back by drain().
template <class Handler>
class WalkThread {
public:
    WalkThread(Handler &handler, const ProgressCallback &progress, uint32_t bufferSize)
        : handler_(handler), progress_(progress) {
        for (auto &slot : slots_) slot.resize(bufferSize);
    }
    ~WalkThread() { join(); }
    WalkThread(const WalkThread &) = delete;
    WalkThread &operator=(const WalkThread &) = delete;

    // False when no thread could be started.
    bool start() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    // The buffer to fill next; waits while every one is queued. Null once
    // the walk has stopped on a failure.
    uint8_t *nextBuffer() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queued_ < kSlots || stopped_; });
        if (stopped_) return nullptr;
        return slots_[(head_ + queued_) % kSlots].data();
    }

    // Queues the buffer nextBuffer() returned; report: call the progress
    // callback with percent once it is walked.
    void submit(uint32_t length, int32_t percent, bool report) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_[(head_ + queued_) % kSlots] = Job{length, percent, report};
            ++queued_;
        }
        changed_.notify_all();
    }

    // Waits until every queued buffer is walked, or the walk stopped, and
    // joins the thread. False (and the offset) when a buffer was malformed.
    bool drain(uint32_t &badOffset) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return queued_ == 0 || stopped_; });
        }
        join();
        if (error_) std::rethrow_exception(error_);
        badOffset = badOffset_;
        return !malformed_;
    }

private:
    static constexpr size_t kSlots = 3;
    struct Job {
        uint32_t length = 0;
        int32_t percent = 0;
        bool report = false;
    };

    void join() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void run() {
        for (;;) {
            Job job;
            const uint8_t *data = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return queued_ > 0 || closing_; });
                if (closing_) return;  // drain() closes only once nothing is queued
                job = jobs_[head_];
                data = slots_[head_].data();
            }
            bool walked = false;
            try {
                handler_.call(data, job.length, job.percent);
                uint32_t badOffset = 0;
                if (walkTokens(data, job.length, handler_, badOffset)) {
                    walked = true;
                    if (job.report && progress_) progress_(job.percent);
                } else {
                    malformed_ = true;
                    badOffset_ = badOffset;
                    handler_.finish();
                }
            } catch (...) {
                error_ = std::current_exception();
                walked = false;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (walked) {
                    head_ = (head_ + 1) % kSlots;
                    --queued_;
                } else {
                    stopped_ = true;
                }
            }
            changed_.notify_all();
            if (!walked) return;
        }
    }

    Handler &handler_;
    const ProgressCallback &progress_;
    std::array<std::vector<uint8_t>, kSlots> slots_;
    std::array<Job, kSlots> jobs_{};
    size_t head_ = 0;    // the oldest queued buffer
    size_t queued_ = 0;  // filled and not yet walked
    bool stopped_ = false;
    bool closing_ = false;
    // Written by the walk thread before it stops; read after the join.
    bool malformed_ = false;
    uint32_t badOffset_ = 0;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

// The loop of renderWith with the walk on a second thread: every check is
// made in the same order on the same values, a failure found by the reader
// once the buffers before it are walked. The one difference: the reader
// may already have been asked for up to two more calls when a buffer
// turns out malformed; their output is not used.
template <class Handler>
RenderResult renderOnTwoThreads(const Message &message, const RenderSettings &settings, EmlGetTextExFn getText,
                                BufferedOutput &out, Handler &handler, WalkThread<Handler> &walker) {
    const uint32_t headerOption = settings.noHeaders ? OPT_NO_HEADERS : 0u;
    uint32_t options = OPT_RESTART | headerOption;
    int32_t percent = 0;
    int stalled = 0;
    uint32_t badOffset = 0;
    for (;;) {
        uint8_t *buffer = walker.nextBuffer();
        if (!buffer) {
            walker.drain(badOffset);
            return failure(STATUS_FAILED, malformedStream(badOffset));
        }
        if (out.sinkFailed()) {
            if (!walker.drain(badOffset)) return failure(STATUS_FAILED, malformedStream(badOffset));
            handler.finish();
            return unwritable();
        }
        uint32_t length = 0;
        const int32_t before = percent;
        const int32_t status = getText(message.context(), 0, buffer, &length, &percent, settings.bufferSize, options);
        options = headerOption;
        if (length > settings.bufferSize) {
            if (!walker.drain(badOffset)) return failure(STATUS_FAILED, malformedStream(badOffset));
            return oversizedOutput();
        }
        const bool statusOk = status == STATUS_OK;
        const bool percentOk = percent >= 0 && percent <= 100;
        walker.submit(length, percent, statusOk && percentOk);
        if (!statusOk || !percentOk || percent == 100) {
            if (!walker.drain(badOffset)) return failure(STATUS_FAILED, malformedStream(badOffset));
            if (!statusOk) {
                handler.finish();
                return failedCall(status);
            }
            if (!percentOk) {
                handler.finish();
                return badProgress(percent);
            }
            break;
        }
        stalled = (length == 0 && percent == before) ? stalled + 1 : 0;
        if (stalled >= kMaxStalledCalls) {
            if (!walker.drain(badOffset)) return failure(STATUS_FAILED, malformedStream(badOffset));
            handler.finish();
            return stalledReader();
        }
    }
    handler.finish();
    RenderResult result;
    result.bytesWritten = out.written();
    return result;
}

template <class Handler>
RenderResult render(const Message &message, const RenderSettings &settings, EmlGetTextExFn getText,
                    BufferedOutput &out, Handler &handler, const ProgressCallback &progress) {
    if (settings.walkOnSecondThread) {
        WalkThread<Handler> walker(handler, progress, settings.bufferSize);
        if (walker.start()) return renderOnTwoThreads(message, settings, getText, out, handler, walker);
    }
    return renderWith(message, settings, getText, out, handler, progress);
}

}  // namespace

RenderResult renderText(const Message &message, const RenderSettings &settings, TextSink &sink,
                        const ProgressCallback &progress) {
    const EmlGetTextExFn getText = message.plugin().getTextEx();
    if (!getText) return failure(STATUS_FAILED, "the plug-in has no get-text slot");
    BufferedOutput out(sink);
    switch (settings.mode) {
        case TextMode::Raw: {
            RawText handler(out);
            return render(message, settings, getText, out, handler, progress);
        }
        case TextMode::Tokens: {
            TokenDump handler(out);
            return render(message, settings, getText, out, handler, progress);
        }
        case TextMode::Readable: break;
    }
    ReadableText handler(out);
    return render(message, settings, getText, out, handler, progress);
}

}  // namespace emlhost::tool
