// console.cpp - writing to standard output, reporting errors.
#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "display_text.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace emlhost::tool {

void StdoutSink::write(std::string_view bytes) { writeStdout(bytes); }

void TerminalSink::write(std::string_view bytes) { writeStdout(withoutControls(bytes, true)); }

bool standardOutputIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

void writeStdout(std::string_view bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

bool finishStdout() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    reportError("standard output", std::strerror(errno != 0 ? errno : EIO));
    return false;
}

void reportError(const std::string &subject, const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "emlhost: %s: %s\n", subject.c_str(), message.c_str());
}

}  // namespace emlhost::tool
