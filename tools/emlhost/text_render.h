// text_render.h - drives the get-text slot call by call and turns the token
// stream into what a person reads (UTF-8), the text bytes as they are, or
// a token dump.
#ifndef EMLHOST_TEXT_RENDER_H
#define EMLHOST_TEXT_RENDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "emlhost_lib.h"

namespace emlhost::tool {

enum class TextMode { Readable, Raw, Tokens };

struct RenderSettings {
    uint32_t bufferSize = 65536;
    bool noHeaders = false;
    TextMode mode = TextMode::Readable;
    // Walk and convert each filled buffer on a second thread while the
    // reader fills the next (a few buffers of bufferSize in memory). The
    // output and the result are the same either way.
    bool walkOnSecondThread = false;
};

// Where the rendered text goes, in pieces.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void write(std::string_view bytes) = 0;
    // True once the sink could not take what was written: the rendering
    // then stops. Called from the thread that renders, while another may
    // write.
    virtual bool failed() const { return false; }
};

struct RenderResult {
    bool ok = true;
    int32_t status = STATUS_OK;  // the slot's status when it failed
    std::string error;           // why it failed, in words
    uint64_t bytesWritten = 0;   // to the sink
};

using ProgressCallback = std::function<void(int32_t percent)>;

// Renders the message item (item 0 of a message opened without flags).
RenderResult renderText(const Message &message, const RenderSettings &settings, TextSink &sink,
                        const ProgressCallback &progress = {});

}  // namespace emlhost::tool

#endif
