// console.cpp - writing to standard output, reporting errors.
#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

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

void reportError(const std::string &subject, const std::string &message) { reportLine(subject + ": " + message); }

void reportLine(const std::string &text) {
    std::fflush(stdout);
    std::fprintf(stderr, "emlhost: %s\n", text.c_str());
}

std::string countSkipped(const std::vector<SkippedFile> &skipped) {
    std::map<SkipReason, size_t> counts;
    for (const SkippedFile &file : skipped) ++counts[file.reason];
    std::string text;
    for (const auto &[reason, count] : counts) {
        if (!text.empty()) text += ", ";
        text += std::string(skipReasonCounted(reason)) + ": " + std::to_string(count);
    }
    return text;
}

void reportSkipped(const std::vector<SkippedFile> &skipped, bool verbose) {
    if (skipped.empty()) return;
    if (!verbose) {
        reportLine("skipped " + std::to_string(skipped.size()) + (skipped.size() == 1 ? " file" : " files") + " (" +
                   countSkipped(skipped) + "; -v names them)");
        return;
    }
    for (const SkippedFile &file : skipped) reportLine("skipped " + file.path + ": " + skipReasonText(file.reason));
}

}  // namespace emlhost::tool
