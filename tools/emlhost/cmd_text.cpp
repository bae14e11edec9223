// cmd_text.cpp - "emlhost text": each message rendered to standard output,
// every line prefixed by its message (as grep does) when there are several.
#include <algorithm>

#include "commands.h"
#include "console.h"
#include "display_text.h"
#include "progress.h"
#include "session.h"
#include "text_render.h"

namespace emlhost::tool {

namespace {

// Puts prefix before every line; the text of one message ends with a line
// end, so the next message's first line gets its prefix too.
class LinePrefixSink final : public TextSink {
public:
    LinePrefixSink(TextSink &next, std::string prefix) : next_(next), prefix_(std::move(prefix)) {}
    void write(std::string_view bytes) override {
        std::string out;
        out.reserve(bytes.size() + prefix_.size() * 4);
        for (size_t at = 0; at < bytes.size();) {
            if (atLineStart_) out += prefix_;
            const size_t end = bytes.find('\n', at);
            const size_t stop = end == std::string_view::npos ? bytes.size() : end + 1;
            out.append(bytes.substr(at, stop - at));
            atLineStart_ = end != std::string_view::npos;
            at = stop;
        }
        next_.write(out);
    }
    void endLine() {
        if (!atLineStart_) next_.write("\n");
        atLineStart_ = true;
    }

private:
    TextSink &next_;
    std::string prefix_;
    bool atLineStart_ = true;
};

bool renderMessage(const Run &run, const MessageInput &input, const TextOptions &options, TextSink &out,
                   bool prefixed) {
    OpenedMessage opened = openMessage(run, input);
    if (!opened.message) {
        reportError(input.label, opened.error);
        return false;
    }
    RenderSettings settings;
    settings.bufferSize = options.bufferSize;
    settings.noHeaders = options.noHeaders;
    settings.walkOnSecondThread = true;
    settings.mode = options.tokens ? TextMode::Tokens : options.raw ? TextMode::Raw : TextMode::Readable;
    LinePrefixSink prefix(out, forTerminal(input.label) + ":");
    TextSink &sink = prefixed ? static_cast<TextSink &>(prefix) : out;
    ProgressBar bar(!options.noProgress, "rendering");
    const RenderResult result = renderText(
        *opened.message, settings, sink, [&bar](int32_t percent) { bar.update(static_cast<uint64_t>(percent), 100); });
    bar.clear();
    if (prefixed) prefix.endLine();
    if (!result.ok) {
        reportError(input.label, result.error + " (the text above is incomplete)");
        return false;
    }
    return true;
}

}  // namespace

int runText(const Run &run, const TextOptions &options) {
    int status = kExitOk;
    const InputSet inputs = gatherInputs(run, options.inputs, options.followLinks, status);
    // On a terminal converted text and the token dump go through the output
    // filter, and raw bytes through its raw form.
    StdoutSink plain;
    TerminalSink terminal;
    RawTerminalSink rawTerminal;
    const bool onTerminal = standardOutputIsTerminal();
    TextSink &sink = !onTerminal   ? static_cast<TextSink &>(plain)
                     : options.raw ? static_cast<TextSink &>(rawTerminal)
                                   : static_cast<TextSink &>(terminal);
    for (const MessageInput &input : inputs.messages) {
        if (!renderMessage(run, input, options, sink, inputs.messages.size() > 1))
            status = std::max(status, kExitFailure);
    }
    rawTerminal.finish();
    if (!finishStdout()) status = std::max(status, kExitFailure);
    return status;
}

}  // namespace emlhost::tool
