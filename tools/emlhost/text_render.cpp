// text_render.cpp - the get-text loop, the token walk, and the assembly of
// readable text with one decoder per charset that keeps its state across
// tokens and calls.
#include "text_render.h"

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

// Receives the tokens of one rendering in order.
class TokenHandler {
public:
    virtual ~TokenHandler() = default;
    virtual void text(std::string_view bytes) = 0;
    virtual void tab() = 0;
    virtual void paragraphEnd() = 0;
    virtual void charset(int32_t number) = 0;
    virtual void call(const uint8_t *, uint32_t, int32_t) {}  // the whole output of one call
    virtual void finish() = 0;
};

// Walks one call's output; false (and the offset) when it is not a whole
// number of well-formed tokens.
bool walkTokens(const uint8_t *data, uint32_t length, TokenHandler &handler, uint32_t &badOffset) {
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

// Collects output and hands it to the sink in large pieces.
class BufferedOutput {
public:
    explicit BufferedOutput(TextSink &sink) : sink_(sink) { buffer_.reserve(kSinkChunk * 2); }
    std::string &buffer() { return buffer_; }
    void flushIfFull() {
        if (buffer_.size() >= kSinkChunk) flush();
    }
    void flush() {
        if (buffer_.empty()) return;
        sink_.write(buffer_);
        written_ += buffer_.size();
        buffer_.clear();
    }
    uint64_t written() const { return written_; }

private:
    TextSink &sink_;
    std::string buffer_;
    uint64_t written_ = 0;
};

class ReadableText final : public TokenHandler {
public:
    explicit ReadableText(BufferedOutput &out) : out_(out) { select(kDefaultCharsetNumber); }

    void text(std::string_view bytes) override {
        // Plain ASCII through a decoder that passes it unchanged is copied
        // here, without a call per token into the decoder.
        if (current_->passesAscii() && asciiPrefix(bytes) == bytes.size()) {
            out_.buffer().append(bytes);
            out_.flushIfFull();
            return;
        }
        feed(bytes);
    }
    void tab() override { control('\t'); }
    void paragraphEnd() override { control('\n'); }
    void charset(int32_t number) override {
        if (number == charset_) return;  // the same charset: the text goes on
        current_->finish(out_.buffer());
        select(number);
    }
    void finish() override {
        current_->finish(out_.buffer());
        out_.flush();
    }

private:
    // Tabs and line ends go through the decoder too: they are ASCII in
    // every encoding of the table, and a stateful one keeps its state.
    void feed(std::string_view bytes) {
        current_->feed(bytes, out_.buffer());
        out_.flushIfFull();
    }
    void control(char c) {
        if (!current_->passesAscii()) {
            feed(std::string_view(&c, 1));
            return;
        }
        out_.buffer().push_back(c);
        out_.flushIfFull();
    }
    void select(int32_t number) {
        charset_ = number;
        auto &slot = decoders_[number];
        if (!slot) slot = makeDecoderOrFallback(encodingForCharsetNumber(number));
        current_ = slot.get();
    }

    BufferedOutput &out_;
    std::map<int32_t, std::unique_ptr<Decoder>> decoders_;
    Decoder *current_ = nullptr;
    int32_t charset_ = 0;
};

class RawText final : public TokenHandler {
public:
    explicit RawText(BufferedOutput &out) : out_(out) {}
    void text(std::string_view bytes) override { append(bytes); }
    void tab() override { append("\t"); }
    void paragraphEnd() override { append("\n"); }
    void charset(int32_t) override {}
    void finish() override { out_.flush(); }

private:
    void append(std::string_view bytes) {
        out_.buffer().append(bytes);
        out_.flushIfFull();
    }
    BufferedOutput &out_;
};

class TokenDump final : public TokenHandler {
public:
    explicit TokenDump(BufferedOutput &out) : out_(out) {}
    void text(std::string_view) override {}
    void tab() override {}
    void paragraphEnd() override {}
    void charset(int32_t) override {}
    void call(const uint8_t *data, uint32_t length, int32_t percent) override {
        ++calls_;
        out_.buffer() += "# call " + std::to_string(calls_) + ": " + std::to_string(length) + " bytes, percent " +
                         std::to_string(percent) + "\n";
        out_.buffer() += dumpTokens(std::string_view(reinterpret_cast<const char *>(data), length));
        out_.flushIfFull();
    }
    void finish() override { out_.flush(); }

private:
    BufferedOutput &out_;
    long calls_ = 0;
};

std::unique_ptr<TokenHandler> makeHandler(TextMode mode, BufferedOutput &out) {
    switch (mode) {
        case TextMode::Raw: return std::make_unique<RawText>(out);
        case TextMode::Tokens: return std::make_unique<TokenDump>(out);
        case TextMode::Readable: break;
    }
    return std::make_unique<ReadableText>(out);
}

RenderResult failure(int32_t status, std::string error) {
    RenderResult result;
    result.ok = false;
    result.status = status;
    result.error = std::move(error);
    return result;
}

}  // namespace

RenderResult renderText(const Message &message, const RenderSettings &settings, TextSink &sink,
                        const ProgressCallback &progress) {
    const EmlGetTextExFn getText = message.plugin().getTextEx();
    if (!getText) return failure(STATUS_FAILED, "the plug-in has no get-text slot");
    BufferedOutput out(sink);
    auto handler = makeHandler(settings.mode, out);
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
        handler->call(buffer.data(), length, percent);
        uint32_t badOffset = 0;
        if (!walkTokens(buffer.data(), length, *handler, badOffset)) {
            handler->finish();
            return failure(STATUS_FAILED,
                           "the reader returned a malformed token stream (at byte " + std::to_string(badOffset) + ")");
        }
        if (status != STATUS_OK) {
            handler->finish();
            return failure(status, describeSlotFailure("rendering the text", status));
        }
        if (percent < 0 || percent > 100) {
            handler->finish();
            return failure(STATUS_FAILED, "the reader reported progress " + std::to_string(percent) + "%");
        }
        if (progress) progress(percent);
        if (percent == 100) break;
        stalled = (length == 0 && percent == before) ? stalled + 1 : 0;
        if (stalled >= kMaxStalledCalls) {
            handler->finish();
            return failure(STATUS_FAILED, "the reader made no progress rendering the text");
        }
    }
    handler->finish();
    RenderResult result;
    result.bytesWritten = out.written();
    return result;
}

}  // namespace emlhost::tool
