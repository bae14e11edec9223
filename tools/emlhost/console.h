// console.h - standard output and error: a buffered text sink over stdout
// and the check that everything reached it.
#ifndef EMLHOST_CONSOLE_H
#define EMLHOST_CONSOLE_H

#include <string>
#include <string_view>
#include <vector>

#include "inputs.h"
#include "text_render.h"

namespace emlhost::tool {

class StdoutSink final : public TextSink {
public:
    void write(std::string_view bytes) override;
};

// For readable text on a terminal: control characters from the message
// are shown as U+FFFD instead of reaching the terminal. The pieces it gets
// hold whole UTF-8 characters.
class TerminalSink final : public TextSink {
public:
    void write(std::string_view bytes) override;
};

bool standardOutputIsTerminal();

// "emlhost: <text>" on standard error.
void reportLine(const std::string &text);
// Files skipped while walking folders: each named with verbose, else one
// line that counts them.
void reportSkipped(const std::vector<SkippedFile> &skipped, bool verbose);
// The skipped files counted by why: "not messages: 3, symbolic links: 1".
std::string countSkipped(const std::vector<SkippedFile> &skipped);

void writeStdout(std::string_view bytes);
// False (and a message on standard error) when standard output could not
// take everything written to it.
bool finishStdout();

}  // namespace emlhost::tool

#endif
