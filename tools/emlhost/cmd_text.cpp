// cmd_text.cpp - "emlhost text": the message rendered to standard output.
#include "commands.h"
#include "console.h"
#include "progress.h"
#include "session.h"
#include "text_render.h"

namespace emlhost::tool {

int runText(const Plugin &plugin, const TextOptions &options) {
    OpenedMessage opened = openMessage(plugin, options.file);
    if (!opened.message) {
        reportError(options.file, opened.error);
        return kExitFailure;
    }
    RenderSettings settings;
    settings.bufferSize = options.bufferSize;
    settings.noHeaders = options.noHeaders;
    settings.walkOnSecondThread = true;
    settings.mode = options.tokens ? TextMode::Tokens : options.raw ? TextMode::Raw : TextMode::Readable;
    StdoutSink plain;
    TerminalSink terminal;
    const bool filter = settings.mode == TextMode::Readable && standardOutputIsTerminal();
    TextSink &sink = filter ? static_cast<TextSink &>(terminal) : plain;
    ProgressBar bar(!options.noProgress, "rendering");
    const RenderResult result =
        renderText(*opened.message, settings, sink, [&bar](int32_t percent) {
            bar.update(static_cast<uint64_t>(percent), 100);
        });
    bar.clear();
    const bool written = finishStdout();
    if (!result.ok) {
        reportError(options.file, result.error + " (the text above is incomplete)");
        return kExitFailure;
    }
    return written ? kExitOk : kExitFailure;
}

}  // namespace emlhost::tool
