// console.h - standard output and error: a buffered text sink over stdout
// and the check that everything reached it.
#ifndef EMLHOST_CONSOLE_H
#define EMLHOST_CONSOLE_H

#include <string>
#include <string_view>
#include <vector>

#include "display_text.h"
#include "inputs.h"
#include "text_render.h"

namespace emlhost::tool {

class StdoutSink final : public TextSink {
public:
    void write(std::string_view bytes) override;
    bool failed() const override;
};

// For readable text on a terminal: the output filter with tabs and line
// ends kept (forTerminal). The pieces it gets hold whole UTF-8 characters.
class TerminalSink final : public TextSink {
public:
    void write(std::string_view bytes) override;
    bool failed() const override;
};

// For --raw text on a terminal (RawTerminalFilter); finish() after the
// last piece.
class RawTerminalSink final : public TextSink {
public:
    void write(std::string_view bytes) override;
    bool failed() const override;
    void finish();

private:
    RawTerminalFilter filter_;
};

bool standardOutputIsTerminal();

// "emlhost: <text>" on standard error.
void reportLine(const std::string &text);
// Files skipped while walking folders: each named with verbose, else one
// line that counts them.
void reportSkipped(const std::vector<SkippedFile> &skipped, bool verbose);
// The skipped files counted by why: "not messages: 3, symbolic links: 1".
std::string countSkipped(const std::vector<SkippedFile> &skipped);

// After a write to standard output failed, later ones are dropped.
void writeStdout(std::string_view bytes);
// Text through the output filter (forTerminal), in pieces: a value of
// megabytes is not copied whole.
void writeStdoutForTerminal(std::string_view text);
bool standardOutputFailed();
// False (and a message on standard error, with the system's words) when
// standard output could not take everything written to it.
bool finishStdout();

}  // namespace emlhost::tool

#endif
