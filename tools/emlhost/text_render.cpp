// text_render.cpp - the get-text loop, the token walk, and the assembly of
// readable text with one decoder per charset that keeps its state across
// tokens and calls.
#include "text_render.h"

#include <cstring>
#include <map>
#include <memory>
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

uint32_t readU32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A handler receives the tokens of one rendering in order: text(bytes),
// tab(), paragraphEnd(), charset(number), call(data, length, percent) with
// the whole output of each call, and finish(). The handlers are final
// classes and the walk is a template over them, so the hot path of a
// rendering (a text token and a paragraph end per line) makes no virtual
// call.

// Walks one call's output; false (and the offset) when it is not a whole
// number of well-formed tokens.
template <class Handler>
bool walkTokens(const uint8_t *data, uint32_t length, Handler &handler, uint32_t &badOffset) {
    uint32_t at = 0;
    while (at < length) {
        const uint8_t type = data[at];
        if (type == TOK_SHORT) {
            ++at;
            continue;
        }
        badOffset = at;
        if (length - at < 5) return false;
        const uint32_t total = readU32(data + at + 1);
        if (total < 5 || total > length - at) return false;
        const uint8_t *payload = data + at + 5;
        if (type == TOK_TEXT) {
            if (total < 9 || readU32(payload) != total - 9) return false;
            handler.text(std::string_view(reinterpret_cast<const char *>(payload + 4), total - 9));
        } else if (type == TOK_TAB) {
            handler.tab();
        } else if (type == TOK_PARA_END) {
            handler.paragraphEnd();
        } else if (type == TOK_CHARSET) {
            if (total < 9) return false;
            handler.charset(static_cast<int32_t>(readU32(payload)));
        }
        at += total;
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
    explicit ReadableText(BufferedOutput &out) : out_(out) { select(kDefaultCharsetNumber); }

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
            return failure(STATUS_FAILED, "the reader reported more text than its buffer holds");
        handler.call(buffer.data(), length, percent);
        uint32_t badOffset = 0;
        if (!walkTokens(buffer.data(), length, handler, badOffset)) {
            handler.finish();
            return failure(STATUS_FAILED,
                           "the reader returned a malformed token stream (at byte " + std::to_string(badOffset) + ")");
        }
        if (status != STATUS_OK) {
            handler.finish();
            return failure(status, describeSlotFailure("rendering the text", status));
        }
        if (percent < 0 || percent > 100) {
            handler.finish();
            return failure(STATUS_FAILED, "the reader reported progress " + std::to_string(percent) + "%");
        }
        if (progress) progress(percent);
        if (percent == 100) break;
        stalled = (length == 0 && percent == before) ? stalled + 1 : 0;
        if (stalled >= kMaxStalledCalls) {
            handler.finish();
            return failure(STATUS_FAILED, "the reader made no progress rendering the text");
        }
    }
    handler.finish();
    RenderResult result;
    result.bytesWritten = out.written();
    return result;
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
            return renderWith(message, settings, getText, out, handler, progress);
        }
        case TextMode::Tokens: {
            TokenDump handler(out);
            return renderWith(message, settings, getText, out, handler, progress);
        }
        case TextMode::Readable: break;
    }
    ReadableText handler(out);
    return renderWith(message, settings, getText, out, handler, progress);
}

}  // namespace emlhost::tool
